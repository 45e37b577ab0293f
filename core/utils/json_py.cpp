// _core.utils.json_dumps / json_loads, and the host-object writer and reader behind them and
// behind the file helpers.
#include "utils/json_py.h"

#include <charconv>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/host_rules.h"
#include "python/convert.h"
#include "python/errors_py.h"
#include "python/gil.h"
#include "python/module.h"
#include "utils/json_parser.h"

namespace py = pybind11;

namespace orvant::pybind {

namespace {

// Walks host objects the way the host's encoder does and feeds the emitter.
class PyWriter {
public:
    // path_ holds the containers now being written, outermost first; each container is pushed on
    // entry and popped after its close().
    explicit PyWriter(json::Emitter& e) : e_(e) {}

    // The singletons are compared first because bool is a subclass of int; PyLong_Check alone
    // would write True as 1.
    void value(PyObject* o) {
        if (o == Py_None) return e_.null();
        if (o == Py_True) return e_.boolean(true);
        if (o == Py_False) return e_.boolean(false);
        if (PyUnicode_Check(o)) return e_.string(utf8(o));
        if (PyLong_Check(o)) return integer(o, false);
        if (PyFloat_Check(o)) return e_.number(PyFloat_AS_DOUBLE(o));
        // A tuple is written as an array, just like a list.
        if (PyList_Check(o) || PyTuple_Check(o)) {
            enter(o);
            e_.open('[');
            const bool list = PyList_Check(o);
            for (Py_ssize_t i = 0; i < (list ? PyList_GET_SIZE(o) : PyTuple_GET_SIZE(o)); ++i) {
                e_.item();
                value(list ? PyList_GET_ITEM(o, i) : PyTuple_GET_ITEM(o, i));
            }
            e_.close();
            path_.pop_back();
            return;
        }
        if (PyDict_Check(o)) {
            enter(o);
            e_.open('{');
            // An exact dict is walked in place; a dict subclass is walked through the list
            // PyMapping_Items returns.
            if (PyDict_CheckExact(o)) {
                PyObject *k, *v;
                Py_ssize_t pos = 0;
                while (PyDict_Next(o, &pos, &k, &v)) member(k, v);
            } else {
                py::object items = py::reinterpret_steal<py::object>(PyMapping_Items(o));
                if (!items) throw py::error_already_set();
                for (py::handle kv : items) {
                    py::tuple t = py::reinterpret_borrow<py::tuple>(kv);
                    // The borrowed key and value stay alive because items holds every pair until
                    // the loop ends.
                    member(t[0].ptr(), t[1].ptr());
                }
            }
            e_.close();
            path_.pop_back();
            return;
        }
        throw json::TypeError(std::string("Object of type ") + type_name(o) + " is not JSON serializable");
    }

private:
    static std::string type_name(PyObject* o) {
        py::object name = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(Py_TYPE(o))).attr("__name__");
        return to_utf8(name);
    }

    // Only ancestors are checked, so the same list appearing twice side by side is written twice,
    // while a list that contains itself is refused.
    void enter(PyObject* o) {
        for (PyObject* p : path_)
            if (p == o) throw json::ValueError("Circular reference detected");
        // With kMaxDepth containers already open the next one is refused, so deep host structures
        // end in an error, not in deep recursion.
        if (path_.size() >= static_cast<size_t>(json::kMaxDepth))
            throw json::DepthError("maximum recursion depth exceeded while encoding a JSON object");
        path_.push_back(o);
    }

    // UTF-8 of a str (lone surrogates in their 3-byte form), without caching it in the object.
    std::string_view utf8(PyObject* s) {
        if (PyUnicode_IS_ASCII(s))
            return std::string_view(static_cast<const char*>(PyUnicode_DATA(s)), static_cast<size_t>(PyUnicode_GET_LENGTH(s)));
        scratch_.clear();
        const int kind = PyUnicode_KIND(s);
        const void* data = PyUnicode_DATA(s);
        for (Py_ssize_t i = 0, n = PyUnicode_GET_LENGTH(s); i < n; ++i)
            host::append_utf8(scratch_, PyUnicode_READ(kind, data, i));
        return scratch_;
    }

