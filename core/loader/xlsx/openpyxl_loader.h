// The XLSX workbook loader: one table per sheet, in workbook order, each with its cell strings
// (merged cells repeating their range's top-left value) and the pipe table text of those rows.
#pragma once

#include <string>
#include <vector>

#include "platform/xlsx_reader/xlsx_reader.h"

namespace orvant::loader::xlsx {

using Row = std::vector<std::string>;

struct SheetTable {
    std::string sheet_name;
    std::vector<Row> rows;  // raw_table: one list of cell strings per row the sheet yields
    std::string text;       // the rows as a data frame's Markdown (column and row numbers from 0)
};

// Cell strings of one sheet: every row of its grid, an absent value as "".
std::vector<Row> sheet_rows(const orvant::xlsx::Sheet& sheet);

// Every sheet of the workbook at `path` (the text left empty unless `with_text`). Throws orvant::xlsx::XlsxError for input that
// is not a readable workbook, utils::FileError for a file that cannot be opened.
std::vector<SheetTable> read_workbook_tables(const std::string& path, bool with_text = true,
                                             const orvant::xlsx::Limits& limits = {});

}  // namespace orvant::loader::xlsx
