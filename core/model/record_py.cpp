/*
 * Backs two bound record classes, a metadata class that keeps extra keys and an element class,
 * with C++ storage and C-level behaviour. The first three declared fields live in
 * RecordData::base, later fields go through generic instance attributes, and metadata extra keys
 * sit in ElementMetadata::extra. bind_record_class must run for a class before anything else here
 * touches it: it sets the shared globals, the field table capsule, the field descriptors, the
 * methods and the attribute slots. Subclasses get their own field table from init_subclass.
 * Construction validates keywords against the table and collects every fault into one
 * ValidationError, while dump, copy, deep copy, equality, iteration and repr all follow the
 * declared field order.
 */
#include "model/record_py.h"

#include "python/errors_py.h"
#include "python/instance.h"

#include <algorithm>
#include <string>
#include <utility>

namespace orvant::model {

namespace {

// Set by bind_record_class. Until then is_metadata and is_element return false, and the type infos
// are null.
PyTypeObject* g_metadata_type = nullptr;
PyTypeObject* g_element_type = nullptr;
const py::detail::type_info* g_metadata_tinfo = nullptr;
const py::detail::type_info* g_element_tinfo = nullptr;
PyObject* g_validation_error = nullptr;
// Interned once, on the first bind, and used as the attribute name of each class's field table
// capsule.
PyObject* g_spec_attr = nullptr;  // "__orvant_fields__"
PyObject* g_copy_deepcopy = nullptr;
// The bound class's own GC slots from before record_traverse and record_clear replaced them; the
// record hooks call them after handling the record's own references.
traverseproc g_base_traverse = nullptr;
inquiry g_base_clear = nullptr;

// The same name must be given when a capsule is made and when it is read; PyCapsule_GetPointer
// fails on any other name.
constexpr const char* kSpecCapsule = "orvant.model.ClassSpec";

void install_attribute_slots(PyTypeObject* type);
void add_getset(PyTypeObject* type, PyGetSetDef* def);
extern "C" PyObject* fields_dict_get(PyObject* self, void*);
extern PyGetSetDef g_dict_getset;

// Callers must already have a Python error set; it is carried as the C++ exception and restored at
// the C boundary.
[[noreturn]] void throw_py() { throw py::error_already_set(); }

// Never throws: a str that cannot be encoded (a lone surrogate, say) gives "?" with the error
// cleared, so message building cannot fail halfway.
std::string utf8(PyObject* s) {
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(s, &n);
    if (!p) {
        PyErr_Clear();
        return "?";
    }
    return std::string(p, static_cast<size_t>(n));
}

std::string type_name(PyObject* o) { return _PyType_Name(Py_TYPE(o)); }

// Keeps long reprs readable in error messages: a 250-character repr becomes its first 47
// characters, "...", and its last 47, 97 in all.
std::string short_repr(PyObject* o) {
    PyObject* r = PyObject_Repr(o);
    if (!r) {
        PyErr_Clear();
        return "<unrepresentable>";
    }
    std::string s = utf8(r);
    Py_DECREF(r);
    if (s.size() > 100) s = s.substr(0, 47) + "..." + s.substr(s.size() - 47);
    return s;
}

// Both arguments must be str. Identity catches interned names at once, and the length test skips
// the full comparison for most mismatches.
bool str_equal(PyObject* a, PyObject* b) {
    if (a == b) return true;
    return PyUnicode_GET_LENGTH(a) == PyUnicode_GET_LENGTH(b) && PyUnicode_Compare(a, b) == 0;
}

// Null when the instance's C++ value was never built, for example an object made by tp_new alone.
ElementMetadata* metadata_ptr(PyObject* o) {
    return static_cast<ElementMetadata*>(orvant::pybind::built_value(o, g_metadata_tinfo));
}

// Picks the type info by the object's class, so a metadata object is never read through the
// element layout or the reverse.
RecordData* record_ptr(PyObject* o) {
    if (is_metadata(o)) return metadata_ptr(o);
    return static_cast<Element*>(orvant::pybind::built_value(o, g_element_tinfo));
}

RecordData& record_data(PyObject* o) {
    RecordData* d = record_ptr(o);
    if (!d) orvant::pybind::throw_unbuilt(Py_TYPE(o));
    return *d;
}

// Calls f(name, value) for each declared field in order (fields not set are skipped).
template <class F>
void for_each_field(PyObject* self, F&& f) {
    // Indices 0 to 2 are read from the base array. Later fields use the generic lookup, which
    // skips record_getattro and so never falls back to extra keys. An AttributeError means the
    // field is unset and is skipped; any other error propagates.
    const ClassSpec& spec = class_spec(Py_TYPE(self));
    RecordData& d = record_data(self);
    for (size_t i = 0; i < spec.fields.size(); ++i) {
        PyObject* name = spec.fields[i].name.ptr();
        if (i < 3) {
            if (PyObject* v = d.base[i].ptr()) f(name, v);
            continue;
        }
        PyObject* v = PyObject_GenericGetAttr(self, name);
        if (!v) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_py();
            PyErr_Clear();
            continue;
        }
        // Keeps the new reference alive while f runs, and releases it even if f throws.
        py::object hold = py::reinterpret_steal<py::object>(v);
        f(name, v);
    }
}

// A new dict of the declared fields in order.
py::dict fields_of(PyObject* self) {
    py::dict out;
    for_each_field(self, [&](PyObject* k, PyObject* v) {
        if (PyDict_SetItem(out.ptr(), k, v) < 0) throw_py();
    });
    return out;
}

// index is the field's position in the class's field table. Generic set is used for later fields
// so that the call does not re-enter record_setattro and loop back here.
void set_field(PyObject* self, size_t index, PyObject* name, PyObject* value) {
    if (index < 3) {
        record_data(self).base[index] = py::reinterpret_borrow<py::object>(value);
    } else if (PyObject_GenericSetAttr(self, name, value) < 0) {
        throw_py();
    }
}

// Turns the borrowed result into an owned object, which is empty when the key is absent and no
// error occurred.
py::object lookup(PyObject* dict, PyObject* key) {
    PyObject* v = PyDict_GetItemWithError(dict, key);
    if (!v && PyErr_Occurred()) throw_py();
    return py::reinterpret_borrow<py::object>(v);
}

void dict_set(PyObject* d, PyObject* k, PyObject* v) {
    if (PyDict_SetItem(d, k, v) < 0) throw_py();
}

// Builds an instance without running __init__: tp_new with no arguments, then the heap-allocated
// value is placed into the instance's value slot and init_instance marks it as built. The empty
// argument tuple is made once and kept for the life of the process.
template <class T>
py::object new_instance(PyTypeObject* cls, const py::detail::type_info* tinfo, T value) {
    static PyObject* empty = PyTuple_New(0);
    PyObject* raw = cls->tp_new(cls, empty, nullptr);
    if (!raw) throw_py();
    py::object obj = py::reinterpret_steal<py::object>(raw);
    auto* inst = reinterpret_cast<py::detail::instance*>(raw);
    auto v_h = inst->get_value_and_holder(tinfo);
    v_h.value_ptr() = new T(std::move(value));
    v_h.type->init_instance(inst, nullptr);
    return obj;
}

void set_fields(PyObject* obj, py::dict fields) { fill_record(obj, record_data(obj), std::move(fields)); }

// ---- deep copies ------------------------------------------------------------------------------

bool is_atomic(PyObject* v) {
    return v == Py_None || PyUnicode_CheckExact(v) || PyLong_CheckExact(v) || PyFloat_CheckExact(v) ||
           PyBool_Check(v) || PyBytes_CheckExact(v);
}

py::object deepcopy_record(PyObject* self, PyObject* memo);

// Follows the copy module's convention: memo[id(memo)] holds a list of the originals, so they stay
// alive and their ids, used as memo keys, cannot be reused by new objects while the memo lives.
void keep_alive(PyObject* x, PyObject* memo) {
    py::object key = py::reinterpret_steal<py::object>(PyLong_FromVoidPtr(memo));
    PyObject* lst = PyDict_GetItemWithError(memo, key.ptr());
    if (!lst) {
        if (PyErr_Occurred()) throw_py();
        py::list fresh;
        fresh.append(py::handle(x));
        dict_set(memo, key.ptr(), fresh.ptr());
    } else if (PyList_Append(lst, x) < 0) {
        throw_py();
    }
}

// copy.deepcopy(v, memo) with the common kinds done here.
py::object deep(PyObject* v, PyObject* memo) {
    if (is_atomic(v)) return py::reinterpret_borrow<py::object>(v);
    if (is_metadata(v) || is_element(v)) return deepcopy_record(v, memo);
    bool list = PyList_CheckExact(v), dict = PyDict_CheckExact(v), tuple = PyTuple_CheckExact(v);
    if (!list && !dict && !tuple) {
        PyObject* r = PyObject_CallFunctionObjArgs(g_copy_deepcopy, v, memo, nullptr);
        if (!r) throw_py();
        return py::reinterpret_steal<py::object>(r);
    }
    // The key is id(v) as an int, the same form copy.deepcopy uses, so entries made on either side
    // are found by the other.
    py::object key = py::reinterpret_steal<py::object>(PyLong_FromVoidPtr(v));
    if (py::object seen = lookup(memo, key.ptr())) return seen;
    // Deep nesting raises RecursionError instead of overflowing the C stack; the Leave guard below
    // undoes the counter on every exit, including throws.
    if (Py_EnterRecursiveCall(" while copying a record")) throw_py();
    struct Leave {
        ~Leave() { Py_LeaveRecursiveCall(); }
    } leave;
    py::object out;
    if (list) {
        out = py::reinterpret_steal<py::object>(PyList_New(0));
        // The empty copy is registered before its items are copied, so a list that contains itself
        // maps to the new list and the cycle is reproduced, not followed forever.
        dict_set(memo, key.ptr(), out.ptr());
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(v); ++i) {
            py::object item = deep(PyList_GET_ITEM(v, i), memo);
            if (PyList_Append(out.ptr(), item.ptr()) < 0) throw_py();
        }
    } else if (dict) {
        out = py::reinterpret_steal<py::object>(PyDict_New());
        dict_set(memo, key.ptr(), out.ptr());
        PyObject *k, *val;
        Py_ssize_t pos = 0;
        // Items are collected first: copying a value may run code that touches the source dict.
        std::vector<std::pair<py::object, py::object>> items;
        while (PyDict_Next(v, &pos, &k, &val))
            items.emplace_back(py::reinterpret_borrow<py::object>(k), py::reinterpret_borrow<py::object>(val));
        for (auto& [ik, iv] : items) {
            py::object nk = deep(ik.ptr(), memo);
            py::object nv = deep(iv.ptr(), memo);
            dict_set(out.ptr(), nk.ptr(), nv.ptr());
        }
    } else {
        // A tuple cannot be registered before its items exist, so its items are copied first. If
        // every copied item is the original item, as for (1, "a"), the original tuple is returned,
        // as the copy module does.
        Py_ssize_t n = PyTuple_GET_SIZE(v);
        std::vector<py::object> items;
        items.reserve(static_cast<size_t>(n));
        bool same = true;
        for (Py_ssize_t i = 0; i < n; ++i) {
            items.push_back(deep(PyTuple_GET_ITEM(v, i), memo));
            same = same && items.back().ptr() == PyTuple_GET_ITEM(v, i);
        }
        // A tuple may have been reached through its own items.
        if (py::object seen = lookup(memo, key.ptr())) return seen;
        if (same) return py::reinterpret_borrow<py::object>(v);
        out = py::reinterpret_steal<py::object>(PyTuple_New(n));
        for (Py_ssize_t i = 0; i < n; ++i) PyTuple_SET_ITEM(out.ptr(), i, items[static_cast<size_t>(i)].release().ptr());
        dict_set(memo, key.ptr(), out.ptr());
    }
    // Reached only for lists, dicts and newly built tuples; a reused tuple returned above is not
    // recorded.
    keep_alive(v, memo);
    return out;
}

