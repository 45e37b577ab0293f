/*
 * Turns the tables that the pdf_tables finders report on a page into host Values in the JSON table
 * shape, then turns those JSON tables into table element records. read_page_tables runs the ruled
 * finder first and passes the ruled boxes it found to the stream finder, so both kinds end up in
 * one list. json_table_rows and json_table_records read that shape back, checking that each level
 * is a mapping or a list and that required keys exist, so they also accept tables built by a
 * caller. load_tabula_tables chains both steps for each page through table_page_records.
 */
#include "loader/pdf/tabula_loader.h"

#include "host/host_rules.h"
#include "loader/loader_utils.h"
#include "loader/pdf/pdf_loader_utils.h"
#include "loader/pdf/pdf_plumber_loader.h"
#include "model/metadata_keys.h"
#include "platform/pdf_tables/ruled_tables.h"
#include "platform/pdf_tables/stream_tables.h"

namespace orvant::loader::pdf {

namespace pdfm = orvant::pdf;
namespace pt = orvant::pdf_tables;

namespace {

// Width and height are derived from the box edges: x0 10, x1 60, top 20 and bottom 50 give width
// 50 and height 30.
Value cell_value(const pt::Box& b, std::string text) {
    return Value(Dict{{Value("top"), Value(b.top)},
                      {Value("left"), Value(b.x0)},
                      {Value("width"), Value(b.x1 - b.x0)},
                      {Value("height"), Value(b.bottom - b.top)},
                      {Value("text"), Value(std::move(text))}});
}

// A zero box gives top, left, width and height all 0, so an empty grid position keeps its column
// place with empty text.
Value placeholder() { return cell_value({0, 0, 0, 0}, ""); }

// Besides top, left, width and height, a table also carries its right (x1) and bottom edges
// directly.
Value table_value(const char* method, const pt::Box& b, List data) {
    return Value(Dict{{Value("extraction_method"), Value(method)},
                      {Value("top"), Value(b.top)},
                      {Value("left"), Value(b.x0)},
                      {Value("width"), Value(b.x1 - b.x0)},
                      {Value("height"), Value(b.bottom - b.top)},
                      {Value("right"), Value(b.x1)},
                      {Value("bottom"), Value(b.bottom)},
                      {Value("data"), Value(std::move(data))}});
}

// Throws MissingKey carrying the key itself instead of returning a null value.
const Value& member(const Dict& d, std::string_view key) {
    const Value* v = d.find(key);
    if (!v) throw MissingKey(std::string(key));
    return *v;
}

// Ints pass through unchanged; floats round half to even, so 10.5 gives 10 and 11.5 gives 12;
// anything else throws NotANumber.
int64_t rounded(const Dict& d, std::string_view key) {
    const Value& v = member(d, key);
    if (v.is_int()) return v.as_int();
    if (!v.is_float()) throw NotANumber(std::string(key) + " is not a number");
    return host::round_half_even(v.as_float());
}

const Dict& as_dict(const Value& v, const char* what) {
    if (!v.is_dict()) throw std::invalid_argument(std::string(what) + " must be a mapping");
    return v.as_dict();
}

const List& as_list(const Value& v, const char* what) {
    if (!v.is_list()) throw std::invalid_argument(std::string(what) + " must be a list");
    return v.as_list();
}

}  // namespace

List read_page_tables(const pt::TablePage& page) {
    List out;
    pt::Settings s;
    s.reject_2d_rects = true;
    const auto& chars = page.chars;
    std::vector<pt::Box> ruled;
    // Ruled tables come first, and each bbox is kept for the stream pass below.
    for (const auto& t : pt::find_tables(page, s)) {
        ruled.push_back(t.bbox);
        List data;
        for (const auto& row : t.grid) {
            List r;
            for (const auto& slot : row) {
                if (!slot) {
                    r.items.push_back(placeholder());
                    continue;
                }
                std::string text = pt::box_text(*slot, chars, s);
                // Line breaks inside a cell's text come out as CR characters.
                for (char& c : text)
                    if (c == '\n') c = '\r';
                r.items.push_back(cell_value(*slot, std::move(text)));
            }
            data.items.emplace_back(std::move(r));
        }
        out.items.push_back(table_value("lattice", t.bbox, std::move(data)));
    }
    // The stream finder gets the page's characters and the ruled boxes, so it searches the text
    // outside the lattice tables.
    for (const auto& t : pt::find_stream_tables(chars, ruled)) {
        List data;
        for (const auto& row : t.rows) {
            List r;
            // Stream rows may also hold empty positions, and these become the same zero
            // placeholder.
            for (const auto& cell : row) r.items.push_back(cell ? cell_value(cell->box, cell->text) : placeholder());
            data.items.emplace_back(std::move(r));
        }
        out.items.push_back(table_value("stream", t.bbox, std::move(data)));
    }
    return out;
}

Value json_table_rows(const Value& table) {
    List rows;
    // Each level is checked in turn: the table must be a mapping with "data", data a list, each
    // row a list and each cell a mapping with "text"; otherwise invalid_argument or MissingKey is
    // thrown.
    for (const Value& row : as_list(member(as_dict(table, "a table"), "data"), "data").items) {
        List r;
        // The text Value is copied as it is, so a non-string text such as none survives here.
        for (const Value& cell : as_list(row, "a row").items) r.items.push_back(member(as_dict(cell, "a cell"), "text"));
        rows.items.emplace_back(std::move(r));
    }
    return Value(std::move(rows));
}

model::Records json_table_records(const List& tables, const model::Metadata& base, int64_t page_number) {
    model::Records out;
    for (const Value& tv : tables.items) {
        const Dict& t = as_dict(tv, "a table");
        // Coordinates are ordered left, right, bottom, top, each rounded as rounded() does; a
        // missing edge throws MissingKey before any rows are read.
        Value coordinates = Value::list({Value(rounded(t, "left")), Value(rounded(t, "right")),
                                         Value(rounded(t, "bottom")), Value(rounded(t, "top"))});
        // Only the key's presence is checked: a table lacking extraction_method throws MissingKey.
        member(t, "extraction_method");
        Value trimmed = trim_table_empty_cells(json_table_rows(tv));
        // A table whose rows all trim away gives no record.
        if (trimmed.as_list().items.empty()) continue;
        loader::Table rows;
        for (const Value& r : trimmed.as_list().items) {
            auto& row = rows.emplace_back();
            // Cells whose text is not a string become empty strings.
            for (const Value& c : r.as_list().items) row.push_back(c.is_str() ? c.as_str() : std::string());
        }
        model::Metadata meta = base;
        meta.reserve(base.size() + 3);
        meta.set(keys::id(keys::coordinates), std::move(coordinates));
        meta.set(keys::id(keys::page_number), Value(page_number));
        out.push_back(table_record(std::move(meta), rows));
    }
    return out;
}

model::Records load_tabula_tables(const std::string& path, const model::Metadata& base) {
    // Stream tables may stand on any page: every page is looked at.
    return table_page_records(path, 0, true, [&](const pt::TablePage& page) {
        // page.number counts from 0, while the records' page_number counts from 1.
        return json_table_records(read_page_tables(page), base, page.number + 1);
    });
}

}  // namespace orvant::loader::pdf
