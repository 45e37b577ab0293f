/*
 * Exposes the ruled-table loader and the grid cleaner to Python in the loader.pdf submodule.
 */
#include <pybind11/stl.h>

#include "loader/pdf/pdf_loader_utils_py.h"
#include "loader/pdf/pdf_plumber_loader.h"
#include "python/convert.h"
#include "python/gil.h"
#include "python/module.h"
#include "utils/reading_context.h"

namespace py = pybind11;

ORVANT_BINDINGS(pdf_plumber_loader, 30) {
    auto sub = orvant::pybind::submodule(m, "loader.pdf");
    sub.def("load_ruled_tables", [](py::handle source, py::handle base) {
        std::string path = orvant::pybind::to_utf8(source);
        const orvant::model::Metadata meta = orvant::loader::pdf::pybind::base_metadata(base);
        orvant::model::Records records;
        {
            // The GIL is released only around the native load; the base metadata is converted
            // before it, and the records go back to Python after it, while the GIL is held.
            orvant::pybind::ReleasedGil release;
            // The scope is built from the path in single quotes and lasts only while the tables
            // load.
            orvant::ReadingScope reading("'" + path + "'");
            records = orvant::loader::pdf::load_ruled_tables(path, meta);
        }
        return orvant::loader::pdf::pybind::table_records(std::move(records));
    }, "The table records (TableRecords) of the PDF's ruled tables; `base` holds the three base metadata fields.");
    sub.def("clean_table_grid", [](py::handle grid) {
        orvant::loader::pdf::Grid g;
        for (auto row : grid) {
            auto& r = g.emplace_back();
            for (auto cell : row) {
                // None becomes an empty slot, which clean_grid turns into ""; any other cell must
                // convert to UTF-8 text.
                if (cell.is_none()) r.emplace_back(std::nullopt);
                else r.emplace_back(orvant::pybind::to_utf8(cell));
            }
        }
        return orvant::loader::pdf::clean_grid(g);
    }, "A grid of cell texts (none for empty slots) as trimmed table rows, line feeds as spaces.");
}
