#include "python/convert.h"

#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "python/gil.h"

namespace py = pybind11;

namespace orvant::pybind {

std::string to_utf8(py::handle obj) {
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(obj.ptr(), &n);
    if (p) return std::string(p, static_cast<size_t>(n));
    PyErr_Clear();
    py::object bytes = py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(obj.ptr(), "utf-8", "surrogatepass"));
    if (!bytes) throw py::error_already_set();
    char* data = nullptr;
    Py_ssize_t len = 0;
    PyBytes_AsStringAndSize(bytes.ptr(), &data, &len);
    return std::string(data, static_cast<size_t>(len));
}

Utf8View::Utf8View(py::handle str) {
    Py_ssize_t n = 0;
    if (const char* p = PyUnicode_AsUTF8AndSize(str.ptr(), &n)) {
        view_ = std::string_view(p, static_cast<size_t>(n));
        return;
    }
    PyErr_Clear();
    copy_ = to_utf8(str);
    view_ = copy_;
}

py::str from_utf8(std::string_view s) {
    PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogatepass");
    if (!o) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(o);
}

Opaque make_opaque(py::handle obj) {
    PyObject* p = obj.ptr();
    Py_INCREF(p);
    return Opaque{std::shared_ptr<void>(p, [](void* q) {
        if (!Py_IsInitialized()) return;
        // When the process is ending the reference goes with it.
        HeldGil gil(HeldGil::Try{});
        if (gil) Py_DECREF(static_cast<PyObject*>(q));
    }), nullptr};
}

py::object opaque_object(const Opaque& o) {
    return py::reinterpret_borrow<py::object>(static_cast<PyObject*>(o.object.get()));
}

namespace {
// Nesting deeper than this is refused (a container that holds itself would recurse forever).
constexpr int kMaxDepth = 2000;
thread_local int t_depth = 0;
struct DepthGuard {
    DepthGuard() {
        if (++t_depth > kMaxDepth) {
            --t_depth;
            PyErr_SetString(PyExc_RecursionError, "maximum nesting depth exceeded while reading a value");
            throw py::error_already_set();
        }
    }
    ~DepthGuard() { --t_depth; }
};
}  // namespace

namespace {

// While a caller's tree is read (tree_value): the key whose lists of rows of str are read as grids
// (null: none), and that subclasses of str, list, tuple and dict are read as their base.
thread_local const std::string_view* t_grid_key = nullptr;
thread_local bool t_tree = false;

bool is_str(PyObject* p) { return PyUnicode_CheckExact(p) || (t_tree && PyUnicode_Check(p)); }
bool is_list(PyObject* p) { return PyList_CheckExact(p) || (t_tree && PyList_Check(p)); }

// The host list `rows` as a grid when it is a non-empty list of lists of str (else nullopt).
std::optional<TextGrid> grid_of(PyObject* rows) {
    const Py_ssize_t n = PyList_GET_SIZE(rows);
    if (n == 0) return std::nullopt;
    size_t cells = 0;
    for (Py_ssize_t r = 0; r < n; ++r) {
        PyObject* row = PyList_GET_ITEM(rows, r);
        if (!is_list(row)) return std::nullopt;
        for (Py_ssize_t c = 0; c < PyList_GET_SIZE(row); ++c)
            if (!is_str(PyList_GET_ITEM(row, c))) return std::nullopt;
        cells += static_cast<size_t>(PyList_GET_SIZE(row));
    }
    TextGrid grid;
    grid.reserve(0, cells);
    for (Py_ssize_t r = 0; r < n; ++r) {
        PyObject* row = PyList_GET_ITEM(rows, r);
        const Py_ssize_t width = PyList_GET_SIZE(row);
        grid.add_rows(1, static_cast<size_t>(width));
        for (Py_ssize_t c = 0; c < width; ++c)
            grid.set(static_cast<size_t>(r), static_cast<size_t>(c),
                     grid.add_text(Utf8View(PyList_GET_ITEM(row, c)).view()));
    }
    return grid;
}

}  // namespace

Value tree_value(py::handle obj, std::string_view grid_key) {
    const std::string_view* outer_key = t_grid_key;
    const bool outer_tree = t_tree;
    t_grid_key = grid_key.empty() ? nullptr : &grid_key;
    t_tree = true;
    try {
        Value v = to_value(obj);
        t_grid_key = outer_key;
        t_tree = outer_tree;
        return v;
    } catch (...) {
        t_grid_key = outer_key;
        t_tree = outer_tree;
        throw;
    }
}

