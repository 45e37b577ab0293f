// The page model's Python face. Its errors (the OSError of a file that cannot be read, the
// PDFError family) are mapped in python/errors_py.cpp.
#include "platform/pdf/page_model.h"
#include "python/module.h"

namespace py = pybind11;

ORVANT_BINDINGS(pdf_page_model, 20) {
    auto sub = orvant::pybind::submodule(m, "platform.pdf");
    sub.def("page_count", [](const std::string& path) {
        py::gil_scoped_release release;
        return orvant::pdf::Document(path).page_count();
    }, "Number of pages of the PDF file at `path`.");
}
