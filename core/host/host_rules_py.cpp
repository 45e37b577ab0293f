// _core.host: the host rules seen from Python (used by tests and by Python glue), and the hooks
// that let the core show the host objects it holds.
#include <pybind11/stl.h>

#include <optional>
#include <stdexcept>

#include "host/host_rules.h"
#include "python/convert.h"
#include "python/gil.h"
#include "python/module.h"

namespace py = pybind11;

namespace {

std::string text_of(PyObject* o) {
    if (!o) {
        PyErr_Clear();
        return "<unprintable object>";
    }
    py::object hold = py::reinterpret_steal<py::object>(o);
    return orvant::pybind::to_utf8(hold);
}

using Want = orvant::host::OpaqueHooks::NumberWant;

// The object read as a number as the host reads one where it wants `want` (see
// OpaqueHooks::number). The GIL held.
std::optional<orvant::Value> read_number(PyObject* p, Want want) {
    // A float subclass is a real whatever else it has (numpy's floats have an __index__ that
    // refuses); an integer is what operator.index() takes; a real what float() takes of a number.
    const bool is_float = PyFloat_Check(p) != 0;
    const bool has_float = is_float || (Py_TYPE(p)->tp_as_number && Py_TYPE(p)->tp_as_number->nb_float);
    if (want == Want::Index || (want == Want::Any && !is_float && PyIndex_Check(p))) {
        if (!PyIndex_Check(p)) return std::nullopt;
        py::object i = py::reinterpret_steal<py::object>(PyNumber_Index(p));
        if (!i) throw py::error_already_set();
        return orvant::pybind::to_value(i);
    }
    if (!has_float && !PyIndex_Check(p)) return std::nullopt;
    const double d = PyFloat_AsDouble(p);
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return orvant::Value(d);
}

// `name`.`attribute` when the program has imported the module `name` (a strong reference kept for
// good once found), else null: an object of a class of a module nobody imported cannot exist.
PyObject* imported_class(const char* name, const char* attribute, PyObject*& found) {
    if (found) return found;
    py::object module = py::reinterpret_steal<py::object>(PyImport_GetModule(py::str(name).ptr()));
    if (!module) {
        PyErr_Clear();
        return nullptr;
    }
    found = PyObject_GetAttrString(module.ptr(), attribute);
    if (!found) PyErr_Clear();
    return found;
}

// Whether the object is a number the host's arithmetic takes as a real: an int or float subclass,
// what registers as numbers.Real (numpy's integers and floats, Fraction), or a Decimal.
bool is_host_number(PyObject* p) {
    if (PyLong_Check(p) || PyFloat_Check(p)) return true;
    static PyObject* real = nullptr;
    static PyObject* decimal = nullptr;
    for (PyObject* cls : {imported_class("numbers", "Real", real), imported_class("decimal", "Decimal", decimal)}) {
        if (!cls) continue;
        const int is = PyObject_IsInstance(p, cls);
        if (is < 0) PyErr_Clear();
        if (is > 0) return true;
    }
    return false;
}

void install_hooks() {
    orvant::host::OpaqueHooks h;
    h.repr = [](const orvant::Opaque& o) {
        orvant::pybind::HeldGil gil;
        PyObject* obj = orvant::pybind::opaque_object(o).ptr();
        return text_of(orvant::pybind::run_host_code([obj] { return PyObject_Repr(obj); }));
    };
    h.str = [](const orvant::Opaque& o) {
        orvant::pybind::HeldGil gil;
        PyObject* obj = orvant::pybind::opaque_object(o).ptr();
        return text_of(orvant::pybind::run_host_code([obj] { return PyObject_Str(obj); }));
    };
    h.type_name = [](const orvant::Opaque& o) {
        orvant::pybind::HeldGil gil;
        return std::string(Py_TYPE(orvant::pybind::opaque_object(o).ptr())->tp_name);
    };
    h.number = [](const orvant::Opaque& o, orvant::host::OpaqueHooks::NumberWant want) {
        orvant::pybind::HeldGil gil;
        py::object obj = orvant::pybind::opaque_object(o);
        return read_number(obj.ptr(), want);
    };
    h.sequence = [](const orvant::Opaque& o) -> std::optional<std::pair<std::vector<orvant::Value>, bool>> {
        orvant::pybind::HeldGil gil;
        py::object obj = orvant::pybind::opaque_object(o);
        PyObject* p = obj.ptr();
        // what len() and indexing from 0 read (a mapping is no sequence)
        if (!PySequence_Check(p)) return std::nullopt;
        py::object items = py::reinterpret_steal<py::object>(PySequence_Tuple(p));
        if (!items) throw py::error_already_set();
        std::vector<orvant::Value> out;
        out.reserve(static_cast<size_t>(PyTuple_GET_SIZE(items.ptr())));
        for (py::handle item : py::reinterpret_borrow<py::tuple>(items)) out.push_back(orvant::pybind::to_value(item));
        const PySequenceMethods* sq = Py_TYPE(p)->tp_as_sequence;
        const PyMappingMethods* mp = Py_TYPE(p)->tp_as_mapping;
        const bool assignable = (sq && sq->sq_ass_item) || (mp && mp->mp_ass_subscript);
        return std::make_pair(std::move(out), assignable);
    };
    orvant::host::set_opaque_hooks(std::move(h));
}

}  // namespace

