#include <pybind11/stl.h>

#include "loader/pdf/text_inject_pdf_plumber_loader.h"
#include "python/convert.h"
#include "python/module.h"
#include "utils/reading_context.h"

namespace py = pybind11;

ORVANT_BINDINGS(text_inject_pdf_plumber_loader, 30) {
    auto sub = orvant::pybind::submodule(m, "loader.pdf");
    sub.def("load_injected_tables", [](py::handle source, py::handle base, std::optional<double> threshold) {
        std::string path = orvant::pybind::to_utf8(source);
        orvant::Value meta = orvant::pybind::to_value(base);
        if (!meta.is_dict()) throw py::type_error("base metadata must be a dict");
        orvant::List records;
        {
            py::gil_scoped_release release;
            orvant::ReadingScope reading("'" + path + "'");
            records = orvant::loader::pdf::load_injected_tables(path, meta.as_dict(), threshold);
        }
        return orvant::pybind::to_py(orvant::Value(std::move(records)));
    }, "Table element records of the PDF's ruled tables filled with its words.");
    sub.def("paragraph_font_size", &orvant::loader::pdf::paragraph_font_size,
            "The most frequent size, the first seen among equal counts; 0 for none.");
    sub.def("box_inside", &orvant::loader::pdf::box_inside,
            "Whether coordinate box `inner` lies wholly inside `outer` (borders count as inside).");
}
