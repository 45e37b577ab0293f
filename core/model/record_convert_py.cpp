#include "model/record_convert_py.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/record_py.h"
#include "python/convert.h"
#include "python/module.h"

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

Value model_value(PyObject* v, int depth);

// The usual record's metadata opens with the three declared fields, each a str. Called for each
// key in order with `at` starting at 0: false when the key at this place breaks that; `at` reaches
// 3 once all three were seen.
bool declared_in_order(KeyId id, PyObject* v, KeyId& at) {
    if (at >= 3) return true;
    if (id != at || !PyUnicode_CheckExact(v)) return false;
    ++at;
    return true;
}

// The plain record's outer shape: an exact dict holding text and structure as str and metadata as
// an exact dict (borrowed references). False for anything else.
bool plain_parts(PyObject* item, PyObject*& text, PyObject*& structure, PyObject*& metadata) {
    if (!PyDict_CheckExact(item)) return false;
    text = PyDict_GetItemWithError(item, text_key());
    structure = text ? PyDict_GetItemWithError(item, structure_key()) : nullptr;
    metadata = structure ? PyDict_GetItemWithError(item, metadata_key()) : nullptr;
    if (!metadata) {
        if (PyErr_Occurred()) throw_py();
        return false;
    }
    if (!PyUnicode_CheckExact(text) || !PyUnicode_CheckExact(structure) || !PyDict_CheckExact(metadata)) return false;
    return true;
}

// The usual record read directly: a dict whose text and structure are str and whose metadata dict
// starts with the three declared fields as str, every key a str. False for anything else (the
// general path then reads it, or names its fault).
// `wanted`: the key ids to take (null: all); the others are only checked. Records of a structure in
// `whole` are taken whole; `in_part` tells whether the record was not.
bool read_plain(PyObject* item, KeyIds& ids, Record& r, const std::vector<bool>* wanted,
                std::span<const std::string_view> whole, bool& in_part) {
    PyObject *text, *structure, *metadata;
    if (!plain_parts(item, text, structure, metadata)) return false;
    r.structure = utf8(structure);
    if (wanted && std::find(whole.begin(), whole.end(), r.structure) != whole.end()) wanted = nullptr;
    in_part = wanted != nullptr;
    Metadata& md = r.metadata;
    if (!wanted) md.reserve(static_cast<size_t>(PyDict_GET_SIZE(metadata)));  // read in part: a few keys
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    KeyId at = 0;
    while (PyDict_Next(metadata, &pos, &k, &v)) {
        if (!PyUnicode_CheckExact(k)) return false;
        KeyId id = ids.get(k);
        if (!declared_in_order(id, v, at)) return false;
        if (wanted && (id >= wanted->size() || !(*wanted)[id])) continue;
        md.append(id, model_value(v, 0));
    }
    if (at < 3) return false;
    r.text = utf8(text);
    return true;
}

bool is_plain(PyObject* item) {
    PyObject *text, *structure, *metadata;
    if (!plain_parts(item, text, structure, metadata)) return false;
    static PyObject* const declared[3] = {key_object(keys::source_id), key_object(keys::source_type_id),
                                          key_object(keys::loaded_datetime_id)};
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    int at = 0;
    while (PyDict_Next(metadata, &pos, &k, &v)) {
        if (!PyUnicode_CheckExact(k)) return false;
        if (at < 3) {
            if (!PyUnicode_CheckExact(v)) return false;
            if (k != declared[at]) {
                int eq = PyUnicode_Compare(k, declared[at]);
                if (eq == -1 && PyErr_Occurred()) throw_py();
                if (eq != 0) return false;
            }
            ++at;
        }
    }
    return at == 3;
}