Value to_value(py::handle obj) {
    PyObject* p = obj.ptr();
    if (p == Py_None) return Value();
    if (p == Py_True) return Value(true);
    if (p == Py_False) return Value(false);
    if (PyUnicode_CheckExact(p)) return Value(to_utf8(obj));
    if (PyLong_CheckExact(p)) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(p, &overflow);
        if (overflow == 0) {
            if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
            return Value(static_cast<long long>(v));
        }
        return Value(BigInt{to_utf8(py::str(obj))});
    }
    if (PyFloat_CheckExact(p)) return Value(PyFloat_AS_DOUBLE(p));
    if (t_tree && PyUnicode_Check(p)) return Value(to_utf8(obj));
    DepthGuard guard;
    if (is_list(p)) {
        List l;
        Py_ssize_t n = PyList_GET_SIZE(p);
        l.items.reserve(static_cast<size_t>(n));
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(p); ++i) l.items.push_back(to_value(PyList_GET_ITEM(p, i)));
        return Value(std::move(l));
    }
    if (PyDict_CheckExact(p) || (t_tree && PyDict_Check(p))) {
        Dict d;
        d.reserve(static_cast<size_t>(PyDict_GET_SIZE(p)));
        PyObject *k, *v;
        Py_ssize_t pos = 0;
        while (PyDict_Next(p, &pos, &k, &v)) {
            if (t_grid_key && is_list(v) && is_str(k)) {
                Py_ssize_t n = 0;
                const char* key = PyUnicode_AsUTF8AndSize(k, &n);
                if (!key) PyErr_Clear();
                if (key && std::string_view(key, static_cast<size_t>(n)) == *t_grid_key)
                    if (std::optional<TextGrid> grid = grid_of(v)) {
                        d.set(to_value(k), Value(std::move(*grid)));
                        continue;
                    }
            }
            d.set(to_value(k), to_value(v));
        }
        return Value(std::move(d));
    }
    if (PyTuple_CheckExact(p) || (t_tree && PyTuple_Check(p))) {
        Tuple t;
        Py_ssize_t n = PyTuple_GET_SIZE(p);
        t.items.reserve(static_cast<size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) t.items.push_back(to_value(PyTuple_GET_ITEM(p, i)));
        return Value(std::move(t));
    }
    Opaque o = make_opaque(obj);
    o.number = host_number(p);
    return Value(std::move(o));
}

// The texts of a sharing scope. ASCII texts sit in an open-addressing table of the host str objects
// themselves, found by hash and compared with the object's own bytes, so a text costs one slot
// beside its str; other texts keep a UTF-8 copy as their key. Each table keeps at most kKept texts.
// When one is full, the texts met only once so far go (a run of a million different texts, such
// as a made-up header row, neither grows the table nor keeps the texts that repeat after it from
// being shared), and those that repeated stay; once those fill half the table, it keeps what it
// holds, and a new text is made for its place alone.
struct SharedTexts::Impl {
    static constexpr size_t kKept = size_t(1) << 16;
    struct Slot {
        size_t hash = 0;
        PyObject* object = nullptr;  // a reference of the table's own
        bool repeated = false;
    };
    struct Other {
        py::object object;
        bool repeated = false;
    };
    std::vector<Slot> slots = std::vector<Slot>(1024);  // a power of two, at most half used
    size_t used = 0;
    bool slots_settled = false;
    std::unordered_map<std::string, Other, TextHash, std::equal_to<>> other;
    bool other_settled = false;

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        for (Slot& s : slots) Py_XDECREF(s.object);
    }

    py::object get(std::string_view s) {
        const size_t h = TextHash{}(s);
        for (unsigned char c : s)
            if (c >= 0x80) return get_other(s);
        for (size_t i = h & (slots.size() - 1);; i = (i + 1) & (slots.size() - 1)) {
            Slot& slot = slots[i];
            if (!slot.object) {
                PyObject* o = PyUnicode_New(static_cast<Py_ssize_t>(s.size()), 127);
                if (!o) throw py::error_already_set();
                if (!s.empty()) std::memcpy(PyUnicode_1BYTE_DATA(o), s.data(), s.size());
                py::object made = py::reinterpret_steal<py::object>(o);
                if (used >= kKept && !slots_settled) {
                    keep_repeated();
                    i = h & (slots.size() - 1);
                    while (slots[i].object) i = (i + 1) & (slots.size() - 1);
                }
                if (used >= kKept) return made;
                slots[i] = Slot{h, made.inc_ref().ptr(), false};
                if (++used * 2 > slots.size()) grow();
                return made;
            }
            if (slot.hash == h && static_cast<size_t>(PyUnicode_GET_LENGTH(slot.object)) == s.size() &&
                std::memcmp(PyUnicode_1BYTE_DATA(slot.object), s.data(), s.size()) == 0) {
                slot.repeated = true;
                return py::reinterpret_borrow<py::object>(slot.object);
            }
        }
    }

