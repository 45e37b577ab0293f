// Stream-table finder: tables without rules, found from the alignment of text.
//
// Characters become words (split at white space and at gaps wider than the x tolerance), words on
// one line (tops within the y tolerance) become segments (split where the gap between two words is
// wider than the line's text height), and a run of at least two consecutive lines of two or more
// segments each, close together, is a table candidate. Its columns are the union of the x-ranges
// of its segments (overlapping ranges merged); a segment goes to the column its range lies in, and
// a column without a segment in a row is an empty slot. A candidate is kept when it has at least
// two columns and its cells are short (the median segment holds at most three words): flowing text
// set in columns makes long segments and is left alone.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/pdf_tables/ruled_tables.h"

namespace orvant::pdf_tables {

struct Word {
    std::string text;
    Box box;
};

struct StreamCell {
    Box box;
    std::string text;
};

struct StreamTable {
    Box bbox;
    std::vector<std::vector<std::optional<StreamCell>>> rows;  // empty slot: no text at that position
};

// Words of the given characters, line by line (lines top to bottom, words left to right).
std::vector<std::vector<Word>> word_lines(const std::vector<TextChar>& chars, double x_tolerance = 3,
                                          double y_tolerance = 3);

// Stream tables of the characters, top to bottom. Only upright characters count (rotated text
// would stand in one-letter lines); characters whose centre lies inside one of `exclude` (ruled
// tables already found) are left out.
std::vector<StreamTable> find_stream_tables(const std::vector<TextChar>& chars, const std::vector<Box>& exclude = {},
                                            double x_tolerance = 3, double y_tolerance = 3);

}  // namespace orvant::pdf_tables