// A value of a record the record model read, as the core holds it: lists, tuples and dicts,
// subclasses too, become core containers of their items (the record model's dump rebuilds them
// so), a str subclass becomes its text; anything else converts as to_value does.
Value model_value(PyObject* v, int depth) {
    const bool list = PyList_Check(v), tuple = PyTuple_Check(v), dict = PyDict_Check(v);
    if (!list && !tuple && !dict) {
        if (PyUnicode_Check(v)) return Value(utf8(v));
        return orvant::pybind::to_value(v);
    }
    if (depth >= 2000) {
        PyErr_SetString(PyExc_RecursionError, "maximum nesting depth exceeded while reading a value");
        throw_py();
    }
    if (dict) {
        Dict d;
        d.reserve(static_cast<size_t>(PyDict_GET_SIZE(v)));
        PyObject *k, *item;
        Py_ssize_t pos = 0;
        while (PyDict_Next(v, &pos, &k, &item)) d.set(orvant::pybind::to_value(k), model_value(item, depth + 1));
        return Value(std::move(d));
    }
    std::vector<Value> items;
    const Py_ssize_t n = list ? PyList_GET_SIZE(v) : PyTuple_GET_SIZE(v);
    items.reserve(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < (list ? PyList_GET_SIZE(v) : n); ++i)
        items.push_back(model_value(list ? PyList_GET_ITEM(v, i) : PyTuple_GET_ITEM(v, i), depth + 1));
    if (list) return Value(List{std::move(items)});
    Tuple t;
    t.items = std::move(items);
    return Value(std::move(t));
}

py::object record_part(PyObject* record, PyObject* key) {
    PyObject* v = PyObject_GetItem(record, key);
    if (!v) throw_py();
    return py::reinterpret_steal<py::object>(v);
}

// Any record the record model accepts, read as Element.from_list_dict reads it: the same lookups
// in the same order, the metadata built by the record model itself, so every fault raises the
// record model's own error. For the records that are not the usual kind (mappings of other types,
// str subclasses, metadata in another order...).
Record read_by_model(PyObject* item) {
    py::object text = record_part(item, text_key());
    py::object structure = record_part(item, structure_key());
    py::object mapping = record_part(item, metadata_key());
    py::object md = metadata_from_mapping(metadata_type(), mapping.ptr());
    if (!PyUnicode_Check(text.ptr()) || !PyUnicode_Check(structure.ptr())) {
        py::dict fields;
        if (PyDict_SetItem(fields.ptr(), text_key(), text.ptr()) < 0 ||
            PyDict_SetItem(fields.ptr(), structure_key(), structure.ptr()) < 0 ||
            PyDict_SetItem(fields.ptr(), metadata_key(), md.ptr()) < 0)
            throw_py();
        validate_fields(element_type(), fields.ptr(), nullptr);  // raises, naming the fields
    }
    Record r;
    r.text = utf8(text.ptr());
    r.structure = utf8(structure.ptr());
    const ElementMetadata& given = metadata_value(md.ptr());
    PyObject* extra = given.extra.ptr();
    r.metadata.reserve(3 + static_cast<size_t>(PyDict_GET_SIZE(extra)));
    const KeyId declared[3] = {keys::source_id, keys::source_type_id, keys::loaded_datetime_id};
    for (int i = 0; i < 3; ++i) r.metadata.append(declared[i], Value(utf8(given.base[i].ptr())));
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    while (PyDict_Next(extra, &pos, &k, &v)) r.metadata.append(keys::intern(utf8(k)), model_value(v, 0));
    return r;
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

bool is_container(PyObject* v, bool subclasses) {
    if (subclasses) return PyList_Check(v) || PyDict_Check(v) || PyTuple_Check(v);
    return PyList_CheckExact(v) || PyDict_CheckExact(v) || PyTuple_CheckExact(v);
}

py::object copy_value(PyObject* v, bool subclasses);

// A copy of a dict with its values copied (keys shared).
py::object copy_dict(PyObject* d, bool subclasses) {
    PyObject* out = PyDict_CheckExact(d) ? PyDict_Copy(d) : PyDict_New();
    if (!out) throw_py();
    py::object hold = py::reinterpret_steal<py::object>(out);
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    if (!PyDict_CheckExact(d))
        while (PyDict_Next(d, &pos, &k, &v))
            if (PyDict_SetItem(out, k, v) < 0) throw_py();
    pos = 0;
    while (PyDict_Next(out, &pos, &k, &v)) {
        if (!is_container(v, subclasses)) continue;
        py::object copied = copy_value(v, subclasses);
        // Replacing the value of a present key never resizes the dict, so the walk goes on.
        if (PyDict_SetItem(out, k, copied.ptr()) < 0) throw_py();
    }
    return hold;
}

py::object copy_value(PyObject* v, bool subclasses) {
    if (!is_container(v, subclasses)) return py::reinterpret_borrow<py::object>(v);
    CopyDepth depth;
    if (PyDict_Check(v)) return copy_dict(v, subclasses);
    const bool list = PyList_Check(v);
    Py_ssize_t n = list ? PyList_GET_SIZE(v) : PyTuple_GET_SIZE(v);
    PyObject* out = list ? PyList_New(n) : PyTuple_New(n);
    if (!out) throw_py();
    py::object hold = py::reinterpret_steal<py::object>(out);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = list ? PyList_GET_ITEM(v, i) : PyTuple_GET_ITEM(v, i);
        py::object c = copy_value(item, subclasses);
        if (list)
            PyList_SET_ITEM(out, i, c.release().ptr());
        else
            PyTuple_SET_ITEM(out, i, c.release().ptr());
    }
    return hold;
}