private:
    py::object get_other(std::string_view s) {
        auto it = other.find(s);
        if (it != other.end()) {
            it->second.repeated = true;
            return it->second.object;
        }
        py::object o = from_utf8(s);
        if (other.size() >= kKept && !other_settled) {
            std::erase_if(other, [](const auto& entry) { return !entry.second.repeated; });
            other_settled = other.size() >= kKept / 2;
        }
        if (other.size() < kKept) other.emplace(std::string(s), Other{o, false});
        return o;
    }

    // The texts met once so far go; the table settles when those that repeated fill half of it.
    void keep_repeated() {
        std::vector<Slot> kept(slots.size());
        const size_t mask = kept.size() - 1;
        used = 0;
        for (Slot& s : slots) {
            if (!s.object) continue;
            if (!s.repeated) {
                Py_DECREF(s.object);
                continue;
            }
            size_t i = s.hash & mask;
            while (kept[i].object) i = (i + 1) & mask;
            kept[i] = s;
            ++used;
        }
        slots.swap(kept);
        slots_settled = used >= kKept / 2;
    }

    void grow() {
        std::vector<Slot> bigger(slots.size() * 2);
        const size_t mask = bigger.size() - 1;
        for (const Slot& s : slots) {
            if (!s.object) continue;
            size_t i = s.hash & mask;
            while (bigger[i].object) i = (i + 1) & mask;
            bigger[i] = s;
        }
        slots.swap(bigger);
    }
};

namespace {
// While a batch of records is converted, short texts that repeat (source, font names, colours,
// structures, table cells) are made once and shared.
thread_local SharedTexts::Impl* t_short_texts = nullptr;
constexpr size_t kShortText = 64;

py::object str_value(std::string_view s) {
    if (t_short_texts && s.size() <= kShortText) return t_short_texts->get(s);
    return from_utf8(s);
}

// Mapping keys repeat across records ("text", "metadata", "page_number", ...): short ASCII keys
// are interned, so every record shares one key object instead of making its own. The first few
// thousand are also kept here by their text (used with the GIL held), so a key met again is found
// without making a str to look it up.
py::object key_str(const std::string& key) {
    if (key.size() <= 32) {
        // Never freed: the references it holds outlive the interpreter's own teardown.
        static auto& kept = *new std::unordered_map<std::string, PyObject*, TextHash, std::equal_to<>>;
        constexpr size_t kKept = 4096;
        auto it = kept.find(key);
        if (it != kept.end()) return py::reinterpret_borrow<py::object>(it->second);
        bool ascii = true;
        for (unsigned char c : key) ascii = ascii && c < 0x80 && c != 0;
        if (ascii) {
            PyObject* o = PyUnicode_InternFromString(key.c_str());
            if (!o) throw py::error_already_set();
            py::object interned = py::reinterpret_steal<py::object>(o);
            if (kept.size() < kKept) kept.emplace(key, py::object(interned).release().ptr());
            return interned;
        }
    }
    return from_utf8(key);
}

// A dict key: a str one interned (key_str), any other converted as a value.
py::object key_of(const Value& k) { return k.is_str() ? key_str(k.as_str()) : to_py(k); }

py::object to_py_container(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::List: {
            const auto& items = v.as_list().items;
            PyObject* l = PyList_New(static_cast<Py_ssize_t>(items.size()));
            if (!l) throw py::error_already_set();
            py::object hold = py::reinterpret_steal<py::object>(l);
            for (size_t i = 0; i < items.size(); ++i)
                PyList_SET_ITEM(l, static_cast<Py_ssize_t>(i), to_py(items[i]).release().ptr());
            return hold;
        }
        case Value::Kind::Tuple: {
            const auto& items = v.as_tuple().items;
            PyObject* t = PyTuple_New(static_cast<Py_ssize_t>(items.size()));
            if (!t) throw py::error_already_set();
            py::object hold = py::reinterpret_steal<py::object>(t);
            for (size_t i = 0; i < items.size(); ++i)
                PyTuple_SET_ITEM(t, static_cast<Py_ssize_t>(i), to_py(items[i]).release().ptr());
            return hold;
        }
        case Value::Kind::Dict: {
            py::object d = py::reinterpret_steal<py::object>(_PyDict_NewPresized(static_cast<Py_ssize_t>(v.as_dict().size())));
            if (!d) throw py::error_already_set();
            for (const auto& [k, val] : v.as_dict()) {
                py::object pk = key_of(k), pv = to_py(val);
                if (PyDict_SetItem(d.ptr(), pk.ptr(), pv.ptr()) != 0) throw py::error_already_set();
            }
            return d;
        }
        default: return py::none();
    }
}
}  // namespace

