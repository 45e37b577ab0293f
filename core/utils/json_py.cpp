// _core.utils.json_dumps / json_loads: the JSON writer and reader seen from Python, with the
// host's exceptions (TypeError, ValueError, json.JSONDecodeError, RecursionError).
#include "utils/json_py.h"

#include <charconv>
#include <optional>
#include <vector>

#include "host/host_rules.h"
#include "python/convert.h"
#include "python/module.h"

namespace py = pybind11;

namespace orvant::pybind {

namespace {

// Containers on the path from the root to the current one, to find a list or mapping that
// contains itself before the value is converted.
void check_cycles(PyObject* o, std::vector<PyObject*>& path) {
    const bool list = PyList_Check(o), tuple = PyTuple_Check(o), dict = PyDict_Check(o);
    if (!list && !tuple && !dict) return;
    for (PyObject* p : path)
        if (p == o) throw py::value_error("Circular reference detected");
    if (path.size() > static_cast<size_t>(json::kMaxDepth)) {
        PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded while encoding a JSON object");
        throw py::error_already_set();
    }
    path.push_back(o);
    if (list) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(o); ++i) check_cycles(PyList_GET_ITEM(o, i), path);
    } else if (tuple) {
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(o); ++i) check_cycles(PyTuple_GET_ITEM(o, i), path);
    } else {
        PyObject *k, *v;
        Py_ssize_t pos = 0;
        while (PyDict_Next(o, &pos, &k, &v)) check_cycles(v, path);
    }
    path.pop_back();
}

// What the host's encoder writes for instances of subclasses of its JSON types.
std::optional<Value> plain_form(const Opaque& handle) {
    py::gil_scoped_acquire gil;
    py::object o = opaque_object(handle);
    PyObject* p = o.ptr();
    if (PyUnicode_Check(p)) {
        PyObject* s = PyUnicode_FromObject(p);
        if (!s) throw py::error_already_set();
        return to_value(py::reinterpret_steal<py::object>(s));
    }
    if (PyLong_Check(p)) {
        PyObject* s = PyLong_Type.tp_repr(p);
        if (!s) throw py::error_already_set();
        std::string text = to_utf8(py::reinterpret_steal<py::object>(s));
        int64_t n = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), n);
        if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return Value(static_cast<long long>(n));
        return Value(BigInt{text});
    }
    if (PyFloat_Check(p)) return Value(PyFloat_AsDouble(p));
    if (PyList_Check(p) || PyTuple_Check(p)) {
        py::list items = py::reinterpret_steal<py::list>(PySequence_List(p));
        if (!items) throw py::error_already_set();
        return to_value(items);
    }
    if (PyDict_Check(p)) {
        Dict d;
        PyObject* items = PyMapping_Items(p);
        if (!items) throw py::error_already_set();
        py::object hold = py::reinterpret_steal<py::object>(items);
        for (py::handle kv : hold) {
            py::tuple t = py::reinterpret_borrow<py::tuple>(kv);
            d.set(to_value(t[0]), to_value(t[1]));
        }
        return Value(std::move(d));
    }
    return std::nullopt;
}

}  // namespace

Value json_ready_value(py::handle obj) {
    std::vector<PyObject*> path;
    check_cycles(obj.ptr(), path);
    return to_value(obj);
}

json::DumpOptions json_dump_options(int indent, bool ensure_ascii, bool allow_nan) {
    json::DumpOptions o;
    o.indent = indent;
    o.ensure_ascii = ensure_ascii;
    o.allow_nan = allow_nan;
    o.opaque = plain_form;
    return o;
}

std::string json_dumps(const Value& v, const json::DumpOptions& o) {
    try {
        py::gil_scoped_release nogil;
        return json::dumps(v, o);
    } catch (const json::TypeError& e) {
        throw py::type_error(e.what());
    } catch (const json::ValueError& e) {
        throw py::value_error(e.what());
    } catch (const json::DepthError& e) {
        PyErr_SetString(PyExc_RecursionError, e.what());
        throw py::error_already_set();
    }
}

py::object json_loads(std::string_view text, py::handle doc) {
    Value v;
    try {
        py::gil_scoped_release nogil;
        v = json::loads(text);
    } catch (const json::DecodeError& e) {
        py::object d = doc ? py::reinterpret_borrow<py::object>(doc) : py::object(from_utf8(text));
        py::object err = py::module_::import("json").attr("JSONDecodeError")(e.msg, d, e.pos);
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(err.ptr())), err.ptr());
        throw py::error_already_set();
    } catch (const json::DepthError& e) {
        PyErr_SetString(PyExc_RecursionError, e.what());
        throw py::error_already_set();
    }
    return to_py(v);
}

}  // namespace orvant::pybind

ORVANT_BINDINGS(json, 10) {
    auto u = orvant::pybind::submodule(m, "utils");
    u.def("json_dumps", [](py::handle obj, py::object indent, bool ensure_ascii, bool allow_nan) {
        int ind = -1;
        if (!indent.is_none()) ind = std::max(0, indent.cast<int>());
        orvant::Value v = orvant::pybind::json_ready_value(obj);
        return orvant::pybind::from_utf8(
            orvant::pybind::json_dumps(v, orvant::pybind::json_dump_options(ind, ensure_ascii, allow_nan)));
    }, py::arg("obj"), py::arg("indent") = py::none(), py::arg("ensure_ascii") = true, py::arg("allow_nan") = true);
    u.def("json_loads", [](py::str s) {
        std::string text = orvant::pybind::to_utf8(s);
        return orvant::pybind::json_loads(text, s);
    }, py::arg("s"));
}
