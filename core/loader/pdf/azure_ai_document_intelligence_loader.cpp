/*
 * Builds element records from a layout analysis result held as a generic Value. Kind-checking
 * accessors turn a missing or mistyped member into the header's exceptions. Paragraphs become text
 * records, and tables become pipe-table records whose grids are filled from their cells. Each
 * record copies three fields of the base metadata, then adds the page and box of the element's
 * first bounding region. All tables of one result share one GridBudget, so cells, slot writes,
 * repeated span text and pipe text are capped across the whole result, and each grid's padded text
 * is bounded before it is rendered. layout_elements builds paragraphs, then tables, then merges
 * the tables into the paragraphs.
 */
#include "loader/pdf/azure_ai_document_intelligence_loader.h"

#include <utility>

#include "host/host_rules.h"
#include "loader/pdf/pdf_loader_utils.h"
#include "model/metadata_keys.h"
#include "platform/logging/log.h"
#include "platform/table_render/table_render.h"

namespace orvant::loader::pdf {

namespace {

// `what` names the member in the error message. The returned reference lives only as long as `v`.
const Dict& as_mapping(const Value& v, const char* what) {
    if (!v.is_dict()) throw BadKind(std::string(what) + " must be a mapping, not " + v.type_name());
    return v.as_dict();
}

const std::vector<Value>& as_sequence(const Value& v, const char* what) {
    if (!v.is_sequence()) throw BadKind(std::string(what) + " must be a list, not " + v.type_name());
    return v.items();
}

// A member that is present but null is returned, not treated as missing.
const Value& member(const Dict& d, const char* name) {
    const Value* v = d.find(name);
    if (!v) throw MissingMember(name);
    return *v;
}

// kNone stands in for absent optional members. kOne is the default span of a cell.
const Value kNone;
const Value kOne(1);

const Value& member_or(const Dict& d, const char* name, const Value& fallback) {
    const Value* v = d.find(name);
    return v ? *v : fallback;
}

// Bools are accepted and read as integers. A value held as a bigint throws BadIndex ("out of
// range") rather than BadKind.
int64_t integer(const Value& v, const char* what) {
    if (v.is_int() || v.is_bool()) return v.to_int();
    if (v.is_bigint()) throw BadIndex(std::string(what) + " is out of range");
    throw BadKind(std::string(what) + " must be an integer, not " + v.type_name());
}

// Ints and bools are accepted as well as floats. Any other kind throws NotANumber.
double number(const Value& v) {
    if (v.is_int() || v.is_bool() || v.is_float()) return v.to_double();
    throw NotANumber(std::string("a polygon value must be a number, not ") + v.type_name());
}

// The first region of an element's "boundingRegions".
const Dict& first_region(const Dict& element) {
    const auto& regions = as_sequence(member(element, "boundingRegions"), "boundingRegions");
    if (regions.empty()) throw BadIndex("boundingRegions is empty");
    return as_mapping(regions.front(), "a bounding region");
}

// Only the source, source type and loaded datetime are copied from `base`; base.at throws if one
// of them is absent. The page number and coordinates come from the first region. `regions`
// receives the whole region list, so the caller can append it after its own keys.
model::Metadata located_metadata(const model::Metadata& base, const Dict& element, const Value** regions) {
    model::Metadata meta;
    meta.reserve(8);
    for (keys::KeyId k : {keys::source_id, keys::source_type_id, keys::loaded_datetime_id}) meta.append(k, base.at(k));
    const Dict& region = first_region(element);
    meta.append(keys::id(keys::page_number), member(region, "pageNumber"));
    meta.append(keys::id(keys::coordinates), polygon_to_coordinates(member(region, "polygon")));
    *regions = &member(element, "boundingRegions");
    return meta;
}

// An absent member reads as an empty list. A present member that is not a list throws BadKind.
// kEmpty is static because a reference to it is returned.
const std::vector<Value>& top_list(const Value& result, const char* name) {
    static const Value kEmpty{List{}};
    const Value& v = member_or(as_mapping(result, "the analysis result"), name, kEmpty);
    return as_sequence(v, name);
}

// What the tables of one result may still take: grid cells and slot writes.
struct GridBudget {
    int64_t cells = kMaxTotalGridCells;
    int64_t writes = kMaxSlotWrites;
    size_t repeated = kMaxTableTextBytes;   // bytes of spanned cells' text beyond their first slot
    size_t pipe_text = kMaxPipeTextBytes;  // bytes of all tables' padded pipe text
};

// Bytes a value costs each time it is copied into a slot (a text's bytes; a container's items).
size_t value_bytes(const Value& v) {
    if (v.is_str()) return v.as_str().size();
    size_t n = 16;
    if (v.is_sequence())
        for (const Value& x : v.items()) n += value_bytes(x);
    else if (v.is_dict())
        for (const auto& [k, x] : v.as_dict()) n += value_bytes(k) + value_bytes(x);
    return n;
}

// `cut` tells whether a spanned cell's text stood once only, past kMaxTableTextBytes.
Value table_grid(const Dict& table, GridBudget& budget, bool& cut) {
    // Negative counts clamp to zero, so the table gets an empty grid instead of an error.
    int64_t rows = std::max<int64_t>(0, integer(member(table, "rowCount"), "rowCount"));
    int64_t cols = std::max<int64_t>(0, integer(member(table, "columnCount"), "columnCount"));
    // The division keeps rows*cols from being computed before it is known to be small. For
    // example, 2,000,001 rows by 1 column fails with no product taken. Past this check, rows*cols
    // is at most kMaxGridCells.
    if (cols > 0 && rows > kMaxGridCells / cols)
        throw GridTooLarge("a table of " + std::to_string(rows) + " rows and " + std::to_string(cols) +
                                " columns is larger than the limit of " + std::to_string(kMaxGridCells) + " cells");
    // The table's cells are checked against what the earlier tables of the result left, and
    // subtracted only if they fit.
    if (rows * cols > budget.cells)
        throw GridTooLarge("the tables of the analysis result are larger than the limit of " +
                                std::to_string(kMaxTotalGridCells) + " cells together");
    budget.cells -= rows * cols;
    // Every slot starts as "", so a slot that no cell covers stays empty.
    std::vector<Value> grid(size_t(rows), Value(List{std::vector<Value>(size_t(cols), Value(""))}));
    for (const Value& c : as_sequence(member(table, "cells"), "cells")) {
        const Dict& cell = as_mapping(c, "a cell");
        int64_t r0 = integer(member(cell, "rowIndex"), "rowIndex");
        int64_t rs = integer(member_or(cell, "rowSpan", kOne), "rowSpan");
        int64_t c0 = integer(member(cell, "columnIndex"), "columnIndex");
        int64_t cs = integer(member_or(cell, "columnSpan", kOne), "columnSpan");
        // The index check comes before the span check, so a cell with a negative index is refused
        // even when its span is 0.
        if (r0 < 0 || c0 < 0)
            throw BadIndex("a cell at row " + std::to_string(r0) + ", column " + std::to_string(c0) +
                           " lies outside the table grid");
        // A cell with a zero or negative span covers no slot. It is skipped before "content" is
        // read, so that member may be absent.
        if (rs <= 0 || cs <= 0) continue;
        const Value& content = member(cell, "content");
        // The spans are compared with rows - r0 and cols - c0 rather than with r0 + rs, which
        // could overflow. For example, column 1 with a columnSpan of 2^63-1 in a 2 by 2 grid fails
        // because cs > 2 - 1.
        if (r0 >= rows || rs > rows - r0 || c0 >= cols || cs > cols - c0)
            throw BadIndex("a cell at row " + std::to_string(r0) + ", column " + std::to_string(c0) + " spanning " +
                           std::to_string(rs) + " by " + std::to_string(cs) + " reaches past the table grid of " +
                           std::to_string(rows) + " by " + std::to_string(cols));
        // Here rs*cs is at most rows*cols, so the product cannot overflow. Overlapping cells pay
        // again for each slot they write.
        if (rs * cs > budget.writes)
            throw GridTooLarge("the cells of the analysis result's tables cover more than " +
                                    std::to_string(kMaxSlotWrites) + " grid slots together");
        budget.writes -= rs * cs;
        // A spanned cell repeats its text in every slot it covers while the result's repeated text
        // stays within kMaxTableTextBytes; past it the text stands once, in the cell's first slot
        // (the others stay ""), so nothing of the cell is lost.
        const size_t bytes = value_bytes(content);
        // For example, a cell spanning 2 by 3 has 5 extra slots. Text of 10 bytes would then take
        // 50 bytes from budget.repeated.
        const auto extra_slots = size_t(rs) * size_t(cs) - 1;
        if (extra_slots > 0 && bytes > 0) {
            // The division form avoids overflowing bytes*extra_slots. The slot writes for the
            // whole span were already charged above, even when the text is cut.
            if (bytes > budget.repeated / extra_slots) {
                grid[size_t(r0)].items()[size_t(c0)] = content;
                cut = true;
                continue;
            }
            budget.repeated -= bytes * extra_slots;
        }
        // Every covered slot gets its own copy of the content. This is what budget.repeated pays
        // for.
        for (int64_t r = r0; r < r0 + rs; ++r) {
            auto& row = grid[size_t(r)].items();
            for (int64_t k = c0; k < c0 + cs; ++k) row[size_t(k)] = content;
        }
    }
    return Value(List{std::move(grid)});
}

// The pipe text pads every row to the widest cell of each column: refuses a grid whose text would
// pass kMaxTableTextBytes so (bytes counted, an upper bound of the code points padded to).
void check_padded_text(const Value& grid, size_t number, GridBudget& budget) {
    // Widths are counted in bytes per column, which bounds the padded width in code points from
    // above.
    const auto& rows = grid.items();
    std::vector<size_t> widths;
    for (const Value& row : rows) {
        const auto& cells = row.items();
        if (cells.size() > widths.size()) widths.resize(cells.size(), 0);
        for (size_t c = 0; c < cells.size(); ++c) widths[c] = std::max(widths[c], value_bytes(cells[c]));
    }
    size_t line = 0;
    // Each column costs its width plus 3 bytes per line.
    for (size_t w : widths) line += w + 3;
    // The division keeps line*rows from overflowing. For example, widths 4 and 1 make a line of 11
    // bytes, so 100 rows make 1,100 bytes.
    if (!rows.empty() && line > kMaxTableTextBytes / rows.size())
        throw GridTooLarge("table " + std::to_string(number) + " of the analysis result would make a pipe text of more than " +
                                std::to_string(kMaxTableTextBytes) + " bytes");
    const size_t text = line * rows.size();
    // The per-table bound passed, so the product is safe to form. It is then checked against what
    // is left for the whole result.
    if (text > budget.pipe_text)
        throw GridTooLarge("the tables of the analysis result would make more than " +
                                std::to_string(kMaxPipeTextBytes) + " bytes of pipe text together");
    budget.pipe_text -= text;
}

// Builds the count messages below: `before`, then the number, then `after`.
std::string count_text(const char* before, size_t n, const char* after) {
    return std::string(before) + std::to_string(n) + after;
}

}  // namespace

// Only the first eight values are read, and any further values are ignored. Left is the smaller x
// of points 1 and 4, and right is the larger x of points 2 and 3. Top is the smaller y of points 1
// and 2, and bottom is the larger y of points 3 and 4. All are converted from inches to points by
// multiplying by 72.
Value polygon_to_coordinates(const Value& polygon) {
    const auto& p = as_sequence(polygon, "polygon");
    if (p.size() < 8) throw BadIndex("a polygon needs eight values, not " + std::to_string(p.size()));
    double v[8];
    for (size_t i = 0; i < 8; ++i) v[i] = number(p[i]) * inch_to_point;
    double left = std::min(v[0], v[6]), right = std::max(v[2], v[4]);
    double bottom = std::max(v[5], v[7]), top = std::min(v[1], v[3]);
    return Value::list({Value(host::round_half_even(left)), Value(host::round_half_even(right)),
                        Value(host::round_half_even(bottom)), Value(host::round_half_even(top))});
}

model::Records layout_paragraphs(const Value& result, const model::Metadata& base) {
    model::Records out;
    const auto& paragraphs = top_list(result, "paragraphs");
    out.reserve(paragraphs.size());
    for (const Value& p : paragraphs) {
        const Dict& paragraph = as_mapping(p, "a paragraph");
        const Value& content = member(paragraph, "content");
        // The content must be text. A present non-str content throws BadKind rather than being
        // converted.
        if (!content.is_str()) throw BadKind(std::string("a paragraph's content must be a str, not ") + content.type_name());
        const Value* regions = nullptr;
        model::Metadata meta = located_metadata(base, paragraph, &regions);
        // An absent "role" is stored as None, so every paragraph record carries the key.
        meta.append(keys::id(keys::role), member_or(paragraph, "role", kNone));
        meta.append(keys::id(keys::bounding_regions), *regions);
        out.push_back(model::Record{content.as_str(), std::string(structure::uncategorized_text), std::move(meta)});
    }
    return out;
}

model::Records layout_tables(const Value& result, const model::Metadata& base, std::string_view logger) {
    model::Records out;
    const auto& tables = top_list(result, "tables");
    out.reserve(tables.size());
    static const Value kEmptyCaption{Dict{}};
    // `number` counts tables from 1 and is used in the warning and error messages.
    GridBudget budget;
    size_t number = 0;
    for (const Value& t : tables) {
        ++number;
        const Dict& table = as_mapping(t, "a table");
        bool cut = false;
        Value grid = table_grid(table, budget, cut);
        // The warning is logged once per table, whichever of its cells were cut.
        if (cut)
            log::warning(logger, "table " + std::to_string(number) +
                                     " of the analysis result: spanned cells would repeat more than " +
                                     std::to_string(kMaxTableTextBytes) +
                                     " bytes of text in all; past that, a spanned cell's text stands once, in the first "
                                     "slot it covers");
        // The padded text is checked before rendering, so to_markdown only runs on grids within
        // the bounds.
        check_padded_text(grid, number, budget);
        std::string text = table_render::to_markdown(table_render::frame(grid), true);
        const Value* regions = nullptr;
        model::Metadata meta = located_metadata(base, table, &regions);
        meta.append(keys::id(keys::bounding_regions), *regions);
        // The grid is moved only after rendering, which read it.
        meta.append(keys::id(keys::raw_table), std::move(grid));
        // An absent caption reads as an empty mapping, whose absent "content" gives None. A
        // caption that is present but not a mapping throws BadKind.
        const Dict& caption = as_mapping(member_or(table, "caption", kEmptyCaption), "a table caption");
        meta.append(keys::id(keys::caption), member_or(caption, "content", kNone));
        out.push_back(model::Record{std::move(text), std::string(structure::table), std::move(meta)});
    }
    return out;
}

// The texts of the three info messages. The Python binding logs the same texts when it merges
// through the caller's combiner.
std::string paragraphs_message(size_t count) { return count_text("Extracted ", count, " paragraphs from the document."); }
std::string tables_message(size_t count) { return count_text("Extracted ", count, " tables from the document."); }
std::string combined_message(size_t count) {
    return count_text("Total combined extracted elements: ", count, " elements.");
}

model::Records layout_elements(const Value& result, const model::Metadata& base, const Value& threshold,
                               std::string_view logger) {
    // Paragraphs are built and logged before tables, so a bad paragraph fails before any grid is
    // built.
    model::Records paragraphs = layout_paragraphs(result, base);
    log::info(logger, paragraphs_message(paragraphs.size()));
    model::Records tables = layout_tables(result, base, logger);
    log::info(logger, tables_message(tables.size()));
    // The answer's tables are kept whether or not their cells hold text.
    model::Records merged =
        merge_records_by_coordinates(std::move(tables), std::move(paragraphs), threshold, /*leave_out_textless=*/false);
    log::info(logger, combined_message(merged.size()));
    return merged;
}

}  // namespace orvant::loader::pdf
