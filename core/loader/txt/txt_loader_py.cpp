#include "loader/txt/txt_loader.h"
#include "model/element_constants.h"
#include "model/metadata_keys.h"
#include "python/convert.h"
#include "python/module.h"
#include "utils/reading_context.h"

namespace py = pybind11;

namespace {

// Builds the records straight as host objects: a large file has millions of lines.
py::list records_of(const orvant::loader::txt::TextLines& lines, py::dict given_metadata) {
    orvant::pybind::CollectorPause pause;
    // The template holds only strings, so neither it nor its copies need the collector's
    // tracking (a container stored into one later makes the host track it again).
    py::dict metadata = given_metadata.attr("copy")();
    bool only_text = true;
    for (auto item : metadata) only_text = only_text && PyUnicode_CheckExact(item.second.ptr());
    if (only_text) PyObject_GC_UnTrack(metadata.ptr());
    py::str text_key(orvant::keys::text.data(), orvant::keys::text.size());
    py::str structure_key(orvant::keys::structure.data(), orvant::keys::structure.size());
    py::str metadata_key(orvant::keys::metadata.data(), orvant::keys::metadata.size());
    py::str uncategorized(orvant::structure::uncategorized_text.data(), orvant::structure::uncategorized_text.size());
    py::list out(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines.line(i);
        PyObject* text;
        if (lines.ascii[i]) {
            text = PyUnicode_New(static_cast<Py_ssize_t>(line.size()), 127);
            if (text) std::memcpy(PyUnicode_DATA(text), line.data(), line.size());
        } else {
            text = PyUnicode_DecodeUTF8(line.data(), static_cast<Py_ssize_t>(line.size()), "strict");
        }
        if (!text) throw py::error_already_set();
        py::object text_obj = py::reinterpret_steal<py::object>(text);
        py::object meta = py::reinterpret_steal<py::object>(PyDict_Copy(metadata.ptr()));
        if (!meta) throw py::error_already_set();
        PyObject* record = _PyDict_NewPresized(3);
        if (!record) throw py::error_already_set();
        py::object rec = py::reinterpret_steal<py::object>(record);
        if (PyDict_SetItem(record, text_key.ptr(), text) < 0 ||
            PyDict_SetItem(record, structure_key.ptr(), uncategorized.ptr()) < 0 ||
            PyDict_SetItem(record, metadata_key.ptr(), meta.ptr()) < 0)
            throw py::error_already_set();
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), rec.release().ptr());
    }
    return out;
}

}  // namespace

ORVANT_BINDINGS(txt_loader, 30) {
    auto sub = orvant::pybind::submodule(m, "loader.txt");
    // The records of the text file `source`, each with its own copy of `metadata`.
    sub.def("load", [](py::handle source, py::dict metadata) {
        std::string path = orvant::pybind::to_utf8(source);
        orvant::loader::txt::TextLines lines;
        {
            py::gil_scoped_release release;
            orvant::ReadingScope reading("'" + path + "'");
            lines = orvant::loader::txt::read_text_lines(path);
        }
        return records_of(lines, metadata);
    });
}