// {text, structure, metadata copied}.
py::object copy_parts(PyObject* text, PyObject* structure, PyObject* metadata, bool subclasses) {
    py::object md = copy_dict(metadata, subclasses);
    return orvant::model::pybind::record_dict(text, structure, md.ptr());
}

// {text, structure, metadata copied} of a record is_plain accepted.
py::object copy_plain(PyObject* record, bool subclasses) {
    PyObject* text = PyDict_GetItemWithError(record, text_key());
    PyObject* structure = text ? PyDict_GetItemWithError(record, structure_key()) : nullptr;
    PyObject* metadata = structure ? PyDict_GetItemWithError(record, metadata_key()) : nullptr;
    if (!metadata) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_KeyError, "element record changed while it was read");
        throw_py();
    }
    return copy_parts(text, structure, metadata, subclasses);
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

// The same for metadata given up: its values are freed as they cross (see to_py(Value&&)).
py::object metadata_to_py(Metadata&& md) {
    std::vector<Metadata::Entry> entries = md.release();
    PyObject* d = _PyDict_NewPresized(static_cast<Py_ssize_t>(entries.size()));
    if (!d) throw_py();
    py::object hold = py::reinterpret_steal<py::object>(d);
    for (auto& e : entries) {
        py::object v = orvant::pybind::to_py(std::move(e.value));
        if (PyDict_SetItem(d, key_object(e.key), v.ptr()) < 0) throw_py();
    }
    return hold;
}

// The host str of each structure met in a batch (records of one batch mostly share a few).
class Structures {
public:
    explicit Structures(SharedTexts& texts) : texts_(texts) {}
    const py::object& get(const std::string& s) {
        if (!last_ || s != last_name_) {
            last_ = texts_.get(s);
            last_name_ = s;
        }
        return last_;
    }

private:
    SharedTexts& texts_;
    std::string last_name_;
    py::object last_;
};

py::object record_with_metadata(Record& r, py::object metadata, Structures& structures) {
    py::object text = orvant::pybind::from_utf8(r.text);
    return orvant::model::pybind::record_dict(text.ptr(), structures.get(r.structure).ptr(), metadata.ptr());
}

// Whether `s` holds this text.
bool same_text(PyObject* s, const std::string& text) {
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(s, &n);
    if (!p) PyErr_Clear();
    return p && std::string_view(p, static_cast<size_t>(n)) == text;
}

