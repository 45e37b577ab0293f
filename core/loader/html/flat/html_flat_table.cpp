/*
 * Turns a table's row records into grids. Each row's cells, packed or whole, become a SpanRow of
 * text and spans. Each row also gets a header, footer or body type from its path and its cells.
 * The rows' cell stores are released as they are read, so when the builder refuses the table, the
 * kept texts are taken from the SpanRows.
 */
#include "loader/html/flat/html_flat_table.h"

#include "host/host_rules.h"
#include "loader/html/utils/flat_table_utils.h"
#include "model/metadata_keys.h"
#include "platform/table_render/table_render.h"
#include "utils/html_constants.h"
#include "utils/memory.h"

namespace orvant::loader::html::flat {

namespace {

namespace tags = orvant::html_constants::tags;
namespace tc = orvant::html_constants::table_constants;

// Absent or none spans give nullopt; a value that is not a string is written out as text by
// host::str.
std::optional<std::string> span(const FlatRecord& cell, keys::KeyId key) {
    const Value* v = cell.find(key);
    if (!v || v->is_none()) return std::nullopt;
    if (v->is_str()) return v->as_str();
    return host::str(*v);
}

std::optional<std::string> span(std::optional<std::string_view> v) {
    if (!v) return std::nullopt;
    return std::string(*v);
}

bool is_th(const RowCells& cells, size_t i) {
    if (const FlatRecord* w = cells.whole(i)) return w->tags_contain(tags::th);
    return tags::th == cells.tag(i);
}

// thead or tfoot anywhere in the path decides first. Otherwise one non-th cell makes a body row,
// and a row of only th cells, or with no cells, is a header. Example: cells th, td give body.
std::string row_type(const FlatRecord& row) {
    if (row.tags_contain(tags::thead)) return std::string(tc::header);
    if (row.tags_contain(tags::tfoot)) return std::string(tc::footer);
    if (row.rows)
        for (size_t i = 0; i < row.rows->size(); ++i)
            if (!is_th(*row.rows, i)) return std::string(tc::body);
    return std::string(tc::header);
}

}  // namespace

std::vector<Grid> build_flat_grids(std::vector<FlatRecord>& rows, std::function<std::string()> name,
                                   std::vector<std::string>* kept) {
    FlatTableUtils builder;
    builder.set_name(std::move(name));
    // Every row is checked before any is consumed, so a failure leaves all rows untouched.
    for (const auto& r : rows)
        if (!r.rows) {
            FlatTableUtils::report("a row record has no row_item");
            return {};
        }
    std::vector<std::string> types;
    types.reserve(rows.size());
    std::vector<SpanRow> table;
    table.reserve(rows.size());
    FreedMemory freed;  // the cells' records go as their rows come
    for (auto& r : rows) {
        types.push_back(row_type(r));
        SpanRow cells;
        cells.reserve(r.rows->size());
        const RowCells& row = *r.rows;
        for (size_t i = 0; i < row.size(); ++i) {
            if (const FlatRecord* c = row.whole(i))
                cells.add(c->full_text(), span(*c, keys::id(keys::rowspan)), span(*c, keys::id(keys::colspan)));
            else
                cells.add(row.text(i), span(row.rowspan(i)), span(row.colspan(i)));
        }
        r.rows.reset();  // the cell records are read: their memory goes
        freed.freed(cells.size());
        table.push_back(std::move(cells));
    }
    std::vector<Grid> grids = builder.generate_tables(table, std::move(types));
    // kept is cleared first and gets one entry per row record. Empty cells are skipped, so cells
    // "a", "" and "b" are kept as "a\nb".
    if (builder.refused() && kept) {
        kept->clear();
        for (const SpanRow& row : table) {
            std::string text;
            for (const SpanRow::Cell c : row) {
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