// The empty new record goes into the memo before any field is copied, so a field that refers back
// to the record gets the copy. The fields come from a fresh dict and the extra keys from a
// snapshot, because copying a value may run code that changes the source.
py::object deepcopy_record(PyObject* self, PyObject* memo) {
    py::object key = py::reinterpret_steal<py::object>(PyLong_FromVoidPtr(self));
    if (py::object seen = lookup(memo, key.ptr())) return seen;
    if (Py_EnterRecursiveCall(" while copying a record")) throw_py();
    struct Leave {
        ~Leave() { Py_LeaveRecursiveCall(); }
    } leave;
    PyTypeObject* cls = Py_TYPE(self);
    bool md = is_metadata(self);
    // Empty dicts here: set_fields with no entries changes nothing, and the copied values are
    // filled in below.
    py::object out = md ? new_metadata(cls, py::dict(), py::dict()) : new_element(cls, py::dict());
    dict_set(memo, key.ptr(), out.ptr());
    keep_alive(self, memo);
    py::dict src = fields_of(self);
    py::dict fields;
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    while (PyDict_Next(src.ptr(), &pos, &k, &v)) dict_set(fields.ptr(), k, deep(v, memo).ptr());
    set_fields(out.ptr(), fields);
    if (md) {
        py::dict extra_copy = py::reinterpret_steal<py::dict>(PyDict_Copy(metadata_value(self).extra.ptr()));
        ElementMetadata& target = metadata_value(out.ptr());
        pos = 0;
        while (PyDict_Next(extra_copy.ptr(), &pos, &k, &v)) dict_set(target.extra.ptr(), k, deep(v, memo).ptr());
    }
    return out;
}

