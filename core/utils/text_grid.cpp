/*
 * Stores a grid's texts end to end in char blocks and its slots, each a packed pointer and length,
 * in slot blocks; both grow through Blocks::take and never move. Rows are runs of slots that the
 * grid lists by place. A store is shared through shared_ptr by grids made with sharing, and
 * take_row uses this to list another grid's row without copying.
 */
#include "utils/text_grid.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace orvant {

// The packed pointer and 32-bit size take 12 bytes on a 64-bit platform, not the 16 of a padded
// layout.
static_assert(sizeof(TextGrid::Text) == 12);

namespace {
// What an empty slot points at: a text is never a null pointer, even an empty one.
constexpr char kEmpty[] = "";
}  // namespace

template <class T>
void TextGrid::Blocks<T>::reserve(size_t n) {
    if (left >= n) return;
    // A new block's memory is not written until handed out.
    const size_t size = std::max(n, last ? std::min(2 * last, largest) : first);
    blocks.push_back(std::make_unique_for_overwrite<T[]>(size));
    at = blocks.back().get();
    left = last = size;
}

std::vector<std::string> TextGrid::Row::strings() const {
    std::vector<std::string> out;
    out.reserve(size_);
    for (std::string_view t : *this) out.emplace_back(t);
    return out;
}

TextGrid::TextGrid(size_t rows, size_t width) {
    // All the slots reserved up front land in one block.
    store_->slots.reserve(rows * width);
    add_rows(rows, width);
}

TextGrid::TextGrid(std::initializer_list<std::initializer_list<std::string_view>> rows) {
    for (const auto& row : rows) {
        Text* first = add_slots(row.size());
        size_t c = 0;
        for (std::string_view t : row) first[c++] = add_text(t);
        rows_.push_back({first, row.size()});
    }
}

TextGrid TextGrid::sharing() const {
    TextGrid g;
    g.store_ = store_;
    return g;
}

void TextGrid::reserve(size_t bytes, size_t slots) {
    store_->text.reserve(bytes);
    store_->slots.reserve(slots);
}

void TextGrid::add_rows(size_t n, size_t width) {
    // (rows come one at a time as a fill reaches them: the list grows by doubling)
    if (rows_.size() + n > rows_.capacity()) rows_.reserve(std::max(rows_.size() + n, 2 * rows_.capacity()));
    for (size_t r = 0; r < n; ++r) rows_.push_back({add_slots(width), width});
}

TextGrid::Text TextGrid::add_text(std::string_view text) {
    if (text.size() > std::numeric_limits<uint32_t>::max())
        throw std::length_error("a table cell of 4 GiB or more of text");
    // An empty text takes no store space but still points at kEmpty, so its data is never null.
    if (text.empty()) return Text{kEmpty, 0};
    char* p = store_->text.take(text.size());
    std::memcpy(p, text.data(), text.size());
    return Text{p, static_cast<uint32_t>(text.size())};
}

TextGrid::Text* TextGrid::add_slots(size_t n) {
    Text* first = store_->slots.take(n);
    std::fill_n(first, n, Text{kEmpty, 0});
    return first;
}

void TextGrid::push_back(const std::vector<std::string>& texts) {
    Text* first = add_slots(texts.size());
    for (size_t c = 0; c < texts.size(); ++c) first[c] = add_text(texts[c]);
    rows_.push_back({first, texts.size()});
}

void TextGrid::add_front_row(size_t width) {
    // Only the row list shifts; the slots stay where they are.
    rows_.insert(rows_.begin(), RowPlace{add_slots(width), width});
}

void TextGrid::take_row(const TextGrid& from, size_t r) {
    // A row's slots live in its grid's store, which this grid keeps alive only when that store is
    // its own.
    if (from.store_ != store_) throw std::logic_error("take_row from a grid of another store");
    rows_.push_back(from.rows_[r]);
}

std::vector<std::vector<std::string>> TextGrid::strings() const {
    std::vector<std::vector<std::string>> out;
    out.reserve(size());
    for (const Row row : *this) out.push_back(row.strings());
    return out;
}

bool TextGrid::operator==(const TextGrid& o) const {
    if (size() != o.size()) return false;
    for (size_t r = 0; r < size(); ++r) {
        const Row a = (*this)[r], b = o[r];
        if (a.size() != b.size()) return false;
        for (size_t c = 0; c < a.size(); ++c)
            if (a[c] != b[c]) return false;
    }
    return true;
}

}  // namespace orvant
