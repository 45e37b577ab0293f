// PythonDOCXTableLoader's matching: the table elements of an earlier load take the text and
// metadata of the table, among this file's tables of two or more columns, that holds the same
// non-blank cell texts (each at least as often), first come first served.
#pragma once

#include <string>
#include <unordered_map>

#include "model/record.h"
#include "value/value.h"

namespace orvant::loader::docx {

// Cell text (trimmed) -> number of cells holding it; blank cells are not counted. A cell that is
// not text throws std::invalid_argument.
using ContentCount = std::unordered_map<std::string, int64_t>;
ContentCount table_content_count(const Value& raw_table);

// Same distinct texts, and the candidate holds each at least as often as the table.
bool is_table_match(const ContentCount& table, const ContentCount& merged_table);

// Positions of the candidates among records: tables whose first raw_table row has two or more
// cells.
std::vector<size_t> table_candidates(const model::Records& records);

// Position in `candidates` of the first record that matches `table`, or -1.
int64_t find_matching_table(const model::Record& table, const model::Records& candidates);

// The earlier records with each table replaced (text, and a copy of the metadata, which no longer
// stands for any caller's record) by its match among the candidates of `inner_records`; each
// candidate serves at most one table.
model::Records replace_tables(model::Records earlier_records, const model::Records& inner_records);

}  // namespace orvant::loader::docx
