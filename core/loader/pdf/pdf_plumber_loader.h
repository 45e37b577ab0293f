// PDFPlumberLoader's core: one "table" element record per ruled table of a PDF that holds at
// least one non-blank cell. Table edges come from lines, curves and hairline rectangles only
// (rectangles of at least 1 by 1 point, such as filled cell backgrounds and frames, are left
// out). Cell texts have their line feeds turned into spaces; blank trailing cells and blank rows
// are trimmed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "loader/loader_utils.h"
#include "platform/pdf/page_model.h"
#include "platform/pdf/page_walk.h"
#include "platform/pdf_tables/ruled_tables.h"
#include "value/value.h"

namespace orvant::loader::pdf {

inline constexpr std::string_view plumber_loader_name = "PDF Plumber Loader";

using Grid = std::vector<std::vector<std::optional<std::string>>>;

// A grid as table rows: empty slots become "", line feeds spaces, then trimmed. Empty when no
// cell holds anything but white space.
loader::Table clean_grid(const Grid& grid);

// [left, right, bottom, top] of a box, rounded half to even.
Value box_coordinates(const pdf_tables::Box& box);

// A table element record: `meta` (base fields and the loader's keys) gets raw_table last; the
// text is the pipe table of the rows.
Value table_record(Dict meta, const loader::Table& rows);

// Base metadata plus coordinates, layout_width, layout_height and page_number of a table.
Dict table_metadata(const Dict& base, const pdf_tables::Box& bbox, const orvant::pdf::Page& page);

// The records page_records(page) -> List gives for every page of the file `path` (or only for
// `pages`, ascending page indexes), pages in order. Pages are read on the page pool, each thread
// reusing one Page; pages that cannot be read are skipped as the page walk skips them.
template <class F>
List walk_page_records(const std::string& path, F&& page_records, const std::vector<int>* pages = nullptr) {
    List out;
    orvant::pdf::walk_pages_in_order<orvant::pdf::Page>(
        path,
        [&](const orvant::pdf::Document& doc, int i, orvant::pdf::Page& page) {
            doc.read_page(i, page);
            return page_records(static_cast<const orvant::pdf::Page&>(page));
        },
        [&](int, List&& records) {
            for (Value& r : records.items) out.items.push_back(std::move(r));
        },
        pages);
    return out;
}

// The table records of one page, in table order.
void ruled_table_records(const orvant::pdf::Page& page, const Dict& base, List& out);

// The table records of every page of the file `path`.
List load_ruled_tables(const std::string& path, const Dict& base);

}  // namespace orvant::loader::pdf
