// Element as Python sees it, the structure constants, and the list conversions to and from element
// records.
#include "model/element_constants.h"
#include "model/metadata_keys.h"
#include "model/record_py.h"
#include "python/convert.h"
#include "python/module.h"

namespace py = pybind11;

namespace orvant::model {
namespace {

// Each interned string is made once per key and never released, so the raw pointers kept in the
// static locals below stay valid. A null result raises the pending Python error.
PyObject* interned(std::string_view s) {
    PyObject* o = PyUnicode_InternFromString(std::string(s).c_str());
    if (!o) throw py::error_already_set();
    return o;  // kept for the life of the process
}

// A function-local static builds the key on the first call only; later calls return the same
// object.
PyObject* key_text() {
    static PyObject* k = interned(keys::text);
    return k;
}
PyObject* key_structure() {
    static PyObject* k = interned(keys::structure);
    return k;
}
PyObject* key_metadata() {
    static PyObject* k = interned(keys::metadata);
    return k;
}

// Three fields in record order. text and structure are strings, and structure defaults to
// uncategorized. metadata is converted to the ElementMetadata type. The names are borrowed from
// the interned keys, which live for the whole process.
ClassSpec element_spec() {
    ClassSpec spec;
    FieldSpec text;
    text.name = py::reinterpret_borrow<py::str>(key_text());
    text.kind = FieldKind::Str;
    FieldSpec structure;
    structure.name = py::reinterpret_borrow<py::str>(key_structure());
    structure.kind = FieldKind::Str;
    structure.default_value = py::str(std::string(structure::uncategorized_text));
    FieldSpec metadata;
    metadata.name = py::reinterpret_borrow<py::str>(key_metadata());
    metadata.kind = FieldKind::Metadata;
    metadata.metadata_class = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(metadata_type()));
    spec.fields = {text, structure, metadata};
    return spec;
}

// PyObject_GetAttr returns either a new reference or null with an error set. Stealing the new
// reference avoids counting it a second time.
py::object attr(PyObject* o, PyObject* name) {
    PyObject* v = PyObject_GetAttr(o, name);
    if (!v) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(v);
}

py::object item(PyObject* o, PyObject* key) {
    PyObject* v = PyObject_GetItem(o, key);
    if (!v) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(v);
}

// PyDict_SetItem does not steal either argument, so the callers keep their own references.
void set(PyObject* d, PyObject* k, PyObject* v) {
    if (PyDict_SetItem(d, k, v) < 0) throw py::error_already_set();
}

// One element record per element: text, structure, and a metadata dict of the record's own.
py::list to_list_dict(py::handle elements) {
    orvant::pybind::CollectorPause pause;  // the results hold no reference cycles
    py::list out;
    static PyObject* model_dump = interned("model_dump");
    for (py::handle el : py::iter(elements)) {
        py::object text = attr(el.ptr(), key_text());
        py::object structure = attr(el.ptr(), key_structure());
        py::object md = attr(el.ptr(), key_metadata());
        py::object dumped;
        // The type check is exact. A plain ElementMetadata goes through the native dump_record,
        // while a subclass or any other object is dumped by calling its model_dump method.
        if (Py_TYPE(md.ptr()) == metadata_type()) {
            dumped = dump_record(md.ptr(), nullptr);
        } else {
            dumped = attr(md.ptr(), model_dump)();
        }
        // Keys are inserted as text, structure, metadata, matching the order of element records.
        py::dict rec;
        set(rec.ptr(), key_text(), text.ptr());
        set(rec.ptr(), key_structure(), structure.ptr());
        set(rec.ptr(), key_metadata(), dumped.ptr());
        if (PyList_Append(out.ptr(), rec.ptr()) < 0) throw py::error_already_set();
    }
    return out;
}

// One Element per record. Each record must hold "text", "structure" and "metadata" (looked up in
// that order); other keys are ignored. The first bad record ends the call.
py::list from_list_dict(py::handle records) {
    orvant::pybind::CollectorPause pause;  // the results hold no reference cycles
    py::list out;
    for (py::handle rec : py::iter(records)) {
        py::object text = item(rec.ptr(), key_text());
        py::object structure = item(rec.ptr(), key_structure());
        py::object mapping = item(rec.ptr(), key_metadata());
        // The metadata is converted before the type check below, so a bad metadata mapping fails
        // before text and structure are looked at.
        py::object md = metadata_from_mapping(metadata_type(), mapping.ptr());
        py::dict fields;
        set(fields.ptr(), key_text(), text.ptr());
        set(fields.ptr(), key_structure(), structure.ptr());
        set(fields.ptr(), key_metadata(), md.ptr());
        // validate_fields is called only when text or structure is not a str, and then it raises.
        // Records whose fields are all strings skip the full validation.
        if (!PyUnicode_Check(text.ptr()) || !PyUnicode_Check(structure.ptr()))
            validate_fields(element_type(), fields.ptr(), nullptr);  // raises, naming the fields
        py::object el = new_element(element_type(), std::move(fields));
        if (PyList_Append(out.ptr(), el.ptr()) < 0) throw py::error_already_set();
    }
    return out;
}

}  // namespace
}  // namespace orvant::model

ORVANT_BINDINGS(model_element, 1) {
    using namespace orvant::model;
    auto sub = orvant::pybind::submodule(m, "model");
    py::class_<Element> cls(sub, "Element", py::dynamic_attr(),
                            "One element of a document: its text, its structure and its metadata.");
    def_record_init(cls);
    bind_record_class(cls, element_spec(), "orvant.model.element");
    cls.def_static("to_list_dict", &to_list_dict, py::arg("elements"),
                   "A new list of element records, one per element, each with a metadata dict of its own.");
    cls.def_static("from_list_dict", &from_list_dict, py::arg("elements"),
                   "A new list of Element objects, one per element record.");

    auto constants = orvant::pybind::submodule(m, "model.element");
    namespace s = orvant::structure;
    constants.attr("UNCATEGORIZED_TEXT") = s::uncategorized_text;
    constants.attr("HEADER") = s::header;
    constants.attr("TITLE") = s::title;
    // HEADING becomes a 7-tuple: HEADING[k] is the structure for level k, and HEADING[0] is the
    // generic heading.
    py::list heading;
    for (auto h : s::heading) heading.append(py::str(std::string(h)));
    constants.attr("HEADING") = py::tuple(heading);
    constants.attr("PARAGRAPH") = s::paragraph;
    constants.attr("TABLE") = s::table;
    constants.attr("AUDIO") = s::audio;
    constants.attr("IMAGE") = s::image;
    constants.attr("VIDEO") = s::video;
    constants.attr("FOOTER") = s::footer;
    constants.attr("FOOTNOTE") = s::footnote;
    constants.attr("MAX_HEADING_LEVEL") = s::max_heading_level;
}
