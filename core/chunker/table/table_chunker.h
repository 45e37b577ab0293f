// The table chunker: renders one table element from its rows and captions as markdown, CSV or
// HTML; a table longer than the chunk size is cut row-wise into pieces that each repeat the upper
// caption and the header and end with the lower caption. Every piece carries ids derived from a
// digest of the table.
#pragma once

#include <string>

#include "chunker/chunk_record.h"
#include "chunker/structured_element/structured_element_chunker.h"

namespace orvant::chunker {

inline constexpr std::string_view kMarkdown = "markdown";
inline constexpr std::string_view kCsv = "csv";
inline constexpr std::string_view kHtml = "html";

// The settings as the chunker's attributes hold them.
struct TableChunkerSettings {
    Value chunk_size = Value(4000);
    Value chunk_overlap = Value(0);
    Value table_format = Value(kMarkdown);
    TextSplitting splitter;  // the row splitter
};

// "Unsupported table format: <value>" unless the format is one of the three.
void check_table_format(const Value& table_format);

// Chunks a list that must hold exactly one table record.
Records chunk_table(const TableChunkerSettings& settings, Records elements, bool need_index);

// Replaces the table's text by its rendering: row 0 as the header when `header_row`, else every
// row as data under integer labels; the captions above and below.
void render_table(const Value& table_format, Record& table, bool header_row, bool need_index);

}  // namespace orvant::chunker
