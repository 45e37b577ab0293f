#include "loader/html/flat/html_flat_record.h"

namespace orvant::loader::html::flat {

void FlatRecord::set_tags(const char* tag) {
    tags_rev.clear();
    tags_rev.push_back(tag);
    if (!has_tags) metadata.set(html_tags_key, Value());
    has_tags = true;
}

void FlatRecord::prepend_tag(const char* tag) {
    if (!has_tags) {
        tags_rev.clear();
        metadata.set(html_tags_key, Value());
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

model::Record FlatRecord::to_record() const& {
    model::Record out{text, structure, metadata};
    fill_kept_keys(out);
    return out;
}

model::Record FlatRecord::to_record() && {
    model::Record out{std::move(text), std::move(structure), std::move(metadata)};
    fill_kept_keys(out);
    return out;
}

void FlatRecord::fill_kept_keys(model::Record& out) const {
    if (has_tags)
        if (Value* v = out.metadata.find(html_tags_key)) {
            List path;
            path.items.reserve(tags_rev.size());
            for (auto it = tags_rev.rbegin(); it != tags_rev.rend(); ++it) path.items.emplace_back(*it ? *it : "");
            *v = Value(std::move(path));
        }
    if (rows)
        if (Value* v = out.metadata.find(row_item_key)) {
            List items;
            items.items.reserve(rows->size());
            for (const auto& r : *rows) items.items.push_back(model::to_value(r.to_record()));
            *v = Value(std::move(items));
        }
}

}  // namespace orvant::loader::html::flat
