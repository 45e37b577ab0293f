// _core.host: the host rules seen from Python (used by tests and by Python glue), and the hooks
// that let the core show the host objects it holds.
#include <pybind11/stl.h>

#include <cmath>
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

namespace {

// Whether `obj` is `cls`'s instance (false for a null class: its module was never imported).
bool instance_of(PyObject* obj, PyObject* cls) {
    if (!cls) return false;
    const int is = PyObject_IsInstance(obj, cls);
    if (is < 0) throw py::error_already_set();
    return is > 0;
}

// The host's hash of the object.
Py_hash_t hash_of(PyObject* p) {
    const Py_hash_t h = PyObject_Hash(p);
    if (h == -1 && PyErr_Occurred()) throw py::error_already_set();
    return h;
}

// Whether the host groups `p` with the plain number `n` (a new reference, stolen): p == n with one
// hash, or both are NaN (equal to nothing, as a NaN float is).
bool grouped_with(PyObject* p, PyObject* n, const orvant::Value& reading) {
    py::object plain = py::reinterpret_steal<py::object>(n);
    if (!plain) throw py::error_already_set();
    if (reading.is_float() && std::isnan(reading.as_float())) {
        const int self_unequal = PyObject_RichCompareBool(p, p, Py_NE);
        if (self_unequal < 0) throw py::error_already_set();
        return self_unequal == 1;
    }
    const int eq = PyObject_RichCompareBool(p, plain.ptr(), Py_EQ);
    if (eq < 0) throw py::error_already_set();
    return eq == 1 && hash_of(p) == hash_of(plain.ptr());
}

// The host's == of two numbers without an exact value (HostNumber::equal).
bool host_equal(const orvant::Opaque& a, const orvant::Opaque& b) {
    orvant::pybind::HeldGil gil;
    py::object x = orvant::pybind::opaque_object(a), y = orvant::pybind::opaque_object(b);
    const int eq = PyObject_RichCompareBool(x.ptr(), y.ptr(), Py_EQ);
    if (eq < 0) throw py::error_already_set();
    return eq == 1;
}

// Whether the class compares and hashes as `base` does (an int or float subclass that leaves both
// alone): its value is then the one its base holds.
bool as_its_base(PyObject* p, PyTypeObject* base) {
    return Py_TYPE(p)->tp_richcompare == base->tp_richcompare && Py_TYPE(p)->tp_hash == base->tp_hash;
}

// Decimals past this many digits before the point are not made ints to be compared (the host's
// own int-to-text limit): their value stays the host's to compare.
constexpr long kIntegralDigits = 4300;

// The exact value of a host number, or none. The GIL held.
orvant::Value exact_value(PyObject* p, bool& index) {
    using orvant::Value;
    if (PyFloat_Check(p)) {  // a float subclass, numpy.float64
        Value d(PyFloat_AS_DOUBLE(p));
        return as_its_base(p, &PyFloat_Type) || grouped_with(p, PyFloat_FromDouble(d.as_float()), d) ? d : Value();
    }
    if (PyIndex_Check(p)) {  // an int subclass, numpy's integers
        py::object i = py::reinterpret_steal<py::object>(PyNumber_Index(p));
        if (!i) throw py::error_already_set();
        index = true;
        Value n = orvant::pybind::to_value(i);
        if (PyLong_Check(p) && as_its_base(p, &PyLong_Type)) return n;
        return grouped_with(p, i.release().ptr(), n) ? n : Value();
    }
    // A Fraction, a Decimal, numpy's other floats: an integral value as its int, another value as
    // the double that the host says it is.
    const double d = PyFloat_AsDouble(p);
    bool too_large = false;  // for float(): a Fraction past the double range
    if (d == -1.0 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
        PyErr_Clear();
        too_large = true;
    }
    if (!too_large && (std::isnan(d) || d != std::floor(d) || std::isinf(d))) {
        Value r(d);
        if (grouped_with(p, PyFloat_FromDouble(d), r)) return r;
        if (!std::isinf(d)) return Value();
    }
    // Integral, or past the double range.
    static PyObject* decimal = nullptr;
    if (instance_of(p, imported_class("decimal", "Decimal", decimal))) {
        py::object digits = py::reinterpret_steal<py::object>(PyObject_CallMethod(p, "adjusted", nullptr));
        if (!digits) throw py::error_already_set();
        const long before_point = PyLong_AsLong(digits.ptr());
        if (before_point == -1 && PyErr_Occurred()) throw py::error_already_set();
        if (before_point >= kIntegralDigits) return Value();
    }
    py::object i = py::reinterpret_steal<py::object>(PyNumber_Long(p));
    if (!i) throw py::error_already_set();
    Value n;
    try {
        n = orvant::pybind::to_value(i);
    } catch (const py::error_already_set& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        return Value();  // more digits than the host writes as text
    }
    return grouped_with(p, i.release().ptr(), n) ? n : Value();
}

}  // namespace

std::shared_ptr<const orvant::HostNumber> orvant::pybind::host_number(PyObject* obj) {
    static PyObject* numpy_bool = nullptr;
    static PyObject* numpy_array = nullptr;
    auto n = std::make_shared<HostNumber>();
    try {
        if (instance_of(obj, imported_class("numpy", "bool_", numpy_bool))) {
            const int truth = PyObject_IsTrue(obj);
            if (truth < 0) throw py::error_already_set();
            n->exact = Value(truth == 1);
            return n;
        }
        if (instance_of(obj, imported_class("numpy", "ndarray", numpy_array))) {
            // A 0-d array is the one number it holds.
            py::object dims = py::reinterpret_steal<py::object>(PyObject_GetAttrString(obj, "ndim"));
            if (!dims) throw py::error_already_set();
            if (PyLong_AsLong(dims.ptr()) != 0) return nullptr;
            py::object item = py::reinterpret_steal<py::object>(PyObject_CallMethod(obj, "item", nullptr));
            if (!item) throw py::error_already_set();
            PyObject* i = item.ptr();
            if (!(PyBool_Check(i) || PyLong_CheckExact(i) || PyFloat_CheckExact(i))) return nullptr;
            n->exact = to_value(item);
            return n;
        }
        if (!is_host_number(obj)) return nullptr;
        n->exact = exact_value(obj, n->index);
        if (!n->exact.is_none()) return n;
        n->equal = host_equal;
        const Py_hash_t h = PyObject_Hash(obj);
        if (h == -1 && PyErr_Occurred()) {
            // A number the host cannot hash (a signalling NaN): it meets the others where the host's
            // == decides.
            PyErr_Clear();
            n->hash = 0;
        } else {
            n->hash = static_cast<size_t>(h);
        }
        return n;
    } catch (const py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;  // Ctrl-C, an exit: as they are
    }
    // A number whose reading fails in the host: only itself, and its readers meet the host's error.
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
