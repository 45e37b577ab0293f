// A grid of texts kept compactly, for tables of millions of short cells.
//
// Texts sit end to end in blocks of a store that never move; a slot is the place of its text there
// (12 bytes), so a text that fills many slots (a spanned cell) is stored once and a slot costs no
// allocation of its own. A row is a run of slots in the store. Grids cut from one grid (`sharing`)
// share its store and take its rows without copying a text. Rows may differ in length.
//
// Views (Row, and the texts it gives) stay valid as long as the store: adding texts or rows never
// moves what is stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "utils/index_iterator.h"

namespace orvant {

class TextGrid {
public:
    // A stored text (an empty slot has none).
    struct [[gnu::packed]] Text {
        const char* data;
        uint32_t size;
    };

private:
    // Blocks handed out from front to back; a new block when the last one has no room. The first
    // block is small (a page holds many small tables); each next one doubles, up to `largest` for
    // what was not reserved.
    template <class T>
    struct Blocks {
        Blocks(size_t first, size_t largest) : first(first), largest(largest) {}
        std::vector<std::unique_ptr<T[]>> blocks;
        T* at = nullptr;
        size_t left = 0, last = 0;  // room in the last block; the last block's size
        size_t first, largest;
        // Room for n more, in one run.
        void reserve(size_t n);
        T* take(size_t n) {
            if (left < n) reserve(n);
            T* p = at;
            at += n;
            left -= n;
            return p;
        }
    };
    struct Store {
        Blocks<char> text{256, size_t(1) << 20};
        Blocks<Text> slots{64, size_t(1) << 16};
    };

public:
    class Row {
    public:
        using const_iterator = IndexIterator<const Row, std::string_view>;

        size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        std::string_view operator[](size_t i) const {
            const Text& t = first_[i];
            return std::string_view(t.data, t.size);
        }
        const_iterator begin() const { return {this, 0}; }
        const_iterator end() const { return {this, size_}; }
        std::vector<std::string> strings() const;

    private:
        friend class TextGrid;
        Row(const Text* first, size_t size) : first_(first), size_(size) {}
        const Text* first_;
        size_t size_;
    };

    using const_iterator = IndexIterator<const TextGrid, Row>;

    TextGrid() = default;
    // `rows` rows of `width` empty slots.
    TextGrid(size_t rows, size_t width);
    // Rows of the given texts (tests and small tables).
    TextGrid(std::initializer_list<std::initializer_list<std::string_view>> rows);
    // No rows, sharing this grid's store: rows of this grid can be taken over (take_row).
    TextGrid sharing() const;

    size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    Row operator[](size_t r) const { return Row(rows_[r].first, rows_[r].size); }
    Row front() const { return (*this)[0]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    // Room for `bytes` more of text and `slots` more slots in the store (memory is only reserved:
    // it costs nothing until written).
    void reserve(size_t bytes, size_t slots);
    // `n` new last rows of `width` empty slots.
    void add_rows(size_t n, size_t width);
    // Stores a text, to be placed in any number of slots. Throws std::length_error for a text of
    // 4 GiB or more.
    Text add_text(std::string_view text);
    // Places a stored text in slot `c` of row `r`.
    void set(size_t r, size_t c, Text text) { rows_[r].first[c] = text; }
    // A new last row of the given texts.
    void push_back(const std::vector<std::string>& texts);
    // A new first row of `width` empty slots.
    void add_front_row(size_t width);
    // Row `r` of `from` (which shares this grid's store) as a new last row of this one: both then
    // hold the same slots.
    void take_row(const TextGrid& from, size_t r);

    // The grid as rows of strings.
    std::vector<std::vector<std::string>> strings() const;
    // Same rows of same texts.
    bool operator==(const TextGrid& o) const;

private:
    struct RowPlace {
        Text* first;
        size_t size;
    };
    // n empty slots in one run.
    Text* add_slots(size_t n);

    std::shared_ptr<Store> store_ = std::make_shared<Store>();
    std::vector<RowPlace> rows_;
};

}  // namespace orvant
