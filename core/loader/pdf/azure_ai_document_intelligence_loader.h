// The document-analysis loader's core: paragraph and table element records from a layout
// analysis result (the service's camel-case member names), and their merge by page and box.
//
// Members read: "paragraphs" and "tables" of the result (absent: none); of a paragraph "content",
// "role" (absent: none) and "boundingRegions"; of the first region "pageNumber" and "polygon"; of
// a table "rowCount", "columnCount", "cells", "boundingRegions" and "caption" (absent: {}) with
// its "content" (absent: none); of a cell "rowIndex", "columnIndex", "rowSpan" and "columnSpan"
// (absent: 1) and "content" (read only when the cell covers a slot).
// Failures: a missing member throws MissingMember naming it; an empty region list, a polygon of
// fewer than eight values, a negative cell index or a cell reaching past the grid throws
// BadIndex; a member of the wrong kind throws BadKind; a grid larger than kMaxGridCells, or grids
// larger than kMaxTotalGridCells together, cells writing more than kMaxSlotWrites slots, a table
// whose padded pipe text would pass kMaxTableTextBytes, or tables passing kMaxPipeTextBytes of it
// together, throw GridTooLarge.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "model/record.h"
#include "value/value.h"

namespace orvant::loader::pdf {

inline constexpr std::string_view document_intelligence_loader_name = "Azure AI Document Intelligence Loader";
inline constexpr double inch_to_point = 72;
// Largest table grid (rows times columns) built for one table, and for all tables of one
// analysis result together: the counts come from the service, a few bytes can ask for millions.
inline constexpr int64_t kMaxGridCells = 1'000'000;
inline constexpr int64_t kMaxTotalGridCells = 5'000'000;
// Most grid slots that the cells of one result may write, overlaps counted each time (spanning
// cells laid over one another would otherwise cost rows times columns each).
inline constexpr int64_t kMaxSlotWrites = 20'000'000;
// Most bytes of text that spanned cells repeat beyond their first slot, over all tables of one
// result (past it a spanned cell's text stands once, with a warning), and most bytes of one table's
// padded pipe text; most bytes of all tables' pipe text together (past either the result is
// refused).
inline constexpr size_t kMaxTableTextBytes = size_t(64) << 20;
inline constexpr size_t kMaxPipeTextBytes = size_t(256) << 20;
// The logger the table warnings go to when the caller names none (the loader's own).
inline constexpr std::string_view document_intelligence_logger = "AzureAIDocumentIntelligenceLoader";

struct MissingMember : std::out_of_range {
    using std::out_of_range::out_of_range;
};
struct BadIndex : std::out_of_range {
    using std::out_of_range::out_of_range;
};
// Grids or their pipe text past the bounds above (the host's ValueError).
struct GridTooLarge : std::length_error {
    using std::length_error::length_error;
};
struct BadKind : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// Polygon in inches (x1, y1, ..., x4, y4) -> [left, right, bottom, top] in points, each rounded
// half to even.
Value polygon_to_coordinates(const Value& polygon);

// One "uncategorized" record per paragraph, in order; `base` holds the three declared fields.
model::Records layout_paragraphs(const Value& result, const model::Metadata& base);
// One "table" record per table, in order: the pipe table text of the grid, its box, regions,
// grid and caption. A table whose spanned cells would take the result's repeated text past
// kMaxTableTextBytes is warned about under `logger`.
model::Records layout_tables(const Value& result, const model::Metadata& base,
                             std::string_view logger = document_intelligence_logger);

// The loader's info messages: the paragraph, table and merged element counts.
std::string paragraphs_message(size_t count);
std::string tables_message(size_t count);
std::string combined_message(size_t count);

// The whole building: paragraphs, tables and the merge, with the loader's info messages logged
// under `logger`.
model::Records layout_elements(const Value& result, const model::Metadata& base, const Value& threshold,
                               std::string_view logger);

}  // namespace orvant::loader::pdf
