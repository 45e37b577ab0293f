#include "loader/pdf/pdf_loader_utils_py.h"
#include "loader/pdf/pdf_miner_loader.h"
#include "model/record_convert_py.h"
#include "python/convert.h"
#include "python/gil.h"
#include "python/module.h"

namespace py = pybind11;

namespace {

using Load = void (*)(const std::string&, const orvant::model::Metadata&, const orvant::loader::pdf::PageSink&);

// Each page's records become Python objects as soon as the core hands them over, and the core's
// copies go at once: the peak stays near the size of the returned list. The host's collector is
// off while a run of records is made (new records form no cycles), and on while the pages are
// read, for the other threads.
py::object run_loader(py::handle source, py::handle base, Load load) {
    std::string path = orvant::pybind::to_utf8(source);
    const orvant::model::Metadata fields = orvant::loader::pdf::pybind::base_metadata(base);
    py::list out;
    {
        orvant::pybind::ReleasedGil release;
        load(path, fields, [&](orvant::model::Records&& page) {
            orvant::model::Records records = std::move(page);
            orvant::pybind::HeldGil gil;
            orvant::pybind::CollectorPause pause;
            py::list run = orvant::model::pybind::records_to_py(std::move(records));
            const Py_ssize_t at = PyList_GET_SIZE(out.ptr());
            if (PyList_SetSlice(out.ptr(), at, at, run.ptr()) < 0) throw py::error_already_set();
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