// One new element-record dict; `origin` is the caller's record the metadata came from (or null).
// With `take`, nobody else holds the origin nor reuses it: its metadata dict is taken as it is,
// and the origin itself when the record is unchanged.
py::object record_to_py(Record& r, PyObject* origin, SharedTexts& texts, bool take = false) {
    py::object text;
    PyObject* given_structure = nullptr;
    if (origin) {
        PyObject* given = PyDict_GetItemWithError(origin, text_key());
        if (given && PyUnicode_CheckExact(given)) {
            if (same_text(given, r.text)) text = py::reinterpret_borrow<py::object>(given);
        } else if (PyErr_Occurred()) {
            throw_py();
        }
        given_structure = PyDict_GetItemWithError(origin, structure_key());
        if (!given_structure && PyErr_Occurred()) throw_py();
    }
    if (!text) text = orvant::pybind::from_utf8(r.text);
    py::object metadata;
    if (origin) {
        PyObject* given = PyDict_GetItemWithError(origin, metadata_key());
        if (!given && PyErr_Occurred()) throw_py();
        if (given && PyDict_CheckExact(given)) {
            if (take && given_structure && PyUnicode_CheckExact(given_structure) && same_text(given_structure, r.structure) &&
                PyDict_GetItem(origin, text_key()) == text.ptr() && bare_record(origin))
                return py::reinterpret_borrow<py::object>(origin);
            metadata = take ? py::reinterpret_borrow<py::object>(given) : copy_dict(given, false);
        }
        if (!metadata && r.metadata.partial()) throw std::logic_error("the record read in part is gone");
    }
    py::object structure = texts.get(r.structure);
    if (!metadata) metadata = metadata_to_py(r.metadata);
    return orvant::model::pybind::record_dict(text.ptr(), structure.ptr(), metadata.ptr());
}

bool exact_containers_from(PyObject* v, int depth) {
    if (!is_container(v, true)) return true;
    if (!is_container(v, false) || depth >= kMaxCopyDepth) return false;
    PyObject *k, *item;
    Py_ssize_t pos = 0;
    if (PyDict_Check(v)) {
        while (PyDict_Next(v, &pos, &k, &item))
            if (!exact_containers_from(item, depth + 1)) return false;
        return true;
    }
    const bool list = PyList_Check(v);
    const Py_ssize_t n = list ? PyList_GET_SIZE(v) : PyTuple_GET_SIZE(v);
    for (Py_ssize_t i = 0; i < n; ++i)
        if (!exact_containers_from(list ? PyList_GET_ITEM(v, i) : PyTuple_GET_ITEM(v, i), depth + 1)) return false;
    return true;
}

}  // namespace

bool exact_containers(PyObject* v) { return exact_containers_from(v, 0); }

Value record_value(PyObject* v) { return model_value(v, 0); }

py::object record_dict(PyObject* text, PyObject* structure, PyObject* metadata) {
    PyObject* d = _PyDict_NewPresized(3);
    if (!d) throw_py();
    py::object rec = py::reinterpret_steal<py::object>(d);
    if (PyDict_SetItem(d, text_key(), text) < 0 || PyDict_SetItem(d, structure_key(), structure) < 0 ||
        PyDict_SetItem(d, metadata_key(), metadata) < 0)
        throw_py();
    return rec;
}

py::object copy_host_value(PyObject* v) { return copy_value(v, false); }

bool bare_record(PyObject* record) {
    if (!PyDict_CheckExact(record) || PyDict_GET_SIZE(record) != 3) return false;
    PyObject* const order[3] = {text_key(), structure_key(), metadata_key()};
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    for (PyObject* expected : order) {
        if (!PyDict_Next(record, &pos, &k, &v)) return false;
        if (k == expected) continue;
        if (!PyUnicode_CheckExact(k)) return false;
        const int differs = PyUnicode_Compare(k, expected);
        if (differs == -1 && PyErr_Occurred()) throw_py();
        if (differs) return false;
    }
    return true;
}

py::object copy_host_record(PyObject* record) { return copy_plain(record, false); }

struct PlainReader::Impl {
    KeyIds ids;
    std::vector<int> slot;  // per key id: its place among the wanted keys, or -1
};

PlainReader::PlainReader(std::span<const KeyId> wanted) : impl_(new Impl) {
    for (size_t i = 0; i < wanted.size(); ++i) {
        if (impl_->slot.size() <= wanted[i]) impl_->slot.resize(wanted[i] + 1, -1);
        impl_->slot[wanted[i]] = static_cast<int>(i);
    }
}

PlainReader::~PlainReader() { delete impl_; }

