/*
 * Registers the text-inject loader and its two helpers in loader.pdf. The loader reads the
 * threshold and base metadata while the GIL is held, and releases the GIL only for the load
 * itself.
 */
#include <pybind11/stl.h>

#include "loader/pdf/pdf_loader_utils_py.h"
#include "loader/pdf/text_inject_pdf_plumber_loader.h"
#include "python/convert.h"
#include "python/gil.h"
#include "python/module.h"
#include "utils/reading_context.h"

namespace py = pybind11;

ORVANT_BINDINGS(text_inject_pdf_plumber_loader, 30) {
    auto sub = orvant::pybind::submodule(m, "loader.pdf");
    sub.def("load_injected_tables", [](py::handle source, py::handle base, py::handle font_size_threshold) {
        std::string path = orvant::pybind::to_utf8(source);
        // A threshold that is neither none nor a number throws NotANumber here, before the file is
        // opened.
        const std::optional<double> threshold =
            orvant::loader::pdf::font_size_threshold(orvant::pybind::to_value(font_size_threshold));
        const orvant::model::Metadata meta = orvant::loader::pdf::pybind::base_metadata(base);
        orvant::model::Records records;
        {
            orvant::pybind::ReleasedGil release;
            orvant::ReadingScope reading("'" + path + "'");
            records = orvant::loader::pdf::load_injected_tables(path, meta, threshold);
        }
        return orvant::loader::pdf::pybind::table_records(std::move(records));
    }, "The table records (TableRecords) of the PDF's ruled tables filled with its words.");
    // Bound directly; the pybind11 STL include lets host sequences convert to std::vector<double>
    // for these helpers.
    sub.def("paragraph_font_size", &orvant::loader::pdf::paragraph_font_size,
            "The most frequent size, the first seen among equal counts; 0 for none.");
    sub.def("box_inside", &orvant::loader::pdf::box_inside,
            "Whether coordinate box `inner` lies wholly inside `outer` (borders count as inside).");
}