std::shared_ptr<const orvant::Value> orvant::pybind::host_number(PyObject* obj) {
    if (!is_host_number(obj)) return nullptr;
    try {
        if (std::optional<Value> n = read_number(obj, Want::Any)) return std::make_shared<const Value>(std::move(*n));
    } catch (const py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;  // Ctrl-C, an exit: as they are
        // A reading that fails is made again, and fails again, where a reader needs it.
    }
    return nullptr;
}

namespace {

// Strings cross as UTF-8 with surrogates kept.
std::string u8(py::handle s) { return orvant::pybind::to_utf8(s); }
py::str pys(std::string_view s) { return orvant::pybind::from_utf8(s); }

}  // namespace

ORVANT_BINDINGS(host_rules, 10) {
    install_hooks();
    auto h = orvant::pybind::submodule(m, "host");
    namespace H = orvant::host;

    h.def("length", [](py::str s) { return H::length(u8(s)); });
    h.def("round_half_even", [](double x) { return H::round_half_even(x); });
    h.def("round_ndigits", [](double x, int n) { return H::round_half_even(x, n); });
    h.def("repr_float", [](double x) { return H::repr_float(x); });
    h.def("repr_str", [](py::str s) { return pys(H::repr_str(u8(s))); });
    h.def("repr", [](py::handle v) { return pys(H::repr(orvant::pybind::to_value(v))); });
    h.def("str", [](py::handle v) { return pys(H::str(orvant::pybind::to_value(v))); });

#define ORVANT_HOST_TEXT(name) h.def(#name, [](py::str s) { return pys(H::name(u8(s))); });
    ORVANT_HOST_TEXT(lower)
    ORVANT_HOST_TEXT(upper)
    ORVANT_HOST_TEXT(casefold)
    ORVANT_HOST_TEXT(title)
    ORVANT_HOST_TEXT(capitalize)
#undef ORVANT_HOST_TEXT

#define ORVANT_HOST_PRED(name) h.def(#name, [](py::str s) { return H::name(u8(s)); });
    ORVANT_HOST_PRED(is_space_text)
    ORVANT_HOST_PRED(is_alpha_text)
    ORVANT_HOST_PRED(is_decimal_text)
    ORVANT_HOST_PRED(is_digit_text)
    ORVANT_HOST_PRED(is_numeric_text)
    ORVANT_HOST_PRED(is_alnum_text)
    ORVANT_HOST_PRED(is_upper_text)
    ORVANT_HOST_PRED(is_lower_text)
    ORVANT_HOST_PRED(is_title_text)
    ORVANT_HOST_PRED(is_printable_text)
#undef ORVANT_HOST_PRED

    // Character classes over every character of a text at once: one byte per code point, the
    // class bits in the order alpha, decimal, digit, numeric, space, upper, lower, printable.
    h.def("classify", [](py::str s) {
        std::u32string u = H::decode(u8(s));
        std::string out(u.size(), '\0');
        for (size_t i = 0; i < u.size(); ++i) {
            char32_t c = u[i];
            out[i] = static_cast<char>((H::is_alpha(c) ? 1 : 0) | (H::is_decimal(c) ? 2 : 0) | (H::is_digit(c) ? 4 : 0) |
                                       (H::is_numeric(c) ? 8 : 0) | (H::is_space(c) ? 16 : 0) |
                                       (H::is_upper(c) ? 32 : 0) | (H::is_lower(c) ? 64 : 0) |
                                       (H::is_printable(c) ? 128 : 0));
        }
        return py::bytes(out);
    });

    h.def("strip", [](py::str s, py::object chars) {
        std::string t = u8(s);
        return pys(chars.is_none() ? H::strip(t) : H::strip(t, u8(chars)));
    }, py::arg("s"), py::arg("chars") = py::none());
    h.def("lstrip", [](py::str s, py::object chars) {
        std::string t = u8(s);
        return pys(chars.is_none() ? H::lstrip(t) : H::lstrip(t, u8(chars)));
    }, py::arg("s"), py::arg("chars") = py::none());
    h.def("rstrip", [](py::str s, py::object chars) {
        std::string t = u8(s);
        return pys(chars.is_none() ? H::rstrip(t) : H::rstrip(t, u8(chars)));
    }, py::arg("s"), py::arg("chars") = py::none());
    h.def("split", [](py::str s, py::object sep, int64_t maxsplit) {
        std::string t = u8(s);
        std::vector<std::string> parts;
        if (sep.is_none()) {
            parts = H::split(t, maxsplit);
        } else {
            parts = H::split(t, u8(sep), maxsplit);  // an empty separator: ValueError
        }
        py::list out;
        for (const auto& p : parts) out.append(pys(p));
        return out;
    }, py::arg("s"), py::arg("sep") = py::none(), py::arg("maxsplit") = -1);
    h.def("splitlines", [](py::str s, bool keepends) {
        py::list out;
        for (const auto& p : H::splitlines(u8(s), keepends)) out.append(pys(p));
        return out;
    }, py::arg("s"), py::arg("keepends") = false);
    h.def("slice", [](py::str s, int64_t a, int64_t b) { return pys(H::slice(u8(s), a, b)); });
    h.def("is_int_text", [](py::str s) { return H::is_int_text(u8(s)); });
    h.def("parse_float", [](py::str s) -> py::object {
        double v = 0;
        if (!H::parse_float(u8(s), v)) return py::none();
        return py::float_(v);
    });
    h.def("local_now", [] { return H::local_now(); });
    h.def("local_now_for_file_name", [] { return H::local_now_for_file_name(); });
}
