// _core.parser.html.flat.html_flat_parser: rewrites the structure of the caller's own element
// records from their tag paths, in place.
#include <pybind11/pybind11.h>

#include <optional>
#include <string_view>

#include "model/element_constants.h"
#include "model/metadata_keys.h"
#include "utils/html_constants.h"
#include "python/convert.h"
#include "python/module.h"

namespace py = pybind11;

namespace {

// The structure of the outermost tag of the path that has one, else "paragraph".
py::object structure_of_path(py::handle tags) {
    for (py::handle tag : py::iter(tags)) {
        if (!PyUnicode_Check(tag.ptr())) continue;
        Py_ssize_t n = 0;
        const char* p = PyUnicode_AsUTF8AndSize(tag.ptr(), &n);
        if (!p) {
            PyErr_Clear();  // a tag with lone surrogates names no structure
            continue;
        }
        if (auto s = orvant::html_constants::structure_of(std::string_view(p, static_cast<size_t>(n))))
            return orvant::pybind::from_utf8(*s);
    }
    return orvant::pybind::from_utf8(orvant::structure::paragraph);
}

}  // namespace

ORVANT_BINDINGS(html_flat_parser, 31) {
    auto sub = orvant::pybind::submodule(m, "parser.html.flat.html_flat_parser");
    // Record by record: "structure" becomes "paragraph", then the structure of the tag path. A
    // record without "metadata" stops the call there (the records before it are already done).
    sub.def("parse", [](py::handle loaded_elements) {
        py::str structure_key{std::string(orvant::keys::structure)};
        py::str metadata_key{std::string(orvant::keys::metadata)};
        py::str tags_key{std::string(orvant::keys::html_tags)};
        py::str paragraph{std::string(orvant::structure::paragraph)};
        for (py::handle record : py::iter(loaded_elements)) {
            if (PyObject_SetItem(record.ptr(), structure_key.ptr(), paragraph.ptr()) < 0) throw py::error_already_set();
            py::object metadata = record[metadata_key];
            if (!PyDict_Check(metadata.ptr()) && !py::hasattr(metadata, "get"))
                throw py::type_error("element metadata must be a mapping, not " + std::string(Py_TYPE(metadata.ptr())->tp_name));
            py::object tags = metadata.attr("get")(tags_key, py::tuple());
            if (tags.is_none()) tags = py::tuple();
            if (PyObject_SetItem(record.ptr(), structure_key.ptr(), structure_of_path(tags).ptr()) < 0)
                throw py::error_already_set();
        }
        return py::reinterpret_borrow<py::object>(loaded_elements);
    });
}
