#include "loader/html/flat/html_flat_record.h"

namespace orvant::loader::html::flat {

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

void FlatRecord::set_rows(std::shared_ptr<std::vector<FlatRecord>> r) {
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
            for (const auto& r : *rows) items.items.push_back(model::to_value(r.to_record()));
            v = Value(std::move(items));
        } else {
            v = o.value;
        }
        out.metadata.set(o.key, std::move(v));
    }
}

}  // namespace orvant::loader::html::flat