// Shallow: field values and extra values are shared with the source, but the extra dict itself is
// new, so adding or removing keys on the copy leaves the source alone.
py::object copy_record(PyObject* self) {
    py::dict fields = fields_of(self);
    if (is_metadata(self)) {
        py::dict extra = py::reinterpret_steal<py::dict>(PyDict_Copy(metadata_value(self).extra.ptr()));
        return new_metadata(Py_TYPE(self), std::move(extra), std::move(fields));
    }
    return new_element(Py_TYPE(self), std::move(fields));
}

// ---- dumps ------------------------------------------------------------------------------------

py::object dump_value(PyObject* v) {
    bool list = PyList_Check(v), tuple = PyTuple_Check(v), dict = PyDict_Check(v);
    if (!list && !tuple && !dict) return py::reinterpret_borrow<py::object>(v);
    if (Py_EnterRecursiveCall(" while dumping a record")) throw_py();
    struct Leave {
        ~Leave() { Py_LeaveRecursiveCall(); }
    } leave;
    if (dict) {
        py::object out = py::reinterpret_steal<py::object>(PyDict_New());
        PyObject *k, *val;
        Py_ssize_t pos = 0;
        while (PyDict_Next(v, &pos, &k, &val)) dict_set(out.ptr(), k, dump_value(val).ptr());
        return out;
    }
    Py_ssize_t n = list ? PyList_GET_SIZE(v) : PyTuple_GET_SIZE(v);
    // The new list or tuple starts with empty slots, which are filled by index below.
    py::object out = py::reinterpret_steal<py::object>(list ? PyList_New(n) : PyTuple_New(n));
    if (!out) throw_py();
    for (Py_ssize_t i = 0; i < n; ++i) {
        // A list may shrink while its items are dumped (an item's own code could change it).
        if (list && i >= PyList_GET_SIZE(v)) {
            // Cuts off the unfilled tail so no empty slot remains: if a list of 5 shrinks to 3
            // while its items are dumped, slots [3, 5) are removed when i reaches 3.
            if (PyList_SetSlice(out.ptr(), i, n, nullptr) < 0) throw_py();
            break;
        }
        PyObject* item = dump_value(list ? PyList_GET_ITEM(v, i) : PyTuple_GET_ITEM(v, i)).release().ptr();
        if (list)
            PyList_SET_ITEM(out.ptr(), i, item);
        else
            PyTuple_SET_ITEM(out.ptr(), i, item);
    }
    return out;
}

// A null set means that nothing is excluded.
bool excluded(PyObject* exclude, PyObject* key) {
    if (!exclude) return false;
    int r = PySet_Contains(exclude, key);
    if (r < 0) throw_py();
    return r == 1;
}

// Turns the `exclude` argument (None, a set, a dict's keys or any iterable of names) into a set.
py::object exclude_set(py::handle exclude) {
    if (exclude.is_none()) return py::object();
    PyObject* s = PySet_New(exclude.ptr());
    if (!s) throw_py();
    return py::reinterpret_steal<py::object>(s);
}

// ---- construction -----------------------------------------------------------------------------

py::object default_copy(py::handle v) {
    // Each instance gets its own shallow copy of a list or dict default, so instances never share
    // one mutable default. A subclass default comes back as a plain list or dict, and any other
    // default is shared.
    if (PyList_Check(v.ptr())) return py::reinterpret_steal<py::object>(PyList_GetSlice(v.ptr(), 0, PY_SSIZE_T_MAX));
    if (PyDict_Check(v.ptr())) return py::reinterpret_steal<py::object>(PyDict_Copy(v.ptr()));
    return py::reinterpret_borrow<py::object>(v);
}

// Normalises a mapping for `**` use: a dict as it is, another mapping through keys() and [].
py::object as_kwargs(PyObject* mapping) {
    if (PyDict_Check(mapping)) return py::reinterpret_borrow<py::object>(mapping);
    // Matches the wording of Python's own error for a non-mapping after **.
    if (!PyObject_HasAttrString(mapping, "keys")) {
        PyErr_Format(PyExc_TypeError, "argument after ** must be a mapping, not %.200s", _PyType_Name(Py_TYPE(mapping)));
        throw_py();
    }
    py::dict out;
    py::object keys = py::reinterpret_steal<py::object>(PyMapping_Keys(mapping));
    if (!keys) throw_py();
    for (py::handle k : keys) {
        PyObject* v = PyObject_GetItem(mapping, k.ptr());
        if (!v) throw_py();
        py::object value = py::reinterpret_steal<py::object>(v);
        dict_set(out.ptr(), k.ptr(), value.ptr());
    }
    return out;
}