py::object to_py(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::List:
        case Value::Kind::Tuple:
        case Value::Kind::Dict: {
            DepthGuard guard;
            return to_py_container(v);
        }
        case Value::Kind::None: return py::none();
        case Value::Kind::Bool: return py::bool_(v.as_bool());
        case Value::Kind::Int: return py::reinterpret_steal<py::object>(PyLong_FromLongLong(v.as_int()));
        case Value::Kind::BigInt: {
            PyObject* o = PyLong_FromString(v.as_bigint().decimal.c_str(), nullptr, 10);
            if (!o) throw py::error_already_set();
            return py::reinterpret_steal<py::object>(o);
        }
        case Value::Kind::Float: return py::reinterpret_steal<py::object>(PyFloat_FromDouble(v.as_float()));
        case Value::Kind::Str: return str_value(v.as_str());
        case Value::Kind::Opaque: return opaque_object(v.as_opaque());
        case Value::Kind::Grid: return to_py(v.as_grid());
    }
    return py::none();
}

py::object to_py(Value&& v) {
    const bool list = v.is_list();
    if (v.is_dict()) {
        DepthGuard guard;
        Dict& dict = v.as_dict();
        py::object d = py::reinterpret_steal<py::object>(_PyDict_NewPresized(static_cast<Py_ssize_t>(dict.size())));
        if (!d) throw py::error_already_set();
        for (size_t i = 0; i < dict.size(); ++i) {
            const Value& k = dict.items()[i].first;
            py::object pk = key_of(k);
            py::object pv = to_py(std::move(dict.value_at(i)));
            if (PyDict_SetItem(d.ptr(), pk.ptr(), pv.ptr()) != 0) throw py::error_already_set();
        }
        v = Value();
        return d;
    }
    if (!list && !v.is_tuple()) {  // (a grid is only shared: it is converted, not given up)
        py::object out = to_py(static_cast<const Value&>(v));
        v = Value();
        return out;
    }
    DepthGuard guard;
    std::vector<Value>& items = v.items();
    const auto n = static_cast<Py_ssize_t>(items.size());
    PyObject* o = list ? PyList_New(n) : PyTuple_New(n);
    if (!o) throw py::error_already_set();
    py::object hold = py::reinterpret_steal<py::object>(o);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = to_py(std::move(items[static_cast<size_t>(i)])).release().ptr();
        if (list)
            PyList_SET_ITEM(o, i, item);
        else
            PyTuple_SET_ITEM(o, i, item);
    }
    v = Value();
    return hold;
}

py::object to_py(const TextGrid& grid) {
    DepthGuard guard;
    PyObject* rows = PyList_New(static_cast<Py_ssize_t>(grid.size()));
    if (!rows) throw py::error_already_set();
    py::object hold = py::reinterpret_steal<py::object>(rows);
    for (size_t r = 0; r < grid.size(); ++r) {
        const TextGrid::Row row = grid[r];
        PyObject* cells = PyList_New(static_cast<Py_ssize_t>(row.size()));
        if (!cells) throw py::error_already_set();
        PyList_SET_ITEM(rows, static_cast<Py_ssize_t>(r), cells);
        for (size_t c = 0; c < row.size(); ++c)
            PyList_SET_ITEM(cells, static_cast<Py_ssize_t>(c), str_value(row[c]).release().ptr());
    }
    return hold;
}

SharedTexts::SharedTexts() : impl_(nullptr), outer_(t_short_texts) {
    if (!outer_) {
        impl_ = new Impl;
        t_short_texts = impl_;
    }
}

SharedTexts::~SharedTexts() {
    if (impl_) {
        t_short_texts = outer_;
        delete impl_;
    }
}

py::object SharedTexts::get(std::string_view s) { return str_value(s); }

}  // namespace orvant::pybind
