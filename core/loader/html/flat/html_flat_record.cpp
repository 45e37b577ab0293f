/*
 * Keeps the keys a record sets during the walk in `own`, beside page metadata that is only read,
 * and merges them back when the record becomes an element record. find, set, erase and mark keep
 * at most one Own entry per key. The html_tags and row_item entries only hold a place: their
 * values live in tags_rev and rows until fill_kept_keys builds them. RowCells stores a row's cells
 * either whole or, when a cell has exactly the shape record(i) rebuilds, as slices of one arena
 * string. It is filled by pack, or by the head constructor, then add per cell, then finish.
 */
#include "loader/html/flat/html_flat_record.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "loader/html/utils/table_utils.h"

namespace orvant::loader::html::flat {

namespace {
constexpr keys::KeyId colspan_key = keys::id(keys::colspan), rowspan_key = keys::id(keys::rowspan);
}  // namespace

FlatRecord::Own* FlatRecord::own_entry(keys::KeyId k) {
    for (Own& o : own)
        if (o.key == k) return &o;
    return nullptr;
}

const FlatRecord::Own* FlatRecord::own_entry(keys::KeyId k) const {
    for (const Own& o : own)
        if (o.key == k) return &o;
    return nullptr;
}

void FlatRecord::settle_text() {
    if (!pending) return;
    text = pending.text->str();
    pending.text.reset();
}

void FlatRecord::mark(keys::KeyId k) { set(k, Value()); }

// An existing entry is updated in place, so the key keeps its position, and a gone entry comes
// back with its fresh flag unchanged. Only a key with no entry is appended, and it is not fresh.
void FlatRecord::set(keys::KeyId k, Value v) {
    if (Own* o = own_entry(k)) {
        o->gone = false;
        o->value = std::move(v);
        return;
    }
    own.push_back(Own{k, std::move(v), false});
}


// The entry is removed and pushed again at the end, gone and fresh, so an erased key moves behind
// every other kept key and a later set revives it there as fresh. Erasing html_tags or row_item
// also drops the path or rows, so tags() and tags_contain report nothing.
void FlatRecord::erase(keys::KeyId k) {
    if (k == html_tags_key) {
        has_tags = false;
        tags_rev.clear();
    } else if (k == row_item_key) {
        rows.reset();
    }
    for (size_t i = 0; i < own.size(); ++i)
        if (own[i].key == k) {
            own.erase(own.begin() + static_cast<ptrdiff_t>(i));
            break;
        }
    own.push_back(Own{k, Value(), true, true});
}

// A kept entry hides the metadata's value: a gone entry gives null even when the metadata has the
// key.
const Value* FlatRecord::find(keys::KeyId k) const {
    if (const Own* o = own_entry(k)) return o->gone ? nullptr : &o->value;
    return metadata.find(k);
}

void FlatRecord::set_tags(const char* tag) {
    tags_rev.clear();
    tags_rev.push_back(tag);
    if (!has_tags) mark(html_tags_key);
    has_tags = true;
}

// tags_rev is innermost first, so its back is the path's front: with tags_rev [td, tr],
// prepend_tag("table") gives the path table, tr, td.
void FlatRecord::prepend_tag(const char* tag) {
    if (!has_tags) {
        tags_rev.clear();
        mark(html_tags_key);
        has_tags = true;
    }
    tags_rev.push_back(tag);
}

void FlatRecord::set_rows(std::shared_ptr<RowCells> r) {
    if (!rows) mark(row_item_key);
    rows = std::move(r);
}

std::vector<std::string_view> FlatRecord::tags() const {
    std::vector<std::string_view> out;
    if (!has_tags) return out;
    out.reserve(tags_rev.size());
    for (auto it = tags_rev.rbegin(); it != tags_rev.rend(); ++it) out.emplace_back(*it ? *it : "");
    return out;
}

bool FlatRecord::tags_contain(std::string_view tag) const {
    if (!has_tags) return false;
    for (const char* t : tags_rev)
        if (t && tag == t) return true;
    return false;
}

model::Record FlatRecord::to_record() const& {
    model::Record out{full_text(), structure, metadata};
    fill_kept_keys(out);
    return out;
}

// Settles first so the joined text can be moved out; this record's text, structure and metadata
// are left moved-from.
model::Record FlatRecord::to_record() && {
    settle_text();
    model::Record out{std::move(text), std::move(structure), std::move(metadata)};
    fill_kept_keys(out);
    return out;
}

void FlatRecord::fill_kept_keys(model::Record& out) const {
    for (const Own& o : own) {
        // Gone keys are removed from the output; fresh keys are removed as well before the set
        // below adds them again.
        if (o.gone || o.fresh) out.metadata.erase(o.key);
        if (o.gone) continue;
        Value v;
        if (o.key == html_tags_key) {
            if (!has_tags) continue;
            List path;
            path.items.reserve(tags_rev.size());
            for (auto it = tags_rev.rbegin(); it != tags_rev.rend(); ++it) path.items.emplace_back(*it ? *it : "");
            v = Value(std::move(path));
        } else if (o.key == row_item_key) {
            if (!rows) continue;
            List items;
            items.items.reserve(rows->size());
            for (size_t i = 0; i < rows->size(); ++i) items.items.push_back(model::to_value(rows->record(i).to_record()));
            v = Value(std::move(items));
        } else if (o.value.is_grid()) {
            v = Value(grid_rows(o.value.as_grid()));
        } else {
            v = o.value;
        }
        out.metadata.set(o.key, std::move(v));
    }
}

RowCells::RowCells(std::vector<FlatRecord> records) {
    ends_.reserve(records.size());
    flags_.reserve(records.size());
    for (auto& r : records) {
        extra_.push_back(Extra{static_cast<uint32_t>(ends_.size()), 0, 0, static_cast<uint32_t>(whole_.size())});
        ends_.push_back(0);
        flags_.push_back(kWhole);
        whole_.push_back(std::move(r));
    }
}

// Accepts only the exact shape record(i) rebuilds: the path [td] or [th], a placeholder html_tags
// entry, then colspan and rowspan entries that are fresh and either gone with no value or set to a
// string. A fourth key, another order, pending text or nested rows would not round-trip, so such a
// record is kept whole.
bool RowCells::packable(const FlatRecord& r, const model::Metadata& head) {
    if (r.rows || r.pending || r.structure != structure::uncategorized_text || !r.metadata.shares_with(head))
        return false;
    if (!r.has_tags || r.tags_rev.size() != 1 || !r.tags_rev[0]) return false;
    if (std::strcmp(r.tags_rev[0], "td") != 0 && std::strcmp(r.tags_rev[0], "th") != 0) return false;
    if (r.own.size() != 3) return false;
    const FlatRecord::Own &tags = r.own[0], &col = r.own[1], &row = r.own[2];
    if (tags.key != html_tags_key || tags.gone || tags.fresh || !tags.value.is_none()) return false;
    auto span_ok = [](const FlatRecord::Own& o, keys::KeyId k) {
        return o.key == k && o.fresh && (o.gone ? o.value.is_none() : o.value.is_str());
    };
    return span_ok(col, colspan_key) && span_ok(row, rowspan_key);
}

// The arena is reserved for the texts only, so span bytes can still make it grow. Assigning an
// empty vector frees the moved-from records' buffer before finish.
std::shared_ptr<RowCells> RowCells::pack(std::vector<FlatRecord> records, const model::Metadata& head) {
    auto out = std::make_shared<RowCells>(head);
    out->ends_.reserve(records.size());
    out->flags_.reserve(records.size());
    size_t bytes = 0;
    for (const auto& r : records) bytes += r.text.size();
    out->arena_.reserve(bytes);
    for (auto& r : records) out->add(std::move(r));
    records = std::vector<FlatRecord>();
    out->finish();
    return out;
}

void RowCells::add(FlatRecord&& r) {
    bool packed = packable(r, head_);
    // A packed cell's tag is one of the row's two names (a name of the page or a static one).
    const char* tag = packed ? r.tags_rev[0] : nullptr;
    const bool th = tag && tag[1] == 'h';
    const char*& known = th ? th_ : td_;
    // tag(i) returns one pointer per kind, so a cell whose name is the same text at another
    // address is kept whole to keep record(i) exact.
    if (packed && known && known != tag) packed = false;
    const FlatRecord::Own* col = packed ? &r.own[1] : nullptr;
    const FlatRecord::Own* row = packed ? &r.own[2] : nullptr;
    const size_t need = packed ? r.text.size() + (col->gone ? 0 : col->value.as_str().size()) +
                                     (row->gone ? 0 : row->value.as_str().size())
                               : 0;
    const uint32_t cell = static_cast<uint32_t>(ends_.size());
    // A whole cell, or one whose bytes would take arena offsets past the uint32 range, takes no
    // arena room. Its end and both span ends equal the current arena size, so the next cell's
    // start is unchanged.
    if (!packed || arena_.size() + need > std::numeric_limits<uint32_t>::max()) {
        const uint32_t end = static_cast<uint32_t>(arena_.size());
        extra_.push_back(Extra{cell, end, end, static_cast<uint32_t>(whole_.size())});
        ends_.push_back(end);
        flags_.push_back(kWhole);
        whole_.push_back(std::move(r));
        return;
    }
    known = tag;
    uint8_t flags = th ? kTh : 0;
    arena_ += r.text;
    const uint32_t end = static_cast<uint32_t>(arena_.size());
    // Only cells with a span get an Extra entry. Example: arena "ab", then text "c" with colspan
    // "2" gives end 3, colspan_end 4 and rowspan_end 4. text(i) is [2,3), colspan(i) is [3,4), and
    // the next cell starts at 4.
    if (!col->gone || !row->gone) {
        Extra e{cell, end, end, 0};
        if (!col->gone) {
            arena_ += col->value.as_str();
            flags |= kColspan;
        }
        e.colspan_end = static_cast<uint32_t>(arena_.size());
        if (!row->gone) {
            arena_ += row->value.as_str();
            flags |= kRowspan;
        }
        e.rowspan_end = static_cast<uint32_t>(arena_.size());
        extra_.push_back(e);
    }
    ends_.push_back(end);
    flags_.push_back(flags);
    r = FlatRecord{};  // packed: its memory goes
}

void RowCells::finish() {
    whole_.shrink_to_fit();
    extra_.shrink_to_fit();
}

// add appends to extra_ in cell order, so it is sorted by cell. Precondition: flags_[i] has
// kWhole, kColspan or kRowspan, which guarantees an entry whose cell is i.
const RowCells::Extra& RowCells::extra_of(size_t i) const {
    return *std::lower_bound(extra_.begin(), extra_.end(), i, [](const Extra& e, size_t k) { return e.cell < k; });
}

uint32_t RowCells::full_end(size_t i) const {
    return flags_[i] & (kColspan | kRowspan) ? extra_of(i).rowspan_end : ends_[i];
}

uint32_t RowCells::start(size_t i) const { return i == 0 ? 0 : full_end(i - 1); }

const FlatRecord* RowCells::whole(size_t i) const {
    return flags_[i] & kWhole ? &whole_[extra_of(i).whole] : nullptr;
}

std::string_view RowCells::text(size_t i) const {
    const uint32_t from = start(i);
    return std::string_view(arena_).substr(from, ends_[i] - from);
}

std::optional<std::string_view> RowCells::colspan(size_t i) const {
    if (!(flags_[i] & kColspan)) return std::nullopt;
    const Extra& e = extra_of(i);
    return std::string_view(arena_).substr(ends_[i], e.colspan_end - ends_[i]);
}

std::optional<std::string_view> RowCells::rowspan(size_t i) const {
    if (!(flags_[i] & kRowspan)) return std::nullopt;
    const Extra& e = extra_of(i);
    return std::string_view(arena_).substr(e.colspan_end, e.rowspan_end - e.colspan_end);
}

// Rebuilds the packable shape: head_ as metadata, the path [tag], a placeholder html_tags entry,
// and fresh colspan and rowspan entries that are gone when absent.
FlatRecord RowCells::record(size_t i) const {
    if (const FlatRecord* w = whole(i)) return *w;
    FlatRecord r;
    r.text = std::string(text(i));
    r.metadata = head_;
    r.has_tags = true;
    r.tags_rev.push_back(tag(i));
    r.own.reserve(3);
    r.own.push_back(FlatRecord::Own{html_tags_key, Value(), false, false});
    auto span = [](keys::KeyId k, std::optional<std::string_view> v) {
        return v ? FlatRecord::Own{k, Value(std::string(*v)), false, true} : FlatRecord::Own{k, Value(), true, true};
    };
    r.own.push_back(span(colspan_key, colspan(i)));
    r.own.push_back(span(rowspan_key, rowspan(i)));
    return r;
}

}  // namespace orvant::loader::html::flat
