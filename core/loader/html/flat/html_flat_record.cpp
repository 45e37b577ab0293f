#include "loader/html/flat/html_flat_record.h"

#include <cstring>
#include <limits>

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

void FlatRecord::set(keys::KeyId k, Value v) {
    if (Own* o = own_entry(k)) {
        o->gone = false;
        o->value = std::move(v);
        return;
    }
    own.push_back(Own{k, std::move(v), false});
}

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

model::Record FlatRecord::to_record() && {
    settle_text();
    model::Record out{std::move(text), std::move(structure), std::move(metadata)};
    fill_kept_keys(out);
    return out;
}

void FlatRecord::fill_kept_keys(model::Record& out) const {
    for (const Own& o : own) {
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
        } else {
            v = o.value;
        }
        out.metadata.set(o.key, std::move(v));
    }
}

RowCells::RowCells(std::vector<FlatRecord> records) {
    cells_.reserve(records.size());
    whole_.reserve(records.size());
    for (auto& r : records) {
        cells_.push_back(Cell{nullptr, static_cast<uint32_t>(whole_.size()), 0, 0, kWhole});
        whole_.push_back(std::move(r));
    }
}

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

std::shared_ptr<RowCells> RowCells::pack(std::vector<FlatRecord> records, const model::Metadata& head) {
    auto out = std::make_shared<RowCells>();
    out->head_ = head;
    out->cells_.reserve(records.size());
    size_t bytes = 0;
    for (const auto& r : records) bytes += r.text.size();
    out->arena_.reserve(bytes);
    for (auto& r : records) {
        const bool packed = packable(r, head);
        const FlatRecord::Own* col = packed ? &r.own[1] : nullptr;
        const FlatRecord::Own* row = packed ? &r.own[2] : nullptr;
        const size_t need = packed ? r.text.size() + (col->gone ? 0 : col->value.as_str().size()) +
                                         (row->gone ? 0 : row->value.as_str().size())
                                   : 0;
        if (!packed || out->arena_.size() + need > std::numeric_limits<uint32_t>::max()) {
            const uint32_t end = static_cast<uint32_t>(out->arena_.size());
            out->cells_.push_back(Cell{nullptr, static_cast<uint32_t>(out->whole_.size()), end, end, kWhole});
            out->whole_.push_back(std::move(r));
            continue;
        }
        Cell c{r.tags_rev[0], 0, 0, 0, 0};
        out->arena_ += r.text;
        c.text_end = static_cast<uint32_t>(out->arena_.size());
        if (!col->gone) {
            out->arena_ += col->value.as_str();
            c.flags |= kColspan;
        }
        c.colspan_end = static_cast<uint32_t>(out->arena_.size());
        if (!row->gone) {
            out->arena_ += row->value.as_str();
            c.flags |= kRowspan;
        }
        c.rowspan_end = static_cast<uint32_t>(out->arena_.size());
        out->cells_.push_back(c);
        r = FlatRecord{};  // packed: its memory goes
    }
    records = std::vector<FlatRecord>();
    out->whole_.shrink_to_fit();
    return out;
}

uint32_t RowCells::start(size_t i) const { return i == 0 ? 0 : cells_[i - 1].rowspan_end; }

const FlatRecord* RowCells::whole(size_t i) const {
    return cells_[i].flags & kWhole ? &whole_[cells_[i].text_end] : nullptr;
}

std::string_view RowCells::text(size_t i) const {
    return std::string_view(arena_).substr(start(i), cells_[i].text_end - start(i));
}

std::optional<std::string_view> RowCells::colspan(size_t i) const {
    const Cell& c = cells_[i];
    if (!(c.flags & kColspan)) return std::nullopt;
    return std::string_view(arena_).substr(c.text_end, c.colspan_end - c.text_end);
}

std::optional<std::string_view> RowCells::rowspan(size_t i) const {
    const Cell& c = cells_[i];
    if (!(c.flags & kRowspan)) return std::nullopt;
    return std::string_view(arena_).substr(c.colspan_end, c.rowspan_end - c.colspan_end);
}

FlatRecord RowCells::record(size_t i) const {
    if (const FlatRecord* w = whole(i)) return *w;
    FlatRecord r;
    r.text = std::string(text(i));
    r.metadata = head_;
    r.has_tags = true;
    r.tags_rev.push_back(cells_[i].tag);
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
