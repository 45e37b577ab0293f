#include "loader/html/flat/html_flat_record.h"

#include <cstring>

#include "model/metadata_keys.h"

namespace orvant::loader::html::flat {

void FlatRecord::set_tags(const char* tag) {
    tags_rev.clear();
    tags_rev.push_back(tag);
    if (!has_tags) meta.set(keys::html_tags, Value());
    has_tags = true;
}

void FlatRecord::prepend_tag(const char* tag) {
    if (!has_tags) {
        tags_rev.clear();
        meta.set(keys::html_tags, Value());
        has_tags = true;
    }
    tags_rev.push_back(tag);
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

Dict FlatRecord::metadata_value() const {
    Dict out;
    out.reserve(meta.size());
    for (const auto& [k, v] : meta) {
        if (has_tags && k.is_str() && k.as_str() == keys::html_tags) {
            std::vector<Value> path;
            path.reserve(tags_rev.size());
            for (auto it = tags_rev.rbegin(); it != tags_rev.rend(); ++it) path.emplace_back(*it ? *it : "");
            out.set(k, Value(std::move(path)));
        } else if (rows && k.is_str() && k.as_str() == keys::row_item) {
            std::vector<Value> items;
            items.reserve(rows->size());
            for (const auto& r : *rows) items.push_back(r.to_value());
            out.set(k, Value(std::move(items)));
        } else {
            out.set(k, v);
        }
    }
    return out;
}

Value FlatRecord::to_value() const {
    Dict rec;
    rec.reserve(3);
    rec.set(keys::text, Value(text));
    rec.set(keys::structure, Value(structure));
    rec.set(keys::metadata, Value(metadata_value()));
    return Value(std::move(rec));
}

}  // namespace orvant::loader::html::flat
