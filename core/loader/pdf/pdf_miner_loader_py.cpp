#include "loader/pdf/pdf_miner_loader.h"
#include "python/convert.h"
#include "python/module.h"

namespace py = pybind11;

namespace {

template <class F>
py::object run_loader(py::handle source, py::handle base, F&& load) {
    std::string path = orvant::pybind::to_utf8(source);
    orvant::Value meta = orvant::pybind::to_value(base);
    if (!meta.is_dict()) throw py::type_error("base metadata must be a dict");
    orvant::List records;
    {
        py::gil_scoped_release release;
        records = load(path, meta.as_dict());
    }
    return orvant::pybind::to_py(orvant::Value(std::move(records)));
}

}  // namespace

ORVANT_BINDINGS(pdf_miner_loader, 30) {
    auto sub = orvant::pybind::submodule(m, "loader.pdf");
    sub.def("load_text_boxes", [](py::handle source, py::handle base) {
        return run_loader(source, base, orvant::loader::pdf::load_text_boxes);
    }, "Element records of the PDF's text boxes; `base` holds the three base metadata fields.");
    sub.def("load_words", [](py::handle source, py::handle base) {
        return run_loader(source, base, orvant::loader::pdf::load_words);
    }, "Element records of the PDF's words; `base` holds the three base metadata fields.");
}
