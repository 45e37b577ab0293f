// PDFPlumberLoader's core: one "table" element record per ruled table of a PDF that holds at
// least one non-blank cell. Table edges come from lines, curves and hairline rectangles only
// (rectangles of at least 1 by 1 point, such as filled cell backgrounds and frames, are left
// out). Cell texts have their line feeds turned into spaces; blank trailing cells and blank rows
// are trimmed.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "loader/loader_utils.h"
#include "model/record.h"
#include "platform/pdf/page_model.h"
#include "platform/pdf/page_walk.h"
#include "platform/pdf_tables/ruled_tables.h"
#include "platform/pdf_tables/table_page_cache.h"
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
model::Record table_record(model::Metadata meta, const loader::Table& rows);

// Base metadata plus coordinates, layout_width, layout_height and page_number of a table.
model::Metadata table_metadata(const model::Metadata& base, const pdf_tables::Box& bbox,
                               const pdf_tables::TablePage& page);

// The records page_records(page) -> model::Records gives for every page of the file `path` (or only for
// `pages`, ascending page indexes), by page. Pages are read on the page pool, each thread reusing
// one Page; pages that cannot be read are skipped as the page walk skips them.
template <class F>
void walk_page_records(const std::string& path, F&& page_records, std::map<int, model::Records>& done,
                       const std::vector<int>* pages = nullptr) {
    orvant::pdf::walk_pages_in_order<orvant::pdf::Page>(
        path,
        [&](const orvant::pdf::Document& doc, int i, orvant::pdf::Page& page) {
            doc.read_page(i, page, {.links = false});
            return page_records(static_cast<const orvant::pdf::Page&>(page));
        },
        [&](int i, model::Records&& records) { done.emplace(i, std::move(records)); }, pages);
}

// The records page_records(table_page) -> model::Records gives for the pages of the file `path`, pages in
// order. When the text loaders have just read the file, its table pages come from the table page
// cache: pages where no finder of `needed` (TableCandidates bits; 0 for every page) may find a
// table are left out, and only the candidate pages the cache could not keep are read again.
// Otherwise every page is read on the page pool. `with_chars`: page_records reads the characters
// (they are only taken from pages where a finder of `needed` may find a table).
template <class F>
model::Records table_page_records(const std::string& path, uint8_t needed, bool with_chars, F&& page_records) {
    namespace pt = orvant::pdf_tables;
    auto from_page = [&](const orvant::pdf::Page& page) {
        pt::TablePage t = pt::table_page(page, false);
        if (needed && !(pt::table_candidates(t) & needed)) return model::Records{};
        if (with_chars) t.chars = pt::page_chars(page);
        return page_records(static_cast<const pt::TablePage&>(t));
    };
    std::map<int, model::Records> done;
    std::shared_ptr<const pt::TablePages> cached = pt::cached_table_pages(path);
    if (!cached) {
        walk_page_records(path, from_page, done);
    } else {
        std::vector<int> again;
        orvant::pdf::SkippedPages skipped(path);
        for (size_t i = 0; i < cached->flags.size(); ++i) {
            const uint8_t f = cached->flags[i];
            const pt::TablePage* t = (f & pt::kUnreadPage) ? nullptr : cached->find(int(i));
            if (!(f & pt::kUnreadPage) && needed && !(f & needed)) continue;
            if (!t) {
                again.push_back(int(i));
                continue;
            }
            try {
                done.emplace(int(i), orvant::pdf::with_page_values(int(i), [&] { return page_records(*t); }));
            } catch (const orvant::pdf::PageError& e) {
                skipped.add(e);
            }
        }
        if (!again.empty()) walk_page_records(path, from_page, done, &again);
    }
    model::Records out;
    for (auto& [i, records] : done)
        for (model::Record& r : records) out.push_back(std::move(r));
    return out;
}

// The table records of one page, in table order.
void ruled_table_records(const pdf_tables::TablePage& page, const model::Metadata& base, model::Records& out);

// The table records of every page of the file `path`.
model::Records load_ruled_tables(const std::string& path, const model::Metadata& base);

}  // namespace orvant::loader::pdf
