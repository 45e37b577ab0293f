// Ruled-table finder: tables whose rows and columns are drawn with lines.
//
// Works on the page model's vector paths and characters, measured from the top-left corner of
// the page's media box, y downward (the frame of the text loaders' coordinates; the same as page
// space unless the crop box is smaller than the media box). The steps, each usable on its own:
//   1. edges: every line, every side of a rectangle and every axis-aligned piece of a curve
//      becomes a horizontal or vertical edge; pieces shorter than 1 point are left out;
//   2. merge: edges within the snap tolerance of each other (x for vertical, y for horizontal
//      edges) move to their mean position, then collinear edges whose gap is within the join
//      tolerance are joined; edges shorter than the minimum length are dropped;
//   3. intersections: a vertical and a horizontal edge that meet within the intersection
//      tolerance give a point at (vertical x, horizontal y);
//   4. cells: for each point (sorted by x, then y), the smallest rectangle whose four corners are
//      points joined pairwise by a common edge;
//   5. tables: cells sharing a corner, transitively; tables of a single cell are dropped; tables
//      ordered by their top-most, then left-most corner;
//   6. grid: rows by cell top, columns by cell left; a grid position without a cell of its own
//      (inside a spanning cell) is empty;
//   7. text: the characters whose centre lies in a cell, grouped into lines by top edge and into
//      words by gaps and white space; words joined by one space, lines by a line feed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/pdf/page_model.h"

namespace orvant::pdf_tables {

struct Box {
    double x0 = 0, top = 0, x1 = 0, bottom = 0;
    bool operator==(const Box& o) const = default;
};

struct Edge {
    bool vertical = false;
    double x0 = 0, top = 0, x1 = 0, bottom = 0;
    double length() const { return vertical ? bottom - top : x1 - x0; }
};

struct Settings {
    double snap_x = 3, snap_y = 3;
    double join_x = 3, join_y = 3;
    double edge_min_length = 3;
    double intersection_x = 3, intersection_y = 3;
    double text_x = 3, text_y = 3;
    // Leave out rectangles at least 1 point wide and 1 point high (frames, filled backgrounds):
    // only lines, curves and hairline rectangles then give edges.
    bool reject_2d_rects = false;
    // Rule crossings read per page: past it the page gives no ruled table (and a warning), so a
    // page of rules drawn to be costly stays cheap. The work of the later steps is bounded in
    // proportion.
    size_t max_crossings = 20000;
};

struct Table {
    Box bbox;
    std::vector<Box> cells;                       // in the order they were found
    std::vector<std::vector<std::optional<Box>>> grid;  // rows of slots; empty inside spanning cells
};

struct TextChar {
    std::string text;
    double x0 = 0, top = 0, x1 = 0, bottom = 0;
    bool upright = true;  // the glyph runs left to right, unrotated
};

// What the table finders need of one page, kept apart from the page (for a cache of the pages
// read): its number and size, its edges (every one, and those left when rectangles of at least 1
// by 1 point are left out) and its characters.
struct TablePage {
    int number = 0;           // 0-based
    double width = 0, height = 0;  // the page box the text loaders measure (rotated media box)
    std::vector<Edge> edges, strict_edges;
    std::vector<TextChar> chars;
    size_t bytes() const;     // the memory it holds, about
};

// Which finders may find a ruled table on a page (or read more crossings than they allow, and
// so have a warning to give): bits of the table page summary.
enum TableCandidates : uint8_t { kStrictCandidate = 1, kAnyCandidate = 2 };

// Step 1 over a page's paths (in the media-box frame).
std::vector<Edge> page_edges(const orvant::pdf::Page& page, bool reject_2d_rects);
// Step 2.
std::vector<Edge> merge_edges(std::vector<Edge> edges, const Settings& s);
// Steps 3 to 6 over merged edges. Past the bound on crossings (or on the work it allows) no table
// is given and *over_limit is set.
std::vector<Table> tables_from_edges(const std::vector<Edge>& edges, const Settings& s, bool* over_limit = nullptr);
// Steps 1 to 6.
std::vector<Table> find_tables(const orvant::pdf::Page& page, const Settings& s = {});
std::vector<Table> find_tables(const TablePage& page, const Settings& s = {});

// The table page of a page (its characters only when `with_chars`).
TablePage table_page(const orvant::pdf::Page& page, bool with_chars = true);
// The finders that may find a table on the page, quietly: TableCandidates bits.
uint8_t table_candidates(const TablePage& page);

// The characters of a page as the text step reads them (pdfminer-style boxes, media-box frame).
std::vector<TextChar> page_chars(const orvant::pdf::Page& page);
// Step 7 for one set of characters.
std::string chars_text(std::vector<const TextChar*> chars, double x_tolerance, double y_tolerance);
// Text of one box: the characters whose centre lies inside it (left and top edges included).
std::string box_text(const Box& box, const std::vector<TextChar>& chars, const Settings& s = {});
// The grid with every cell's text; an empty slot stays empty.
std::vector<std::vector<std::optional<std::string>>> extract_table(const Table& t, const std::vector<TextChar>& chars,
                                                                   const Settings& s = {});

}  // namespace orvant::pdf_tables
