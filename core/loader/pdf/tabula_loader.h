// TabulaLoader's core: the tables of every page in the JSON shape of a per-page table extractor
// ("lattice" tables where rules form a grid, "stream" tables found from text alignment in the
// rest of the page), and the table element records made from them.
//
// JSON table: a Dict with "extraction_method", "top", "left", "width", "height", "right",
// "bottom" and "data", rows of cells, each cell a Dict with "top", "left", "width", "height" and
// "text". An empty grid position is a placeholder cell: zero geometry and empty text. Placeholders
// stay in their places as empty strings (removing them would move later cells under the wrong
// column).
#pragma once

#include <stdexcept>
#include <string>

#include "model/record.h"
#include "platform/pdf_tables/ruled_tables.h"
#include "value/value.h"

namespace orvant::loader::pdf {

inline constexpr std::string_view tabula_loader_name = "Tabula Loader";

// The JSON tables of one page: lattice tables first (in reading order), then stream tables.
List read_page_tables(const orvant::pdf_tables::TablePage& page);

// A key that a JSON table or cell lacks; what() is the key (a key error at the Python boundary).
struct MissingKey : std::out_of_range {
    using std::out_of_range::out_of_range;
};

// The rows of one JSON table: each cell's "text" as it is. Throws MissingKey.
Value json_table_rows(const Value& table);

// The table element records of one page's JSON tables: tables without a non-blank cell give
// none. Throws MissingKey.
model::Records json_table_records(const List& tables, const model::Metadata& base, int64_t page_number);

// The table element records of every page of the file `path`.
model::Records load_tabula_tables(const std::string& path, const model::Metadata& base);

}  // namespace orvant::loader::pdf
