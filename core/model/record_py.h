// The machinery behind the two record classes Element and ElementMetadata as Python sees them.
//
// A record keeps the three declared fields of its class in the C++ object (read and written through
// data descriptors); ElementMetadata keeps its extra keys in an insertion-ordered dict beside them.
// Values are stored as the caller gave them: nothing is converted on the way in.
//
// Python subclasses may declare further fields with annotations in their class body
// (`element_id: int = 0`); those live in the instance's own attribute storage. Each record class
// carries its field table in a capsule attribute that __init_subclass__ builds. `__dict__` (and so
// vars()) gives a new dict of every declared field in order, never the extra keys.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace orvant::model {

namespace py = pybind11;

// The fields every record class declares first (source, source_type, loaded_datetime for metadata;
// text, structure, metadata for elements). An empty handle is a field not set yet.
struct RecordData {
    py::object base[3];
};

struct ElementMetadata : RecordData {
    py::dict extra;
};

struct Element : RecordData {};

enum class FieldKind { Str, Int, Float, Bool, Metadata, Any };

struct FieldSpec {
    py::str name;
    FieldKind kind = FieldKind::Any;
    py::object default_value;   // empty handle: required
    py::object metadata_class;  // the class to build from a mapping (FieldKind::Metadata)
};

struct ClassSpec {
    std::vector<FieldSpec> fields;
    bool keeps_extra = false;  // ElementMetadata and its subclasses
    const FieldSpec* find(PyObject* name) const;
};

// One problem found while validating construction arguments.
struct FieldError {
    std::string loc;   // "source", "metadata.source", ...
    std::string type;  // "missing", "string_type", ...
    std::string msg;
    py::object input;  // empty for "missing"
};

// The two bound classes (set once while the module initialises).
PyTypeObject* metadata_type();
PyTypeObject* element_type();

bool is_metadata(PyObject* o);
bool is_element(PyObject* o);

// Field table of a record class (the class itself or any subclass).
const ClassSpec& class_spec(PyTypeObject* cls);

// The ValidationError class (a ValueError).
py::handle validation_error_type();
[[noreturn]] void raise_validation_error(const char* title, const std::vector<FieldError>& errors);

// The C++ part of a metadata object (any subclass); throws when it was never initialised.
ElementMetadata& metadata_value(PyObject* md);

// New record objects of class cls (one of the two classes or a subclass), not run through
// __init__: the C++ part and the instance __dict__ are given.
py::object new_metadata(PyTypeObject* cls, py::dict extra, py::dict fields);
py::object new_element(PyTypeObject* cls, py::dict fields);

// Puts declared fields (a dict, in any order) into a record being built: the first three into
// `data`, a subclass's own fields into the instance's attribute storage.
void fill_record(PyObject* self, RecordData& data, py::dict fields);

// Validates keyword arguments (a dict; keys that are not strings are a TypeError, as with
// `**mapping`) against cls's field table. Returns the declared fields in order; for metadata
// classes every other key goes to `extra` in order. Raises ValidationError naming every offending
// field.
py::dict validate_fields(PyTypeObject* cls, PyObject* kwargs, py::dict* extra);

// cls(**mapping) for a metadata class: a value that is not a mapping, or a key that is not a
// string, is a TypeError; then the declared fields are validated.
py::object metadata_from_mapping(PyTypeObject* cls, PyObject* mapping);

// model_dump: a new dict of the declared fields then the extra keys; lists, tuples and dicts are
// rebuilt; a record held by a declared field is dumped in turn. Keys in `exclude` (a set, or null)
// are left out.
py::dict dump_record(PyObject* self, PyObject* exclude);

// Binds what both classes share (init_subclass, attribute protocol, dump, copies, equality,
// iteration, repr). `spec` is the class's own field table.
void bind_record_class(py::handle cls, ClassSpec spec, const char* module_name);

// __init__(**kwargs) of a record class: validates, then fills the C++ part and the fields.
template <class T>
void def_record_init(py::class_<T>& cls) {
    cls.def(
        "__init__",
        [](py::detail::value_and_holder& v_h, py::args args, py::kwargs kwargs) {
            auto* self = reinterpret_cast<PyObject*>(v_h.inst);
            if (args.size()) throw py::type_error(std::string(_PyType_Name(Py_TYPE(self))) + " takes keyword arguments only");
            auto value = std::make_unique<T>();
            py::dict* extra = nullptr;
            if constexpr (std::is_same_v<T, ElementMetadata>) extra = &value->extra;
            fill_record(self, *value, validate_fields(Py_TYPE(self), kwargs.ptr(), extra));
            v_h.value_ptr() = value.release();
        },
        py::detail::is_new_style_constructor());
}

}  // namespace orvant::model
