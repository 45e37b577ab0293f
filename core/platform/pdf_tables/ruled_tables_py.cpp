/*
 * Exposes time_ruled_tables to Python for benchmarks: it opens a PDF, reads each page into one
 * reused Page, finds ruled tables with rectangles of at least 1 by 1 point left out, and extracts
 * each table's text, timing page reading apart from finding plus extraction.
 */
#include <chrono>

#include "platform/pdf/page_model.h"
#include "platform/pdf_tables/ruled_tables.h"
#include "python/convert.h"
#include "python/gil.h"
#include "python/module.h"

namespace py = pybind11;

ORVANT_BINDINGS(pdf_tables, 20) {
    auto sub = orvant::pybind::submodule(m, "platform.pdf_tables");
    sub.def("time_ruled_tables", [](const std::string& path) {
        using clock = std::chrono::steady_clock;
        double reading = 0, finding = 0;
        size_t tables = 0;
        {
            // The GIL is released only inside this block; the tuple is built after it, once the
            // GIL is held again.
            orvant::pybind::ReleasedGil release;
            orvant::pdf::Document doc(path);
            orvant::pdf::Page page;
            orvant::pdf_tables::Settings s;
            s.reject_2d_rects = true;
            for (int i = 0, n = doc.page_count(); i < n; ++i) {
                auto t0 = clock::now();
                doc.read_page(i, page);
                auto t1 = clock::now();
                auto found = orvant::pdf_tables::find_tables(page, s);
                auto chars = orvant::pdf_tables::page_chars(page);
                // The extracted text is discarded; only its cost is measured.
                for (const auto& t : found) orvant::pdf_tables::extract_table(t, chars, s);
                tables += found.size();
                auto t2 = clock::now();
                reading += std::chrono::duration<double>(t1 - t0).count();
                finding += std::chrono::duration<double>(t2 - t1).count();
            }
        }
        return py::make_tuple(reading, finding, tables);
    }, "(seconds reading pages, seconds finding and reading ruled tables, tables found) for a PDF; "
       "for benchmarks.");
}