    // Only an exact int that fits in long long takes the fast path; a larger int or any int
    // subclass is written as the decimal text from int's own repr, whatever a subclass's repr
    // gives.
    void integer(PyObject* o, bool as_key) {
        int overflow = 0;
        long long n = PyLong_CheckExact(o) ? PyLong_AsLongLongAndOverflow(o, &overflow) : 0;
        if (PyLong_CheckExact(o) && !overflow) {
            // -1 is a valid result, so only a pending host error marks a failure.
            if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
            if (as_key)
                e_.key(std::to_string(n));
            else
                e_.integer(n);
            return;
        }
        py::object text = py::reinterpret_steal<py::object>(PyLong_Type.tp_repr(o));
        if (!text) throw py::error_already_set();
        std::string t = to_utf8(text);
        if (as_key)
            e_.key(t);
        else
            e_.raw(t);
    }

    // Key kinds are tested in this order because True, False and None must be caught before
    // PyLong_Check would treat a bool as an integer key.
    void member(PyObject* k, PyObject* v) {
        if (PyUnicode_Check(k)) {
            // The key is written before value(v) runs, so a key held in scratch_ is used up before
            // a nested string can overwrite it.
            e_.key(utf8(k));
        } else if (PyFloat_Check(k)) {
            e_.float_key(PyFloat_AS_DOUBLE(k));
        } else if (k == Py_True) {
            e_.key("true");
        } else if (k == Py_False) {
            e_.key("false");
        } else if (k == Py_None) {
            e_.key("null");
        } else if (PyLong_Check(k)) {
            integer(k, true);
        } else {
            throw json::TypeError("keys must be str, int, float, bool or None, not " + type_name(k));
        }
        value(v);
    }

    json::Emitter& e_;
    std::vector<PyObject*> path_;
    std::string scratch_;
};

// Builds host objects for the parser; member names are shared str objects, as the host's
// decoder shares them.
struct PyBuilder {
    using Node = py::object;
    using Array = py::list;
    using Object = py::dict;

    // Takes ownership of a new reference; a null result means the host has already set an error.
    static py::object check(PyObject* o) {
        if (!o) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(o);
    }
    Node null() { return py::none(); }
    Node boolean(bool b) { return py::bool_(b); }
    Node real(double d) { return check(PyFloat_FromDouble(d)); }
    // Text that fits in long long is converted directly; longer text such as
    // "99999999999999999999" goes to PyLong_FromString, which has no size limit.
    Node integer(std::string_view text) {
        long long n = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), n);
        if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return check(PyLong_FromLongLong(n));
        return check(PyLong_FromString(std::string(text).c_str(), nullptr, 10));
    }
    Node string(std::string_view s) { return from_utf8(s); }
    Array begin_array() { return py::list(); }
    void push(Array& a, Node&& v) {
        if (PyList_Append(a.ptr(), v.ptr()) != 0) throw py::error_already_set();
    }
    Node end_array(Array&& a) { return std::move(a); }
    Object begin_object() { return py::dict(); }
    void set(Object& o, std::string_view k, Node&& v) {
        auto it = keys.find(k);
        // Each distinct name becomes one str object that is reused by every object in the
        // document.
        if (it == keys.end()) it = keys.emplace(std::string(k), from_utf8(k)).first;
        // A repeated name replaces the earlier value and keeps the earlier position, as a dict
        // does.
        if (PyDict_SetItem(o.ptr(), it->second.ptr(), v.ptr()) != 0) throw py::error_already_set();
    }
    Node end_object(Object&& o) { return std::move(o); }

    // find() is called with a string_view, so the map is declared with TextHash and the
    // transparent equal_to<>.
    std::unordered_map<std::string, py::object, orvant::pybind::TextHash, std::equal_to<>> keys;
};

// What the host's encoder writes for an instance of a subclass of its JSON types.
std::optional<Value> plain_form(const Opaque& handle) {
    // The hook runs inside json::dumps, which json_dumps_value calls with the GIL released, so the
    // GIL must be taken again before any host object is touched.
    orvant::pybind::HeldGil gil;
    py::object o = opaque_object(handle);
    PyObject* p = o.ptr();
    if (PyUnicode_Check(p)) return Value(to_utf8(o));
    // Int's own repr gives the decimal text, and reading it back with loads yields an integer
    // Value of any size.
    if (PyLong_Check(p)) {
        py::object text = py::reinterpret_steal<py::object>(PyLong_Type.tp_repr(p));
        if (!text) throw py::error_already_set();
        return json::loads(to_utf8(text));  // the decimal text read back as an integer value
    }
    if (PyFloat_Check(p)) return Value(PyFloat_AS_DOUBLE(p));
    if (PyList_Check(p) || PyTuple_Check(p)) {
        py::object items = py::reinterpret_steal<py::object>(PySequence_List(p));
        if (!items) throw py::error_already_set();
        return to_value(items);
    }
    if (PyDict_Check(p)) {
        py::object items = py::reinterpret_steal<py::object>(PyMapping_Items(p));
        if (!items) throw py::error_already_set();
        Dict d;
        for (py::handle kv : items) {
            py::tuple t = py::reinterpret_borrow<py::tuple>(kv);
            d.set(to_value(t[0]), to_value(t[1]));
        }
        return Value(std::move(d));
    }
    // For any other kind, nullopt tells the emitter to raise TypeError naming the type.
    return std::nullopt;
}

}  // namespace