// Matches each keyword to a declared field by name. Unknown keywords go to extra when it is given
// and are otherwise dropped. Faults are appended to errors rather than raised, so one call reports
// every bad field, nested metadata included.
void validate_into(PyTypeObject* cls, PyObject* kwargs, const std::string& prefix, py::dict& fields, py::dict* extra,
                   std::vector<FieldError>& errors) {
    const ClassSpec& spec = class_spec(cls);
    size_t n = spec.fields.size();
    // Borrowed values from kwargs, one per declared field. The stack array serves up to 8 fields
    // and a vector serves more; the pointers are valid while kwargs is alive and unchanged.
    PyObject* found[8] = {};
    std::vector<PyObject*> found_big;
    PyObject** slots = found;
    if (n > 8) {
        found_big.assign(n, nullptr);
        slots = found_big.data();
    }
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    size_t declared = 0;
    while (PyDict_Next(kwargs, &pos, &k, &v)) {
        // A non-str key fails at once with TypeError instead of being collected as a field error.
        if (!PyUnicode_Check(k)) {
            PyErr_SetString(PyExc_TypeError, "keywords must be strings");
            throw_py();
        }
        size_t i = 0;
        for (; i < n; ++i)
            if (str_equal(spec.fields[i].name.ptr(), k)) break;
        if (i < n) {
            slots[i] = v;
            ++declared;
        }
    }
    if (extra) {
        // The extra keys in their order: a copy of the whole mapping (one block copy for a plain
        // dict) less the declared names.
        *extra = py::reinterpret_steal<py::dict>(PyDict_Copy(kwargs));
        if (!*extra) throw_py();
        // When no declared field was matched, the copy already holds exactly the extra keys and
        // the removal loop is skipped.
        for (size_t i = 0; i < n && declared; ++i)
            if (slots[i] && PyDict_DelItem(extra->ptr(), spec.fields[i].name.ptr()) < 0) throw_py();
    }
    for (size_t i = 0; i < n; ++i) {
        const FieldSpec& f = spec.fields[i];
        auto field_loc = [&] { return prefix + utf8(f.name.ptr()); };
        PyObject* value = slots[i];
        if (!value) {
            if (f.default_value) {
                dict_set(fields.ptr(), f.name.ptr(), default_copy(f.default_value).ptr());
            } else {
                // Only a field with no default is missing; the error carries no input value.
                errors.push_back({field_loc(), "missing", "Field required", py::object()});
            }
            continue;
        }
        py::object stored = py::reinterpret_borrow<py::object>(value);
        // Records the fault with its input and empties stored, so the bad value never reaches
        // fields.
        auto bad = [&](const char* type, const char* msg) {
            errors.push_back({field_loc(), type, msg, py::reinterpret_borrow<py::object>(value)});
            stored = py::object();
        };
        switch (f.kind) {
            case FieldKind::Str:
                if (!PyUnicode_Check(value)) bad("string_type", "Input should be a valid string");
                break;
            case FieldKind::Int:
                // bool is a subclass of int, so True passes an Int field. Bool fields below need a
                // real bool.
                if (!PyLong_Check(value)) bad("int_type", "Input should be a valid integer");
                break;
            case FieldKind::Float:
                // An int is accepted for a Float field and stored unchanged, not converted.
                if (!PyFloat_Check(value) && !PyLong_Check(value)) bad("float_type", "Input should be a valid number");
                break;
            case FieldKind::Bool:
                if (!PyBool_Check(value)) bad("bool_type", "Input should be a valid boolean");
                break;
            case FieldKind::Metadata: {
                auto* mcls = reinterpret_cast<PyTypeObject*>(f.metadata_class.ptr());
                // An instance of the metadata class, or of a subclass of it, is stored as it is,
                // without a copy.
                if (PyObject_TypeCheck(value, mcls)) break;
                if (!PyDict_Check(value) && !PyObject_HasAttrString(value, "keys")) {
                    std::string msg = std::string("Input should be a valid dictionary or instance of ") + _PyType_Name(mcls);
                    errors.push_back({field_loc(), "model_type", msg, py::reinterpret_borrow<py::object>(value)});
                    stored = py::object();
                    break;
                }
                // Any object with a keys attribute is taken as a mapping here. Its keys are
                // validated against the metadata class with the prefix "name.", so a missing
                // nested field x under field meta is located at "meta.x".
                py::object kw = as_kwargs(value);
                py::dict mfields, mextra;
                size_t before = errors.size();
                validate_into(mcls, kw.ptr(), field_loc() + ".", mfields, &mextra, errors);
                // The nested record is built only if the nested pass added no errors; otherwise
                // the field is left out and its errors stand.
                stored = errors.size() == before ? new_metadata(mcls, mextra, mfields) : py::object();
                break;
            }
            case FieldKind::Any:
                break;
        }
        if (stored) dict_set(fields.ptr(), f.name.ptr(), stored.ptr());
    }
}

// ---- field tables -----------------------------------------------------------------------------

void attach_spec(py::handle cls, ClassSpec spec) {
    // The capsule owns the heap ClassSpec and deletes it when the capsule is freed, which happens
    // when the class drops the attribute or the class itself is freed.
    auto* owned = new ClassSpec(std::move(spec));
    py::capsule cap(owned, kSpecCapsule, [](PyObject* c) {
        delete static_cast<ClassSpec*>(PyCapsule_GetPointer(c, kSpecCapsule));
    });
    if (PyObject_SetAttr(cls.ptr(), g_spec_attr, cap.ptr()) < 0) throw_py();
}

// String annotations are matched by their exact text, so "str" works but "builtins.str" is Any. A
// type annotation maps the four builtins by identity, and any subclass of the bound metadata type
// becomes a Metadata field of that class.
FieldKind kind_of(py::handle ann, py::object& metadata_class) {
    PyObject* a = ann.ptr();
    if (PyUnicode_Check(a)) {
        std::string s = utf8(a);
        if (s == "str") return FieldKind::Str;
        if (s == "int") return FieldKind::Int;
        if (s == "float") return FieldKind::Float;
        if (s == "bool") return FieldKind::Bool;
        if (s == "ElementMetadata") {
            metadata_class = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(g_metadata_type));
            return FieldKind::Metadata;
        }
        return FieldKind::Any;
    }
    if (a == reinterpret_cast<PyObject*>(&PyUnicode_Type)) return FieldKind::Str;
    if (a == reinterpret_cast<PyObject*>(&PyLong_Type)) return FieldKind::Int;
    if (a == reinterpret_cast<PyObject*>(&PyFloat_Type)) return FieldKind::Float;
    if (a == reinterpret_cast<PyObject*>(&PyBool_Type)) return FieldKind::Bool;
    if (PyType_Check(a) && PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(a), g_metadata_type)) {
        metadata_class = py::reinterpret_borrow<py::object>(a);
        return FieldKind::Metadata;
    }
    return FieldKind::Any;
}

bool is_class_var(py::handle ann) {
    // A string annotation counts when its text starts with "ClassVar" or "typing.ClassVar".
    // Otherwise the annotation must be ClassVar itself or a subscripted form whose __origin__ is
    // ClassVar.
    if (PyUnicode_Check(ann.ptr())) {
        std::string s = utf8(ann.ptr());
        return s.rfind("ClassVar", 0) == 0 || s.rfind("typing.ClassVar", 0) == 0;
    }
    static PyObject* class_var = py::object(py::module_::import("typing").attr("ClassVar")).release().ptr();
    if (ann.ptr() == class_var) return true;
    return py::getattr(ann, "__origin__", py::none()).ptr() == class_var;
}

// __init_subclass__: the base's fields, then the class's own annotated names in order (a name
// annotated again keeps its place and takes the new type and default).
void init_subclass(py::handle cls) {
    // Starts from a copy of the nearest field table in the MRO, so a subclass inherits its
    // parent's fields and order before adding its own.
    ClassSpec spec = class_spec(reinterpret_cast<PyTypeObject*>(cls.ptr()));
    py::dict own = py::reinterpret_borrow<py::dict>(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict);
    if (own.contains("__annotations__")) {
        py::dict anns = py::dict(own["__annotations__"]);
        for (auto item : anns) {
            py::handle name = item.first, ann = item.second;
            if (!PyUnicode_Check(name.ptr())) continue;
            std::string n = utf8(name.ptr());
            // Non-str names, empty names, names starting with an underscore, and ClassVar
            // annotations never become fields.
            if (n.empty() || n[0] == '_' || is_class_var(ann)) continue;
            FieldSpec f;
            f.name = py::reinterpret_borrow<py::str>(name);
            f.kind = kind_of(ann, f.metadata_class);
            // A class attribute of the same name becomes the field's default.
            if (own.contains(name)) f.default_value = own[name];
            auto it = std::find_if(spec.fields.begin(), spec.fields.end(),
                                   [&](const FieldSpec& g) { return str_equal(g.name.ptr(), name.ptr()); });
            if (it != spec.fields.end()) {
                *it = f;
                // a class attribute here would hide the field's descriptor
                if (it - spec.fields.begin() < 3 && own.contains(name) && PyObject_DelAttr(cls.ptr(), name.ptr()) < 0)
                    throw_py();
            } else {
                spec.fields.push_back(f);
            }
        }
    }
    // Attached after the loop, so the table is complete by the time class_spec can find it on this
    // class.
    attach_spec(cls, std::move(spec));
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    // The class machinery gave the subclass a __dict__ of its own; vars() must still give every
    // declared field.
    if (PyDict_GetItemString(type->tp_dict, "__dict__")) add_getset(type, &g_dict_getset);
    // Run last, after any __dict__ descriptor was added, so the check sees the class's final dict.
    install_attribute_slots(type);
}

