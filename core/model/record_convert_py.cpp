#include "model/record_convert_py.h"

#include <string>
#include <vector>

#include "python/convert.h"

namespace orvant::model::pybind {

namespace {

using orvant::pybind::CollectorPause;
using orvant::pybind::SharedTexts;

[[noreturn]] void throw_py() { throw py::error_already_set(); }

PyObject* interned(const char* s) {
    PyObject* o = PyUnicode_InternFromString(s);
    if (!o) throw_py();
    return o;  // kept for the life of the process
}

PyObject* text_key() {
    static PyObject* k = interned("text");
    return k;
}
PyObject* structure_key() {
    static PyObject* k = interned("structure");
    return k;
}
PyObject* metadata_key() {
    static PyObject* k = interned("metadata");
    return k;
}

// The host str of each key id, made once and kept (the registry bounds their number).
PyObject* key_object(KeyId k) {
    static std::vector<PyObject*> objects;
    if (k < objects.size() && objects[k]) return objects[k];
    std::string_view name = keys::name(k);
    PyObject* o = PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), "surrogatepass");
    if (!o) throw_py();
    PyUnicode_InternInPlace(&o);
    if (objects.size() <= k) objects.resize(k + 1, nullptr);
    objects[k] = o;
    return o;
}

// Key ids of the host key objects met while reading one list (the key objects are kept alive by
// the list, so their addresses stay valid).
class KeyIds {
public:
    KeyId get(PyObject* key) {
        Slot& s = slots_[(reinterpret_cast<uintptr_t>(key) >> 4) % kSlots];
        if (s.object == key) return s.id;
        KeyId id = keys::intern(orvant::pybind::to_utf8(key));
        s = {key, id};
        return id;
    }

private:
    static constexpr size_t kSlots = 257;
    struct Slot {
        PyObject* object = nullptr;
        KeyId id = 0;
    };
    Slot slots_[kSlots];
};

std::string utf8(PyObject* s) { return orvant::pybind::to_utf8(s); }

// The usual record read directly: a dict whose text and structure are str and whose metadata dict
// starts with the three declared fields as str, every key a str. False for anything else (the
// general path then reads it, or names its fault).
bool read_plain(PyObject* item, KeyIds& ids, Record& r) {
    if (!PyDict_CheckExact(item)) return false;
    PyObject* text = PyDict_GetItemWithError(item, text_key());
    PyObject* structure = text ? PyDict_GetItemWithError(item, structure_key()) : nullptr;
    PyObject* metadata = structure ? PyDict_GetItemWithError(item, metadata_key()) : nullptr;
    if (!metadata) {
        if (PyErr_Occurred()) throw_py();
        return false;
    }
    if (!PyUnicode_CheckExact(text) || !PyUnicode_CheckExact(structure) || !PyDict_CheckExact(metadata)) return false;
    Metadata& md = r.metadata;
    md.reserve(static_cast<size_t>(PyDict_GET_SIZE(metadata)));
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    KeyId at = 0;
    while (PyDict_Next(metadata, &pos, &k, &v)) {
        if (!PyUnicode_CheckExact(k)) return false;
        KeyId id = ids.get(k);
        if (at < 3) {
            if (id != at || !PyUnicode_CheckExact(v)) return false;
            ++at;
        }
        md.append(id, orvant::pybind::to_value(v));
    }
    if (at < 3) return false;
    r.text = utf8(text);
    r.structure = utf8(structure);
    return true;
}

thread_local int t_copy_depth = 0;
constexpr int kMaxCopyDepth = 2000;

struct CopyDepth {
    CopyDepth() {
        if (++t_copy_depth > kMaxCopyDepth) {
            --t_copy_depth;
            PyErr_SetString(PyExc_RecursionError, "maximum nesting depth exceeded while copying a value");
            throw_py();
        }
    }
    ~CopyDepth() { --t_copy_depth; }
};

// A copy of an exact dict with its values copied (keys shared).
py::object copy_dict(PyObject* d) {
    PyObject* out = PyDict_Copy(d);
    if (!out) throw_py();
    py::object hold = py::reinterpret_steal<py::object>(out);
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    while (PyDict_Next(out, &pos, &k, &v)) {
        if (!PyList_CheckExact(v) && !PyDict_CheckExact(v) && !PyTuple_CheckExact(v)) continue;
        py::object copied = copy_host_value(v);
        // Replacing the value of a present key never resizes the dict, so the walk goes on.
        if (PyDict_SetItem(out, k, copied.ptr()) < 0) throw_py();
    }
    return hold;
}

py::object metadata_to_py(const Metadata& md) {
    PyObject* d = _PyDict_NewPresized(static_cast<Py_ssize_t>(md.size()));
    if (!d) throw_py();
    py::object hold = py::reinterpret_steal<py::object>(d);
    for (const auto& e : md) {
        py::object v = orvant::pybind::to_py(e.value);
        if (PyDict_SetItem(d, key_object(e.key), v.ptr()) < 0) throw_py();
    }
    return hold;
}