// Unlike json_dumps, these options carry plain_form, which is needed only when host objects have
// first become core Values.
json::DumpOptions host_dump_options(int indent, bool ensure_ascii, bool allow_nan) {
    json::DumpOptions o;
    o.indent = indent;
    o.ensure_ascii = ensure_ascii;
    o.allow_nan = allow_nan;
    o.opaque = plain_form;
    return o;
}

// Host objects are walked directly with the GIL held; PyWriter handles subclasses itself, so no
// opaque hook is set.
std::string json_dumps(py::handle obj, int indent, bool ensure_ascii, bool allow_nan) {
    json::DumpOptions o;
    o.indent = indent;
    o.ensure_ascii = ensure_ascii;
    o.allow_nan = allow_nan;
    std::string out;
    json::Emitter e(out, o);
    PyWriter(e).value(obj.ptr());
    return out;
}

py::object json_loads(std::string_view text, py::handle doc) {
    try {
        PyBuilder b;
        return json::Parser<PyBuilder>(text, b).document();
    } catch (const json::DecodeError& e) {
        // The host error gets the position in code points and the whole document; without doc, a
        // str is rebuilt from the text.
        set_json_decode_error(e.msg, doc ? py::reinterpret_borrow<py::object>(doc) : py::object(from_utf8(text)), e.pos);
        throw py::error_already_set();
    }
}

}  // namespace orvant::pybind

ORVANT_BINDINGS(json, 10) {
    auto u = orvant::pybind::submodule(m, "utils");
    u.def("json_dumps", [](py::handle obj, py::object indent, bool ensure_ascii, bool allow_nan) {
        int ind = -1;
        // A negative indent becomes 0, so it still breaks lines, only without indentation.
        if (!indent.is_none()) ind = std::max(0, indent.cast<int>());
        return orvant::pybind::from_utf8(orvant::pybind::json_dumps(obj, ind, ensure_ascii, allow_nan));
    }, py::arg("obj"), py::arg("indent") = py::none(), py::arg("ensure_ascii") = true, py::arg("allow_nan") = true);
    // The same through core values (what the core's own writers and readers do).
    u.def("json_dumps_value", [](py::handle obj, py::object indent, bool ensure_ascii, bool allow_nan) {
        int ind = indent.is_none() ? -1 : std::max(0, indent.cast<int>());
        orvant::Value v = orvant::pybind::to_value(obj);
        auto o = orvant::pybind::host_dump_options(ind, ensure_ascii, allow_nan);
        std::string text;
        {
            // Writing core Values needs no host objects, so the GIL is released; plain_form takes
            // it back whenever an Opaque is met.
            orvant::pybind::ReleasedGil nogil;
            text = orvant::json::dumps(v, o);
        }
        return orvant::pybind::from_utf8(text);
    }, py::arg("obj"), py::arg("indent") = py::none(), py::arg("ensure_ascii") = true, py::arg("allow_nan") = true);
    u.def("json_loads_value", [](py::str s) {
        std::string text = orvant::pybind::to_utf8(s);
        orvant::Value v;
        try {
            v = orvant::json::loads(text);
        } catch (const orvant::json::DecodeError& e) {
            orvant::pybind::set_json_decode_error(e.msg, s, e.pos);
            throw py::error_already_set();
        }
        return orvant::pybind::to_py(v);
    }, py::arg("s"));
    u.def("json_loads", [](py::str s) {
        // An ASCII str's data is already valid UTF-8, and s stays alive for the whole parse, so
        // the view is enough.
        if (PyUnicode_IS_ASCII(s.ptr()))  // the text itself, without a copy
            return orvant::pybind::json_loads(
                std::string_view(static_cast<const char*>(PyUnicode_DATA(s.ptr())),
                                 static_cast<size_t>(PyUnicode_GET_LENGTH(s.ptr()))), s);
        // Other text is first encoded to UTF-8; DecodeError still reports positions in code
        // points, so errors match the host's.
        std::string text = orvant::pybind::to_utf8(s);
        return orvant::pybind::json_loads(text, s);
    }, py::arg("s"));
}