// ---- attribute protocol -----------------------------------------------------------------------

[[noreturn]] void no_attribute(PyObject* self, PyObject* name) {
    PyErr_Format(PyExc_AttributeError, "'%.100s' object has no attribute '%U'", _PyType_Name(Py_TYPE(self)), name);
    throw_py();
}

bool has_data_descriptor(PyObject* self, PyObject* name) {
    PyObject* d = _PyType_Lookup(Py_TYPE(self), name);
    // True for descriptors that define setting, such as properties, getset fields and member
    // slots.
    return d && Py_TYPE(d)->tp_descr_set;
}

// Order: a declared field, then a data descriptor such as a property, then, for metadata only, an
// extra key. Element classes refuse any other name with ValueError, while md.foo = 1 on metadata
// with no foo field stores extra["foo"] = 1.
void setattr_record(PyObject* self, py::str name, PyObject* value) {
    PyObject* s = self;
    const ClassSpec& spec = class_spec(Py_TYPE(s));
    if (const FieldSpec* f = spec.find(name.ptr())) {
        set_field(s, static_cast<size_t>(f - spec.fields.data()), name.ptr(), value);
        return;
    }
    if (has_data_descriptor(s, name.ptr())) {
        if (PyObject_GenericSetAttr(s, name.ptr(), value) < 0) throw_py();
        return;
    }
    if (is_metadata(s)) {
        dict_set(metadata_value(s).extra.ptr(), name.ptr(), value);
        return;
    }
    PyErr_Format(PyExc_ValueError, "\"%.100s\" object has no field \"%U\"", _PyType_Name(Py_TYPE(s)), name.ptr());
    throw_py();
}

// An extra key is removed first, declared fields can never be deleted, a data descriptor handles
// its own deletion, and any other name raises AttributeError.
void delattr_record(PyObject* self, py::str name) {
    PyObject* s = self;
    if (is_metadata(s)) {
        ElementMetadata& md = metadata_value(s);
        int r = PyDict_Contains(md.extra.ptr(), name.ptr());
        if (r < 0) throw_py();
        if (r) {
            if (PyDict_DelItem(md.extra.ptr(), name.ptr()) < 0) throw_py();
            return;
        }
    }
    if (class_spec(Py_TYPE(s)).find(name.ptr())) {
        PyErr_Format(PyExc_AttributeError, "cannot delete field '%U' of '%.100s'", name.ptr(), _PyType_Name(Py_TYPE(s)));
        throw_py();
    }
    if (has_data_descriptor(s, name.ptr())) {
        if (PyObject_GenericSetAttr(s, name.ptr(), nullptr) < 0) throw_py();
        return;
    }
    no_attribute(s, name.ptr());
}

// The attribute protocol at C level, so that reads with a default (getattr(md, key, default)) and
// assignments cost no more than on a plain object. Subclasses that define none of these methods
// themselves get the same slots (see init_subclass); others reach them through the methods below.

// An extra key, then the instance's own attributes (fields a subclass declares).
PyObject* lookup_field_or_extra(PyObject* self, PyObject* name) {
    // Extra keys win; on a miss the generic lookup raises the usual AttributeError. Py_XNewRef
    // passes a null through when the extra dict lookup itself failed. An unbuilt metadata object
    // skips straight to the generic lookup.
    if (is_metadata(self)) {
        if (ElementMetadata* md = metadata_ptr(self)) {
            PyObject* v = PyDict_GetItemWithError(md->extra.ptr(), name);
            if (v || PyErr_Occurred()) return Py_XNewRef(v);
        }
    }
    return PyObject_GenericGetAttr(self, name);
}

extern "C" PyObject* record_getattro(PyObject* self, PyObject* name) {
    // A name the type knows (methods, descriptors, the three base fields) takes the normal path
    // first. For metadata, an AttributeError there (an unset base field, say) falls through to the
    // extra keys, and a name the type lacks goes straight to them.
    if (!PyUnicode_Check(name) || _PyType_Lookup(Py_TYPE(self), name)) {
        PyObject* r = PyObject_GenericGetAttr(self, name);
        if (r || !PyUnicode_Check(name) || !is_metadata(self) || !PyErr_ExceptionMatches(PyExc_AttributeError)) return r;
        PyErr_Clear();
    }
    return lookup_field_or_extra(self, name);
}