// One new element-record dict; `origin` is the caller's record the metadata came from (or null).
py::object record_to_py(Record& r, PyObject* origin, SharedTexts& texts) {
    PyObject* d = _PyDict_NewPresized(3);
    if (!d) throw_py();
    py::object rec = py::reinterpret_steal<py::object>(d);
    py::object text;
    if (origin) {
        PyObject* given = PyDict_GetItemWithError(origin, text_key());
        if (given && PyUnicode_CheckExact(given)) {
            Py_ssize_t n = 0;
            const char* p = PyUnicode_AsUTF8AndSize(given, &n);
            if (!p) PyErr_Clear();
            if (p && std::string_view(p, static_cast<size_t>(n)) == r.text) text = py::reinterpret_borrow<py::object>(given);
        } else if (PyErr_Occurred()) {
            throw_py();
        }
    }
    if (!text) text = orvant::pybind::from_utf8(r.text);
    py::object structure = texts.get(r.structure);
    py::object metadata;
    if (origin) {
        PyObject* given = PyDict_GetItemWithError(origin, metadata_key());
        if (!given && PyErr_Occurred()) throw_py();
        if (given && PyDict_CheckExact(given)) metadata = copy_dict(given);
    }
    if (!metadata) metadata = metadata_to_py(r.metadata);
    if (PyDict_SetItem(d, text_key(), text.ptr()) < 0 || PyDict_SetItem(d, structure_key(), structure.ptr()) < 0 ||
        PyDict_SetItem(d, metadata_key(), metadata.ptr()) < 0)
        throw_py();
    return rec;
}

}  // namespace

py::object copy_host_value(PyObject* v) {
    if (PyDict_CheckExact(v)) {
        CopyDepth depth;
        return copy_dict(v);
    }
    const bool list = PyList_CheckExact(v);
    if (!list && !PyTuple_CheckExact(v)) return py::reinterpret_borrow<py::object>(v);
    CopyDepth depth;
    Py_ssize_t n = list ? PyList_GET_SIZE(v) : PyTuple_GET_SIZE(v);
    PyObject* out = list ? PyList_New(n) : PyTuple_New(n);
    if (!out) throw_py();
    py::object hold = py::reinterpret_steal<py::object>(out);
    for (Py_ssize_t i = 0; i < n; ++i) {
        // A list may change length while its items are copied (only through host code; never here),
        // so its size is read again.
        if (list && i >= PyList_GET_SIZE(v)) break;
        PyObject* item = list ? PyList_GET_ITEM(v, i) : PyTuple_GET_ITEM(v, i);
        py::object c = copy_host_value(item);
        if (list)
            PyList_SET_ITEM(out, i, c.release().ptr());
        else
            PyTuple_SET_ITEM(out, i, c.release().ptr());
    }
    return hold;
}

py::object copy_host_record(PyObject* record) {
    SharedTexts texts;
    PyObject* text = PyDict_GetItemWithError(record, text_key());
    PyObject* structure = text ? PyDict_GetItemWithError(record, structure_key()) : nullptr;
    PyObject* metadata = structure ? PyDict_GetItemWithError(record, metadata_key()) : nullptr;
    if (!metadata) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_KeyError, "element record changed while it was read");
        throw_py();
    }
    PyObject* d = _PyDict_NewPresized(3);
    if (!d) throw_py();
    py::object rec = py::reinterpret_steal<py::object>(d);
    py::object md = copy_host_value(metadata);
    if (PyDict_SetItem(d, text_key(), text) < 0 || PyDict_SetItem(d, structure_key(), structure) < 0 ||
        PyDict_SetItem(d, metadata_key(), md.ptr()) < 0)
        throw_py();
    return rec;
}

HostRecords::HostRecords(py::handle records) {
    PyObject* p = records.ptr();
    if (!PyList_CheckExact(p) && !PyTuple_CheckExact(p)) {
        // Names the fault as the general reading does.
        records_ = records_from_value(orvant::pybind::to_value(records));
        items_ = py::tuple();
        return;
    }
    items_ = py::reinterpret_steal<py::tuple>(PySequence_Tuple(p));
    if (!items_) throw_py();
    const Py_ssize_t n = PyTuple_GET_SIZE(items_.ptr());
    records_.reserve(static_cast<size_t>(n));
    KeyIds ids;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyTuple_GET_ITEM(items_.ptr(), i);
        Record r;
        if (read_plain(item, ids, r)) {
            r.metadata.set_origin(static_cast<uint32_t>(i));
        } else {
            r = record_from_value(orvant::pybind::to_value(item));
        }
        records_.push_back(std::move(r));
    }
}

py::list HostRecords::to_py(Records&& records, bool reuse) const {
    CollectorPause pause;
    SharedTexts texts;
    const auto n = static_cast<uint32_t>(PyTuple_GET_SIZE(items_.ptr()));
    py::list out(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        Record& r = records[i];
        const uint32_t origin = r.metadata.origin();
        PyObject* from = reuse && origin < n ? PyTuple_GET_ITEM(items_.ptr(), origin) : nullptr;
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), record_to_py(r, from, texts).release().ptr());
    }
    records.clear();
    return out;
}

py::list records_to_py(Records&& records) {
    CollectorPause pause;
    SharedTexts texts;
    py::list out(records.size());
    for (size_t i = 0; i < records.size(); ++i)
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), record_to_py(records[i], nullptr, texts).release().ptr());
    records.clear();
    return out;
}

}  // namespace orvant::model::pybind