py::object PlainReader::read_copy(PyObject* record, Parts& parts, std::span<PyObject*> values) {
    std::fill(values.begin(), values.end(), nullptr);
    if (!plain_parts(record, parts.text, parts.structure, parts.metadata)) return {};
    PyObject* copy = PyDict_Copy(parts.metadata);
    if (!copy) throw_py();
    py::object hold = py::reinterpret_steal<py::object>(copy);
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    KeyId at = 0;
    while (PyDict_Next(copy, &pos, &k, &v)) {
        if (!PyUnicode_CheckExact(k)) return {};
        const KeyId id = impl_->ids.get(k);
        if (!declared_in_order(id, v, at)) return {};
        if (is_container(v, false)) {
            py::object copied = copy_value(v, false);
            // Replacing the value of a present key never resizes the dict, so the walk goes on.
            if (PyDict_SetItem(copy, k, copied.ptr()) < 0) throw_py();
            v = copied.ptr();  // the dict holds it now
        }
        if (id < impl_->slot.size() && impl_->slot[id] >= 0) values[static_cast<size_t>(impl_->slot[id])] = v;
    }
    if (at < 3) return {};
    return hold;
}

bool plain_record(PyObject* record) { return is_plain(record); }

py::object copy_through_model(py::handle records, py::handle require, bool handed_over) {
    CollectorPause pause;
    py::tuple items = py::reinterpret_steal<py::tuple>(PySequence_Tuple(records.ptr()));
    if (!items) throw_py();
    const Py_ssize_t n = PyTuple_GET_SIZE(items.ptr());
    // Per record, read once: not a usual record, a usual one to copy, or one that comes back as it
    // is (handed over, and its copy would equal it).
    enum Kind : char { unusual, copied, itself };
    std::vector<Kind> kind(static_cast<size_t>(n), unusual);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyTuple_GET_ITEM(items.ptr(), i);
        if (!is_plain(item)) {
            if (!require.is_none()) return py::none();
            continue;
        }
        PyObject* metadata = PyDict_GetItem(item, metadata_key());
        if (!require.is_none()) {
            const int has = PyDict_Contains(metadata, require.ptr());
            if (has < 0) throw_py();
            if (!has) return py::none();
        }
        kind[static_cast<size_t>(i)] = handed_over && bare_record(item) && exact_containers(metadata) ? itself : copied;
    }
    py::list out(n);
    py::object element;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyTuple_GET_ITEM(items.ptr(), i);
        py::object copied_record;
        if (kind[static_cast<size_t>(i)] == itself) {
            copied_record = py::reinterpret_borrow<py::object>(item);
        } else if (kind[static_cast<size_t>(i)] == copied) {
            copied_record = copy_plain(item, true);
        } else {
            // The record model reads it (and names its fault).
            if (!element) element = py::module_::import("orvant.model.element").attr("Element");
            py::list one;
            one.append(py::handle(item));
            copied_record = element.attr("to_list_dict")(element.attr("from_list_dict")(one))[py::int_(0)];
        }
        PyList_SET_ITEM(out.ptr(), i, copied_record.release().ptr());
    }
    return out;
}

HostRecords::HostRecords(py::handle records, std::span<const KeyId> only, std::span<const std::string_view> whole) {
    // Any iterable, as the record model takes it (read once).
    items_ = py::reinterpret_steal<py::tuple>(PySequence_Tuple(records.ptr()));
    if (!items_) throw_py();
    const Py_ssize_t n = PyTuple_GET_SIZE(items_.ptr());
    records_.reserve(static_cast<size_t>(n));
    KeyIds ids;
    std::vector<bool> wanted;
    for (KeyId k : only) {
        if (wanted.size() <= k) wanted.resize(k + 1, false);
        wanted[k] = true;
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyTuple_GET_ITEM(items_.ptr(), i);
        Record r;
        bool in_part = false;
        if (read_plain(item, ids, r, only.empty() ? nullptr : &wanted, whole, in_part)) {
            if (!in_part)
                r.metadata.set_origin(static_cast<uint32_t>(i));
            else
                r.metadata.set_partial(static_cast<uint32_t>(i));
        } else {
            r = read_by_model(item);
        }
        records_.push_back(std::move(r));
    }
}

Record HostRecords::read_whole(uint32_t position) const {
    if (position >= size()) throw std::out_of_range("no caller's record at that position");
    PyObject* item = PyTuple_GET_ITEM(items_.ptr(), static_cast<Py_ssize_t>(position));
    KeyIds ids;
    Record r;
    bool in_part = false;
    if (!read_plain(item, ids, r, nullptr, {}, in_part)) return read_by_model(item);
    r.metadata.set_origin(position);
    return r;
}

