#include "loader/html/flat/html_flat_table.h"

#include "host/host_rules.h"
#include "loader/html/utils/flat_table_utils.h"
#include "model/metadata_keys.h"
#include "platform/table_render/table_render.h"
#include "utils/html_constants.h"

namespace orvant::loader::html::flat {

namespace {

namespace tags = orvant::html_constants::tags;
namespace tc = orvant::html_constants::table_constants;

std::optional<std::string> span(const FlatRecord& cell, keys::KeyId key) {
    const Value* v = cell.find(key);
    if (!v || v->is_none()) return std::nullopt;
    if (v->is_str()) return v->as_str();
    return host::str(*v);
}

std::string row_type(const FlatRecord& row) {
    if (row.tags_contain(tags::thead)) return std::string(tc::header);
    if (row.tags_contain(tags::tfoot)) return std::string(tc::footer);
    if (row.rows)
        for (const FlatRecord& c : *row.rows)
            if (!c.tags_contain(tags::th)) return std::string(tc::body);
    return std::string(tc::header);
}

}  // namespace

std::vector<Grid> build_flat_grids(std::vector<FlatRecord>& rows, std::function<std::string()> name,
                                   std::vector<std::string>* kept) {
    FlatTableUtils builder;
    builder.set_name(std::move(name));
    for (const auto& r : rows)
        if (!r.rows) {
            FlatTableUtils::report("a row record has no row_item");
            return {};
        }
    std::vector<std::string> types;
    types.reserve(rows.size());
    std::vector<SpanRow> table;
    table.reserve(rows.size());
    for (auto& r : rows) {
        types.push_back(row_type(r));
        SpanRow cells;
        cells.reserve(r.rows->size());
        for (auto& c : *r.rows) {
            c.settle_text();
            cells.push_back(SpanCell{std::move(c.text), span(c, keys::id(keys::rowspan)), span(c, keys::id(keys::colspan))});
        }
        r.rows.reset();  // the cell records are read: their memory goes
        table.push_back(std::move(cells));
    }
    std::vector<Grid> grids = builder.generate_tables(table, std::move(types));
    if (builder.refused() && kept) {
        kept->clear();
        for (const SpanRow& row : table) {
            std::string text;
            for (const SpanCell& c : row) {
                if (c.text.empty()) continue;
                if (!text.empty()) text += '\n';
                text += c.text;
            }
            kept->push_back(std::move(text));
        }
    }
    return grids;
}

std::string render_flat_grid(const Grid& grid) { return table_render::pipe_table(grid); }

}  // namespace orvant::loader::html::flat
