/*
 * Tests polygon rounding, grid filling by spans, the refusal of cells outside the grid, and that
 * the merge keeps tables with no text in page and position order.
 */
#include "loader/pdf/azure_ai_document_intelligence_loader.h"
#include "loader/pdf/pdf_loader_utils.h"

#include <gtest/gtest.h>

#include "utils/json.h"

using namespace orvant;
using namespace orvant::loader::pdf;

namespace {

// Base metadata holding the three fields that located_metadata copies into each record.
const model::Metadata kBase = model::declared_metadata("a.pdf", "pdf", "2026-01-01 00:00:00");

Value parse(const char* text) { return json::loads(text); }

// Wraps one table's JSON into a result and returns the "raw_table" grid of its single record.
Value grid_of(const char* table_json) {
    Value result = parse((std::string("{\"tables\": [") + table_json + "]}").c_str());
    model::Records tables = layout_tables(result, kBase);
    return tables.at(0).metadata.at("raw_table");
}

// Table records show as "T", so the merged order can be compared as a plain list.
std::vector<std::string> texts(const model::Records& records) {
    std::vector<std::string> out;
    for (const model::Record& r : records)
        out.push_back(r.is("table") ? "T" : r.text);
    return out;
}

}  // namespace

TEST(LayoutElements, PolygonRoundsHalvesToEven) {
    EXPECT_EQ(polygon_to_coordinates(parse("[1, 1, 2, 1, 2, 1.5, 1, 1.5]")), parse("[72, 144, 108, 72]"));
    // 0.0625 × 72 = 4.5 rounds to 4, and 0.1875 × 72 = 13.5 rounds to 14: each half goes to its
    // even neighbour.
    EXPECT_EQ(polygon_to_coordinates(parse("[0.0625, 0.0625, 0.0625, 0.0625, 0.1875, 0.1875, 0.1875, 0.1875]")),
              parse("[4, 14, 14, 4]"));
    EXPECT_THROW(polygon_to_coordinates(parse("[1, 2, 3]")), BadIndex);
    EXPECT_THROW(polygon_to_coordinates(parse("{}")), BadKind);
}

TEST(LayoutElements, GridFilledBySpans) {
    // "a" spans rows 0 and 1 of column 0 and is copied into both slots. "b" fills slot (1, 1), and
    // slot (0, 1) stays "".
    EXPECT_EQ(grid_of(R"({"rowCount": 2, "columnCount": 2, "boundingRegions": [{"pageNumber": 1,
        "polygon": [0,0,1,0,1,1,0,1]}], "cells": [{"rowIndex": 0, "columnIndex": 0, "rowSpan": 2, "content": "a"},
        {"rowIndex": 1, "columnIndex": 1, "content": "b"}]})"),
              parse(R"([["a", ""], ["a", "b"]])"));
    // a negative count is an empty grid, as a repeated list would be
    EXPECT_EQ(grid_of(R"({"rowCount": -2, "columnCount": 2, "cells": [], "boundingRegions": [{"pageNumber": 1,
        "polygon": [0,0,1,0,1,1,0,1]}]})"),
              parse("[]"));
}

TEST(LayoutElements, CellsOutsideTheGridAreRefused) {
    // The cases are a negative row; a negative column with span 0; a span past the width; and an
    // index and span near int64's maximum, whose sum would overflow.
    const char* cases[] = {
        R"({"rowIndex": -1, "columnIndex": 0, "content": "x"})",
        R"({"rowIndex": 0, "columnIndex": -1, "rowSpan": 0})",
        R"({"rowIndex": 0, "columnIndex": 1, "columnSpan": 9223372036854775807, "content": "x"})",
        R"({"rowIndex": 9223372036854775807, "columnIndex": 0, "rowSpan": 9223372036854775807, "content": "x"})",
    };
    for (const char* cell : cases) {
        std::string table = std::string(R"({"rowCount": 2, "columnCount": 2, "boundingRegions": [{"pageNumber": 1,
            "polygon": [0,0,1,0,1,1,0,1]}], "cells": [)") + cell + "]}";
        EXPECT_THROW(grid_of(table.c_str()), BadIndex) << cell;
    }
}

TEST(LayoutElements, MergeKeepsTablesThatCoverNothing) {
    // On page 1, the paragraph "in" (y 1 to 1.2) lies inside the first table's box (y 0.5 to 2)
    // and drops out of the merge. The second table (y 6 to 7) covers no paragraph, yet it still
    // stands between "below" and page 2's "next".
    Value result = parse(R"({"paragraphs": [
        {"content": "above", "boundingRegions": [{"pageNumber": 1, "polygon": [1,0.1,2,0.1,2,0.2,1,0.2]}]},
        {"content": "in", "boundingRegions": [{"pageNumber": 1, "polygon": [1,1,2,1,2,1.2,1,1.2]}]},
        {"content": "below", "boundingRegions": [{"pageNumber": 1, "polygon": [1,5,2,5,2,5.2,1,5.2]}]},
        {"content": "next", "boundingRegions": [{"pageNumber": 2, "polygon": [1,0.1,2,0.1,2,0.2,1,0.2]}]}],
      "tables": [
        {"rowCount": 0, "columnCount": 0, "cells": [], "boundingRegions": [{"pageNumber": 1, "polygon": [0,0.5,4,0.5,4,2,0,2]}]},
        {"rowCount": 0, "columnCount": 0, "cells": [], "boundingRegions": [{"pageNumber": 1, "polygon": [0,6,4,6,4,7,0,7]}]}]})");
    model::Records merged =
        merge_records_by_coordinates(layout_tables(result, kBase), layout_paragraphs(result, kBase), Value(1), false);
    EXPECT_EQ(texts(merged), (std::vector<std::string>{"above", "T", "below", "T", "next"}));
}
