/*
 * Builds metadata maps and table elements for the DOCX loaders. Each map is the base map plus one
 * key. Style maps are cached so that elements of one style share a map. Tables become a pipe-table
 * text, and their rows are kept in raw_table.
 */
#include "loader/docx/docx_elements.h"

#include "model/metadata_keys.h"
#include "platform/table_render/table_render.h"

namespace orvant::loader::docx {

// Works on a copy, so the base map is left unchanged.
Metadata metadata_with(const Metadata& base, keys::KeyId key, Value value) {
    Metadata md = base;
    md.set(key, std::move(value));
    return md;
}

Metadata StyleMetadata::get(const std::optional<std::string>& style, bool none_as_empty) {
    // When none_as_empty is false, a missing style gets a null style_name, built once and then
    // reused.
    if (!style && !none_as_empty) {
        if (!none_) none_ = metadata_with(base_, keys::id(keys::style_name), Value());
        return *none_;
    }
    // When none_as_empty is true, a missing style and the style named "" share one cache entry.
    const std::string& name = style ? *style : std::string();
    auto it = named_.find(name);
    if (it == named_.end())
        it = named_.emplace(name, metadata_with(base_, keys::id(keys::style_name), Value(name))).first;
    return it->second;
}

LoadedElement table_element(const orvant::loader::Table& rows, const Metadata& base) {
    orvant::loader::Table trimmed = trim_table_empty_cells(rows);
    // The returned element has empty text, so python_docx_elements drops it.
    if (trimmed.empty()) return {"", "uncategorized", base};
    std::vector<Value> raw;
    raw.reserve(trimmed.size());
    for (const auto& row : trimmed) {
        std::vector<Value> cells;
        cells.reserve(row.size());
        for (const auto& cell : row) cells.emplace_back(cell);
        raw.emplace_back(std::move(cells));
    }
    // The text comes from the trimmed rows, the same rows stored in raw_table as lists of strings.
    std::string text = table_render::markdown(trimmed);
    return {std::move(text), "table", metadata_with(base, keys::id(keys::raw_table), Value(std::move(raw)))};
}

// Converts a copy, so the caller's elements stay intact.
Value to_records(const Elements& elements) { return model::to_value(Elements(elements)); }

}  // namespace orvant::loader::docx