extern "C" int record_setattro(PyObject* self, PyObject* name, PyObject* value) {
    // C slot: a C++ exception becomes a pending Python error and -1; a null value means deletion.
    try {
        if (!PyUnicode_Check(name)) return PyObject_GenericSetAttr(self, name, value);
        if (value)
            setattr_record(self, py::reinterpret_borrow<py::str>(name), value);
        else
            delattr_record(self, py::reinterpret_borrow<py::str>(name));
        return 0;
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    return -1;
}

// The same as methods, for subclasses that reach them through their own dunder methods.
extern "C" PyObject* meth_getattr(PyObject* self, PyObject* name) {
    if (!PyUnicode_Check(name)) {
        PyErr_SetString(PyExc_TypeError, "attribute name must be a string");
        return nullptr;
    }
    return lookup_field_or_extra(self, name);
}

extern "C" PyObject* meth_setattr(PyObject* self, PyObject* args) {
    PyObject *name, *value;
    // "U" requires a str name, so the slot below never sees a non-str name through this method.
    if (!PyArg_ParseTuple(args, "UO:__setattr__", &name, &value)) return nullptr;
    if (record_setattro(self, name, value) < 0) return nullptr;
    Py_RETURN_NONE;
}

extern "C" PyObject* meth_delattr(PyObject* self, PyObject* name) {
    if (!PyUnicode_Check(name)) {
        PyErr_SetString(PyExc_TypeError, "attribute name must be a string");
        return nullptr;
    }
    if (record_setattro(self, name, nullptr) < 0) return nullptr;
    Py_RETURN_NONE;
}

// Static storage, because the method descriptors made from them keep pointers to these entries.
PyMethodDef g_getattr_def = {"__getattr__", meth_getattr, METH_O, nullptr};
PyMethodDef g_setattr_def = {"__setattr__", meth_setattr, METH_VARARGS, nullptr};
PyMethodDef g_delattr_def = {"__delattr__", meth_delattr, METH_O, nullptr};

void add_method(PyTypeObject* type, PyMethodDef* def) {
    // Setting a dunder on a type makes Python rebuild its slots, which is why bind_record_class
    // adds these last and then reinstalls the C slots.
    PyObject* descr = PyDescr_NewMethod(type, def);
    if (!descr) throw_py();
    int r = PyObject_SetAttrString(reinterpret_cast<PyObject*>(type), def->ml_name, descr);
    Py_DECREF(descr);
    if (r < 0) throw_py();
}

// Gives a record class the C-level slots, unless it (or a class between it and the bound class)
// defines its own attribute methods.
void install_attribute_slots(PyTypeObject* type) {
    // Walks the MRO from the class itself up to the bound class. If any class in between defines
    // one of the four attribute methods in its own dict, the slots are left alone so that Python
    // code runs. For a bound class the walk stops at its own entry, so it always gets the slots.
    PyObject* mro = type->tp_mro;
    for (Py_ssize_t i = 0; mro && i < PyTuple_GET_SIZE(mro); ++i) {
        auto* base = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
        if (base == g_metadata_type || base == g_element_type) break;
        for (const char* n : {"__getattr__", "__getattribute__", "__setattr__", "__delattr__"})
            if (PyDict_GetItemString(base->tp_dict, n)) return;
    }
    type->tp_getattro = record_getattro;
    type->tp_setattro = record_setattro;
}

// ---- equality, iteration, repr ----------------------------------------------------------------

py::list pairs(PyObject* self) {
    // (name, value) tuples: the set declared fields in table order, then the extra keys in
    // insertion order. Iteration, repr and str all use this.
    py::list out;
    auto add = [&](PyObject* dict) {
        PyObject *k, *v;
        Py_ssize_t pos = 0;
        while (PyDict_Next(dict, &pos, &k, &v)) {
            PyObject* t = PyTuple_Pack(2, k, v);
            if (!t) throw_py();
            int r = PyList_Append(out.ptr(), t);
            Py_DECREF(t);
            if (r < 0) throw_py();
        }
    };
    add(fields_of(self).ptr());
    if (is_metadata(self)) add(metadata_value(self).extra.ptr());
    return out;
}

py::object richcompare_eq(py::handle self, py::handle other) {
    PyObject* a = self.ptr();
    PyObject* b = other.ptr();
    // NotImplemented for non-records lets Python try the other operand's comparison.
    if (!is_metadata(b) && !is_element(b)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    // Classes must match exactly: a subclass instance with equal fields still compares unequal.
    if (Py_TYPE(a) != Py_TYPE(b)) return py::bool_(false);
    if (a == b) return py::bool_(true);
    int r = PyObject_RichCompareBool(fields_of(a).ptr(), fields_of(b).ptr(), Py_EQ);
    if (r < 0) throw_py();
    // Extra keys are compared only after the fields matched.
    if (r && is_metadata(a)) {
        r = PyObject_RichCompareBool(metadata_value(a).extra.ptr(), metadata_value(b).extra.ptr(), Py_EQ);
        if (r < 0) throw_py();
    }
    return py::bool_(r == 1);
}

std::string field_text(PyObject* self, const char* sep, bool with_class) {
    std::string out;
    // With the class name and ", " this is the repr, such as Meta(a=1, b='x'); str gives a=1
    // b='x'.
    if (with_class) out = std::string(_PyType_Name(Py_TYPE(self))) + "(";
    bool first = true;
    for (py::handle item : pairs(self)) {
        PyObject* k = PyTuple_GET_ITEM(item.ptr(), 0);
        PyObject* v = PyTuple_GET_ITEM(item.ptr(), 1);
        if (!first) out += sep;
        first = false;
        PyObject* r = PyObject_Repr(v);
        if (!r) throw_py();
        out += utf8(k) + "=" + utf8(r);
        Py_DECREF(r);
    }
    if (with_class) out += ")";
    return out;
}

// ---- the ValidationError class ----------------------------------------------------------------

void create_validation_error(py::handle scope_module_name) {
    // Creates a ValueError subclass named after the module, which is created once and shared by
    // every bound class. errors() builds a new list from _errors on each call, so callers cannot
    // change the stored list through it.
    std::string qualified = py::str(scope_module_name).cast<std::string>() + ".ValidationError";
    g_validation_error = PyErr_NewExceptionWithDoc(
        qualified.c_str(),
        "Raised when a record is built from values that do not fit its declared fields. A ValueError; "
        "errors() lists each offending field with its location, message and input.",
        PyExc_ValueError, nullptr);
    if (!g_validation_error) throw_py();
    py::handle cls(g_validation_error);
    orvant::pybind::make_picklable(cls);
    cls.attr("errors") = py::cpp_function(
        [](py::handle self) { return py::list(self.attr("_errors")); }, py::name("errors"), py::is_method(cls),
        "The list of errors, one mapping per offending field: loc, msg, type, input.");
}

py::dict model_dump(py::handle self, py::kwargs kw) {
    py::object exclude;
    // exclude is the only keyword accepted; any other name raises TypeError like a Python
    // signature would.
    for (auto [k, v] : kw) {
        if (py::str(k).cast<std::string>() != "exclude") {
            PyErr_Format(PyExc_TypeError, "model_dump() got an unexpected keyword argument '%U'", k.ptr());
            throw_py();
        }
        exclude = exclude_set(v);
    }
    return dump_record(self.ptr(), exclude ? exclude.ptr() : nullptr);
}

int record_traverse(PyObject* self, visitproc visit, void* arg) {
    // Visiting the base fields and the extra dict lets the cyclic collector find cycles that run
    // through record values. Unbuilt instances have nothing of their own to visit.
    if (RecordData* d = record_ptr(self)) {
        for (auto& f : d->base) Py_VISIT(f.ptr());
        if (is_metadata(self)) Py_VISIT(static_cast<ElementMetadata*>(d)->extra.ptr());
    }
    return g_base_traverse(self, visit, arg);
}

int record_clear(PyObject* self) {
    if (RecordData* d = record_ptr(self)) {
        for (auto& f : d->base) f = py::object();
        if (is_metadata(self)) {
            auto* md = static_cast<ElementMetadata*>(d);
            // The extra dict is emptied in place rather than dropped, so the object keeps a usable
            // dict after a collection breaks its cycle.
            if (md->extra) PyDict_Clear(md->extra.ptr());
        }
    }
    return g_base_clear(self);
}

// Data descriptors of the three fields every record class declares first, and of __dict__.
extern "C" PyObject* base_field_get(PyObject* self, void* closure) {
    RecordData* d = record_ptr(self);
    // closure holds the field index, 0 to 2. An unset field or an unbuilt instance reads as
    // AttributeError.
    PyObject* v = d ? d->base[reinterpret_cast<intptr_t>(closure)].ptr() : nullptr;
    if (!v) {
        PyErr_Format(PyExc_AttributeError, "'%.100s' object has no attribute", _PyType_Name(Py_TYPE(self)));
        return nullptr;
    }
    return Py_NewRef(v);
}

extern "C" int base_field_set(PyObject* self, PyObject* value, void* closure) {
    // Deletion is refused with AttributeError, matching delattr_record's rule that declared fields
    // cannot be deleted.
    if (!value) {
        PyErr_Format(PyExc_AttributeError, "cannot delete a field of '%.100s'", _PyType_Name(Py_TYPE(self)));
        return -1;
    }
    RecordData* d = record_ptr(self);
    if (!d) {
        orvant::pybind::set_unbuilt_error(Py_TYPE(self));
        return -1;
    }
    d->base[reinterpret_cast<intptr_t>(closure)] = py::reinterpret_borrow<py::object>(value);
    return 0;
}

// vars(record) gets a fresh dict of the declared fields; writing to it does not change the record.
extern "C" PyObject* fields_dict_get(PyObject* self, void*) {
    try {
        return fields_of(self).release().ptr();
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    return nullptr;
}

// One table per bound class; the getset descriptors keep pointers into these, so they must live as
// long as the types.
PyGetSetDef g_metadata_getsets[3];
PyGetSetDef g_element_getsets[3];
PyGetSetDef g_dict_getset = {"__dict__", fields_dict_get, nullptr,
                             "The declared fields in order (never the extra keys).", nullptr};

void add_getset(PyTypeObject* type, PyGetSetDef* def) {
    PyObject* descr = PyDescr_NewGetSet(type, def);
    if (!descr) throw_py();
    // Straight into the class's dict: "__dict__" cannot be assigned through the type.
    int r = PyDict_SetItemString(type->tp_dict, def->name, descr);
    Py_DECREF(descr);
    if (r < 0) throw_py();
    // The dict was written directly, so the type's attribute cache has to be told it changed.
    PyType_Modified(type);
}

}  // namespace

// ---- public -----------------------------------------------------------------------------------

const FieldSpec* ClassSpec::find(PyObject* name) const {
    // A linear scan by name; null for a name the class does not declare.
    for (const auto& f : fields)
        if (str_equal(f.name.ptr(), name)) return &f;
    return nullptr;
}

PyTypeObject* metadata_type() { return g_metadata_type; }
PyTypeObject* element_type() { return g_element_type; }
bool is_metadata(PyObject* o) { return g_metadata_type && PyObject_TypeCheck(o, g_metadata_type); }
bool is_element(PyObject* o) { return g_element_type && PyObject_TypeCheck(o, g_element_type); }

const ClassSpec& class_spec(PyTypeObject* cls) {
    // The attribute lookup walks the MRO, so a subclass without its own table gets its parent's.
    // The class has to be bound or derived from a bound class, otherwise this throws.
    PyObject* cap = PyObject_GetAttr(reinterpret_cast<PyObject*>(cls), g_spec_attr);
    if (!cap) throw_py();
    void* p = PyCapsule_GetPointer(cap, kSpecCapsule);
    // The pointer stays valid after the decref because the class still holds the capsule.
    Py_DECREF(cap);  // the class keeps it alive
    if (!p) throw_py();
    return *static_cast<const ClassSpec*>(p);
}

py::handle validation_error_type() { return g_validation_error; }

void raise_validation_error(const char* title, const std::vector<FieldError>& errors) {
    // With two faults for class Foo, the message starts "2 validation errors for Foo", then gives
    // each location and its message with the type, input value and input type in brackets.
    std::string msg = std::to_string(errors.size()) + " validation error" + (errors.size() == 1 ? "" : "s") +
                      " for " + title;
    py::list details;
    for (const auto& e : errors) {
        msg += "\n" + e.loc + "\n  " + e.msg + " [type=" + e.type;
        if (e.input) msg += ", input_value=" + short_repr(e.input.ptr()) + ", input_type=" + type_name(e.input.ptr());
        msg += "]";
        py::dict d;
        py::list loc;
        // Splits the dotted location into a tuple: "meta.x" gives ("meta", "x"), and a plain name
        // gives a one-element tuple.
        size_t start = 0;
        while (true) {
            size_t dot = e.loc.find('.', start);
            loc.append(py::str(e.loc.substr(start, dot == std::string::npos ? std::string::npos : dot - start)));
            if (dot == std::string::npos) break;
            start = dot + 1;
        }
        d["loc"] = py::tuple(loc);
        d["msg"] = e.msg;
        d["type"] = e.type;
        d["input"] = e.input ? e.input : py::object(py::none());
        details.append(d);
    }
    // The exception object is built first so that title and _errors can be attached before it is
    // raised. This function never returns.
    py::object exc = py::handle(g_validation_error)(msg);
    exc.attr("title") = title;
    exc.attr("_errors") = details;
    PyErr_SetObject(g_validation_error, exc.ptr());
    throw_py();
}

ElementMetadata& metadata_value(PyObject* md) {
    ElementMetadata* p = metadata_ptr(md);
    if (!p) orvant::pybind::throw_unbuilt(Py_TYPE(md));
    return *p;
}

// Keys the class does not declare are skipped without error. Positions 0 to 2 go straight into the
// storage, later ones through generic attributes.
void fill_record(PyObject* self, RecordData& data, py::dict fields) {
    const ClassSpec& spec = class_spec(Py_TYPE(self));
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    while (PyDict_Next(fields.ptr(), &pos, &k, &v)) {
        const FieldSpec* f = spec.find(k);
        if (!f) continue;
        auto index = static_cast<size_t>(f - spec.fields.data());
        if (index < 3)
            data.base[index] = py::reinterpret_borrow<py::object>(v);
        else if (PyObject_GenericSetAttr(self, k, v) < 0)
            throw_py();
    }
}

py::object new_metadata(PyTypeObject* cls, py::dict extra, py::dict fields) {
    // The extra dict is adopted as it is, not copied, so the caller's dict becomes the instance's.
    ElementMetadata value;
    value.extra = std::move(extra);
    py::object obj = new_instance(cls, g_metadata_tinfo, std::move(value));
    // The fields are set only after the instance is built, because later fields need a live object
    // for generic attribute storage.
    set_fields(obj.ptr(), std::move(fields));
    return obj;
}

py::object new_element(PyTypeObject* cls, py::dict fields) {
    py::object obj = new_instance(cls, g_element_tinfo, Element{});
    set_fields(obj.ptr(), std::move(fields));
    return obj;
}

py::dict validate_fields(PyTypeObject* cls, PyObject* kwargs, py::dict* extra) {
    py::dict fields;
    std::vector<FieldError> errors;
    validate_into(cls, kwargs, "", fields, extra, errors);
    if (!errors.empty()) {
        // The class __name__ is used as the error title.
        py::object name = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(cls)).attr("__name__");
        raise_validation_error(name.cast<std::string>().c_str(), errors);
    }
    return fields;
}

py::object metadata_from_mapping(PyTypeObject* cls, PyObject* mapping) {
    py::object kw = as_kwargs(mapping);
    py::dict extra;
    py::dict fields = validate_fields(cls, kw.ptr(), &extra);
    return new_metadata(cls, std::move(extra), std::move(fields));
}

py::dict dump_record(PyObject* self, PyObject* exclude) {
    // The dict is presized for every declared field plus every extra key, which is the largest it
    // can grow to.
    Py_ssize_t size = static_cast<Py_ssize_t>(class_spec(Py_TYPE(self)).fields.size()) +
                      (is_metadata(self) ? PyDict_GET_SIZE(metadata_value(self).extra.ptr()) : 0);
    auto out = py::reinterpret_steal<py::dict>(_PyDict_NewPresized(size));
    if (!out) throw_py();
    for_each_field(self, [&](PyObject* k, PyObject* v) {
        if (excluded(exclude, k)) return;
        // Nested records are dumped whole: exclude applies only to this record's own top-level
        // names.
        if (is_metadata(v) || is_element(v))
            dict_set(out.ptr(), k, dump_record(v, nullptr).ptr());
        else
            dict_set(out.ptr(), k, dump_value(v).ptr());
    });
    // Extra keys come after the fields, in their insertion order.
    if (is_metadata(self)) {
        PyObject *k, *v;
        Py_ssize_t pos = 0;
        PyObject* extra = metadata_value(self).extra.ptr();
        while (PyDict_Next(extra, &pos, &k, &v)) {
            if (excluded(exclude, k)) continue;
            dict_set(out.ptr(), k, dump_value(v).ptr());
        }
    }
    return out;
}

void bind_record_class(py::handle cls, ClassSpec spec, const char* module_name) {
    // The first call, for either class, sets up the globals both classes share.
    if (!g_spec_attr) {
        g_spec_attr = PyUnicode_InternFromString("__orvant_fields__");
        g_copy_deepcopy = py::object(py::module_::import("copy").attr("deepcopy")).release().ptr();
        create_validation_error(py::str(module_name));
    }
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    // keeps_extra selects the role: that class becomes the metadata type, any other the element
    // type.
    if (spec.keeps_extra) {
        g_metadata_type = type;
        g_metadata_tinfo = py::detail::get_type_info(typeid(ElementMetadata));
    } else {
        g_element_type = type;
        g_element_tinfo = py::detail::get_type_info(typeid(Element));
    }
    // Let the collector see the fields and extra keys, so cycles through them are found.
    g_base_traverse = type->tp_traverse;
    g_base_clear = type->tp_clear;
    type->tp_traverse = record_traverse;
    type->tp_clear = record_clear;
    PyGetSetDef* getsets = spec.keeps_extra ? g_metadata_getsets : g_element_getsets;
    // The spec must hold at least three fields: its first three become the getset descriptors over
    // base[0..2].
    for (intptr_t i = 0; i < 3; ++i) {
        // The names live as long as the class's field table (the capsule below).
        getsets[i] = {PyUnicode_AsUTF8(spec.fields[static_cast<size_t>(i)].name.ptr()), base_field_get,
                      base_field_set, nullptr, reinterpret_cast<void*>(i)};
        add_getset(type, &getsets[i]);
    }
    add_getset(type, &g_dict_getset);
    // Read before the spec is moved into its capsule.
    bool spec_keeps_extra = spec.keeps_extra;
    attach_spec(cls, std::move(spec));
    cls.attr("__module__") = module_name;

    auto method = [&](const char* name, auto&& f, const char* doc) {
        cls.attr(name) = py::cpp_function(std::forward<decltype(f)>(f), py::name(name), py::is_method(cls), doc);
    };

    // A classmethod, so the subclass itself arrives as c; any keywords given to the class
    // statement are accepted and ignored.
    PyObject* sub = PyClassMethod_New(py::cpp_function(
        [](py::handle c, py::kwargs) { init_subclass(c); }, py::name("__init_subclass__")).ptr());
    if (!sub) throw_py();
    cls.attr("__init_subclass__") = py::reinterpret_steal<py::object>(sub);

    method("model_dump", &model_dump,
           "A new dict of the declared fields then the extra keys, leaving out the names in `exclude`.");
    method("dict", &model_dump, "The same dict as model_dump().");
    method("model_copy", [](py::handle self) { return copy_record(self.ptr()); },
           "A shallow copy: a new record of the same class with its own fields and extra keys.");
    method("__copy__", [](py::handle self) { return copy_record(self.ptr()); }, nullptr);
    method("__deepcopy__",
           [](py::handle self, py::args args) {
               // The memo is optional and None means a new one; the copy module passes its own
               // dict, which is then shared with deep.
               py::object memo = args.size() ? py::reinterpret_borrow<py::object>(args[0]) : py::none();
               if (memo.is_none()) memo = py::dict();
               if (!PyDict_Check(memo.ptr())) throw py::type_error("memo must be a dict");
               return deepcopy_record(self.ptr(), memo.ptr());
           },
           nullptr);
    method("__eq__", &richcompare_eq, nullptr);
    method("__ne__",
           [](py::handle self, py::handle other) -> py::object {
               py::object r = richcompare_eq(self, other);
               if (r.is(py::handle(Py_NotImplemented))) return r;
               return py::bool_(!r.cast<bool>());
           },
           nullptr);
    // Records define equality and can be changed, so they are made unhashable.
    cls.attr("__hash__") = py::none();
    method("__iter__", [](py::handle self) { return py::iter(pairs(self.ptr())); }, nullptr);
    method("__repr__", [](py::handle self) { return field_text(self.ptr(), ", ", true); }, nullptr);
    method("__str__", [](py::handle self) { return field_text(self.ptr(), " ", false); }, nullptr);

    // Last: setting dunder attributes on the class resets its slots.
    if (spec_keeps_extra) add_method(type, &g_getattr_def);
    add_method(type, &g_setattr_def);
    add_method(type, &g_delattr_def);
    // The class's slots were reset by the dunders just added; this puts the C-level ones back.
    install_attribute_slots(type);
}

}  // namespace orvant::model