py::list HostRecords::to_py(Records&& records, bool reuse, bool handed_over) const {
    CollectorPause pause;
    SharedTexts texts;
    const auto n = static_cast<uint32_t>(PyTuple_GET_SIZE(items_.ptr()));
    std::vector<bool> taken(handed_over ? n : 0);
    py::list out(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        Record& r = records[i];
        const uint32_t origin = r.metadata.origin();
        PyObject* from = reuse && origin < n ? PyTuple_GET_ITEM(items_.ptr(), origin) : nullptr;
        const bool take = from && handed_over && !taken[origin];
        if (take) taken[origin] = true;
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), record_to_py(r, from, texts, take).release().ptr());
    }
    records.clear();
    return out;
}

namespace {

// Whether every value is immutable for the host (no list, tuple or dict inside).
bool flat(const Metadata& md) {
    for (const auto& e : md)
        if (e.value.is_sequence() || e.value.is_dict()) return false;
    return true;
}

}  // namespace

py::list records_to_py(Records& records) {
    CollectorPause pause;
    SharedTexts texts;
    Structures structures(texts);
    // Metadata that several records share is converted once; each record gets its own shallow copy
    // (when its values are all immutable, else a conversion of its own). Records in a row mostly
    // share the same metadata, so the last one found is tried first.
    std::unordered_map<const void*, py::object> shared;
    const void* last_identity = nullptr;
    PyObject* last_converted = nullptr;
    py::list out(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        Record& r = records[i];
        py::object rec;
        const void* identity = r.metadata.identity();
        if (identity && identity == last_identity) {
            PyObject* copy = PyDict_Copy(last_converted);
            if (!copy) throw_py();
            rec = record_with_metadata(r, py::reinterpret_steal<py::object>(copy), structures);
        } else if (r.metadata.shared() && flat(r.metadata)) {
            auto it = shared.find(identity);
            if (it == shared.end()) it = shared.emplace(identity, metadata_to_py(r.metadata)).first;
            last_identity = identity;
            last_converted = it->second.ptr();
            PyObject* copy = PyDict_Copy(last_converted);
            if (!copy) throw_py();
            rec = record_with_metadata(r, py::reinterpret_steal<py::object>(copy), structures);
        } else if (!r.metadata.shared() && !r.metadata.partial()) {
            rec = record_with_metadata(r, metadata_to_py(std::move(r.metadata)), structures);
        } else {
            rec = record_to_py(r, nullptr, texts);
        }
        // The text and metadata now live in the host.
        std::string().swap(r.text);
        r.metadata = Metadata();
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), rec.release().ptr());
    }
    return out;
}

py::list records_to_py(Records&& records) {
    py::list out = records_to_py(records);
    records.clear();
    return out;
}

py::list records_to_py(size_t count, const BatchFill& fill, size_t batch_size) {
    CollectorPause pause;
    SharedTexts texts;  // the outermost scope: each batch's conversion shares its texts
    batch_size = std::max<size_t>(batch_size, 1);
    py::list out(count);
    Records batch;
    for (size_t from = 0; from < count; from += batch_size) {
        const size_t to = std::min(count, from + batch_size);
        fill(from, to, batch);
        if (batch.size() != to - from) throw std::logic_error("a batch of records has the wrong size");
        py::list part = records_to_py(batch);
        for (size_t i = from; i < to; ++i)
            PyList_SET_ITEM(out.ptr(), Py_ssize_t(i), Py_NewRef(PyList_GET_ITEM(part.ptr(), Py_ssize_t(i - from))));
    }
    return out;
}

}  // namespace orvant::model::pybind

ORVANT_BINDINGS(model_record_convert, 1) {
    auto sub = orvant::pybind::submodule(m, "model");
    sub.def("copy_through_model", &orvant::model::pybind::copy_through_model, pybind11::arg("records"),
            pybind11::arg("require") = pybind11::none(), pybind11::arg("handed_over") = false,
            "Element.to_list_dict(Element.from_list_dict(records)), without making Element objects for the "
            "usual records; None when `require` is given and a record is not a usual one or its metadata "
            "lacks that key. With `handed_over` (records nobody else holds), a record its copy would equal "
            "comes back as it is.");
}
