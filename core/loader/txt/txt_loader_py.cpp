#include "loader/txt/txt_loader.h"
#include "model/record_convert_py.h"
#include "python/convert.h"
#include "python/module.h"
#include "utils/reading_context.h"

namespace py = pybind11;

ORVANT_BINDINGS(txt_loader, 30) {
    auto sub = orvant::pybind::submodule(m, "loader.txt");
    // The records of the text file `source`, each with its own copy of `metadata`.
    sub.def("load", [](py::handle source, py::dict metadata) {
        std::string path = orvant::pybind::to_utf8(source);
        const orvant::model::Metadata given = orvant::model::Metadata::from_dict(orvant::pybind::to_value(metadata).as_dict());
        orvant::loader::txt::TextLines lines;
        {
            py::gil_scoped_release release;
            orvant::ReadingScope reading("'" + path + "'");
            lines = orvant::loader::txt::read_text_lines(path);
        }
        // The records cross a batch at a time, so a large file's lines pass through a few reused
        // blocks of core memory on their way to the host.
        constexpr size_t batch = 1024;
        py::list out(lines.size());
        orvant::model::Records records;
        for (size_t from = 0; from < lines.size(); from += batch) {
            const size_t to = std::min(lines.size(), from + batch);
            orvant::loader::txt::line_records(lines, from, to, given, records);
            py::list part = orvant::model::pybind::records_to_py(records);
            for (size_t i = from; i < to; ++i)
                PyList_SET_ITEM(out.ptr(), Py_ssize_t(i), Py_NewRef(PyList_GET_ITEM(part.ptr(), Py_ssize_t(i - from))));
        }
        return out;
    });
}
