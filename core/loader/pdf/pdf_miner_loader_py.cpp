#include "loader/pdf/pdf_miner_loader.h"
#include "python/convert.h"
#include "python/module.h"

namespace py = pybind11;

namespace {

using Load = void (*)(const std::string&, const orvant::Dict&, const orvant::loader::pdf::PageSink&);

// Each page's records become Python objects as soon as the core hands them over, and the core's
// copies go at once: the peak stays near the size of the returned list. The host's collector
// stays off until the list is complete (new records form no cycles).
py::object run_loader(py::handle source, py::handle base, Load load) {
    std::string path = orvant::pybind::to_utf8(source);
    orvant::Value meta = orvant::pybind::to_value(base);
    if (!meta.is_dict()) throw py::type_error("base metadata must be a dict");
    py::list out;
    orvant::pybind::CollectorPause pause;
    {
        py::gil_scoped_release release;
        load(path, meta.as_dict(), [&](orvant::List&& page) {
            orvant::List records = std::move(page);
            py::gil_scoped_acquire acquire;
            for (orvant::Value& r : records.items) {
                out.append(orvant::pybind::to_py(r));
                r = orvant::Value();
            }
        });
    }
    return out;
}

}  // namespace

ORVANT_BINDINGS(pdf_miner_loader, 30) {
    auto sub = orvant::pybind::submodule(m, "loader.pdf");
    sub.def("load_text_boxes", [](py::handle source, py::handle base) {
        return run_loader(source, base, &orvant::loader::pdf::load_text_boxes);
    }, "Element records of the PDF's text boxes; `base` holds the three base metadata fields.");
    sub.def("load_words", [](py::handle source, py::handle base) {
        return run_loader(source, base, &orvant::loader::pdf::load_words);
    }, "Element records of the PDF's words; `base` holds the three base metadata fields.");
}
