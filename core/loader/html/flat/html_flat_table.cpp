#include "loader/html/flat/html_flat_table.h"

#include "host/host_rules.h"
#include "loader/html/utils/flat_table_utils.h"
#include "model/metadata_keys.h"
#include "platform/table_render/table_render.h"

namespace orvant::loader::html::flat {

namespace {

std::vector<std::string> path(const FlatRecord& r) {
    std::vector<std::string> out;
    for (auto t : r.tags()) out.emplace_back(t);
    return out;
}

std::optional<std::string> span(const FlatRecord& cell, keys::KeyId key) {
    const Value* v = cell.metadata.find(key);
    if (!v || v->is_none()) return std::nullopt;
    if (v->is_str()) return v->as_str();
    return host::str(*v);
}

}  // namespace

std::vector<Grid> build_flat_grids(const std::vector<FlatRecord>& rows) {
    std::vector<FlatRow> table;
    table.reserve(rows.size());
    for (const auto& r : rows) {
        FlatRow row;
        row.html_tags = path(r);
        if (r.rows) {
            row.cells.emplace();
            row.cells->reserve(r.rows->size());
            for (const auto& c : *r.rows)
                row.cells->push_back(FlatCell{c.text, path(c), span(c, keys::id(keys::colspan)), span(c, keys::id(keys::rowspan))});
        }
        table.push_back(std::move(row));
    }
    return FlatTableUtils().generate_tables(table);
}

std::string render_flat_grid(const Grid& grid) {
    if (grid.empty()) return table_render::pipe_table(table_render::Rows{}, table_render::Row{});
    return table_render::pipe_table(table_render::Rows(grid.begin() + 1, grid.end()), grid.front());
}

}  // namespace orvant::loader::html::flat
