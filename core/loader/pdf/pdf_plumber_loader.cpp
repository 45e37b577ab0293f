/*
 * Turns each ruled table found on a PDF page into one table element record. load_ruled_tables
 * passes the candidate pages, with their characters, to ruled_table_records. ruled_table_records
 * finds the tables, cleans each extracted grid with clean_grid, skips tables left empty, and
 * builds the record from table_metadata and table_record. Records come out page by page and,
 * within a page, in the finder's table order.
 */
#include "loader/pdf/pdf_plumber_loader.h"

#include "host/host_rules.h"
#include "model/metadata_keys.h"
#include "platform/table_render/table_render.h"

namespace orvant::loader::pdf {

namespace pdfm = orvant::pdf;

loader::Table clean_grid(const Grid& grid) {
    loader::Table rows;
    rows.reserve(grid.size());
    for (const auto& g : grid) {
        auto& r = rows.emplace_back();
        r.reserve(g.size());
        for (const auto& cell : g) {
            // An absent cell becomes "", and line feeds are replaced in place, so "a\nb" becomes
            // "a b"; carriage returns are left as they are.
            std::string t = cell.value_or("");
            for (char& c : t)
                if (c == '\n') c = ' ';
            r.push_back(std::move(t));
        }
    }
    return trim_table_empty_cells(rows);
}

Value box_coordinates(const pdf_tables::Box& b) {
    // Order is x0, x1, bottom, top, each rounded half to even, so 10.5 gives 10 and 11.5 gives 12.
    return Value::list({Value(host::round_half_even(b.x0)), Value(host::round_half_even(b.x1)),
                        Value(host::round_half_even(b.bottom)), Value(host::round_half_even(b.top))});
}

model::Record table_record(model::Metadata meta, const loader::Table& rows) {
    List raw;
    raw.items.reserve(rows.size());
    for (const auto& r : rows) {
        List row;
        row.items.reserve(r.size());
        for (const auto& c : r) row.items.emplace_back(c);
        raw.items.emplace_back(std::move(row));
    }
    // raw_table keeps the cell texts as nested lists beside the markdown text; it is set after the
    // keys table_metadata added.
    meta.set(keys::id(keys::raw_table), Value(std::move(raw)));
    model::Record rec;
    rec.text = table_render::markdown(rows);
    rec.structure = structure::table;
    rec.metadata = std::move(meta);
    return rec;
}

model::Metadata table_metadata(const model::Metadata& base, const pdf_tables::Box& bbox,
                               const pdf_tables::TablePage& page) {
    model::Metadata meta = base;
    meta.reserve(base.size() + 5);
    meta.set(keys::id(keys::coordinates), box_coordinates(bbox));
    meta.set(keys::id(keys::layout_width), Value(host::round_half_even(page.width)));
    meta.set(keys::id(keys::layout_height), Value(host::round_half_even(page.height)));
    // page.number counts from 0, and records count from 1, so the first page is 1.
    meta.set(keys::id(keys::page_number), Value(int64_t(page.number) + 1));
    return meta;
}

void ruled_table_records(const pdf_tables::TablePage& page, const model::Metadata& base, model::Records& out) {
    pdf_tables::Settings s;
    s.reject_2d_rects = true;
    auto tables = pdf_tables::find_tables(page, s);
    for (const auto& t : tables) {
        loader::Table rows = clean_grid(pdf_tables::extract_table(t, page.chars, s));
        // A table whose cells are all blank cleans to no rows and gives no record.
        if (rows.empty()) continue;
        out.push_back(table_record(table_metadata(base, t.bbox, page), rows));
    }
}

model::Records load_ruled_tables(const std::string& path, const model::Metadata& base) {
    // Only pages the strict finder may find a table on are handed over; true makes each page carry
    // its characters, which extract_table cuts into cell texts.
    return table_page_records(path, pdf_tables::kStrictCandidate, true, [&](const pdf_tables::TablePage& page) {
        model::Records out;
        ruled_table_records(page, base, out);
        return out;
    });
}

}  // namespace orvant::loader::pdf
