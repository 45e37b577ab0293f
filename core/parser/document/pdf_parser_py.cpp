#include <array>

#include "host/host_rules.h"
#include "model/record_convert_py.h"
#include "parser/document/pdf_parser.h"
#include "parser/parser_element_py.h"
#include "python/convert.h"
#include "python/gil.h"
#include "python/module.h"

namespace py = pybind11;
using namespace orvant;

namespace {

namespace pdf = parser::pdf;

[[noreturn]] void throw_py() { throw py::error_already_set(); }

PyObject* interned(std::string_view s) {
    PyObject* o = PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
    if (!o) throw_py();
    PyUnicode_InternInPlace(&o);
    return o;  // kept for the life of the process
}

// The metadata fields the passes read, in the order of pdf::read_keys.
enum Field { family, size, coordinates, height, page, role, fields };
static_assert(std::size(pdf::read_keys) == fields);

// A host value as a core Value, converted again only when the object differs from the last one.
class Converted {
public:
    const Value* of(PyObject* o) {
        if (!o) return nullptr;
        if (o != object_.ptr()) {
            value_ = model::pybind::record_value(o);
            object_ = py::reinterpret_borrow<py::object>(o);
        }
        return &value_;
    }

private:
    py::object object_;
    Value value_;
};

// A number converted without the general conversion's checks when it is an exact int or float.
const Value* number(PyObject* o, Value& slot) {
    if (PyFloat_CheckExact(o)) {
        slot = Value(PyFloat_AS_DOUBLE(o));
    } else if (PyLong_CheckExact(o)) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (v == -1 && PyErr_Occurred()) throw_py();
        slot = overflow ? orvant::pybind::to_value(o) : Value(v);
    } else {
        slot = model::pybind::record_value(o);
    }
    return &slot;
}

// The usual records (see model::pybind::plain_record) read straight into the passes' facts and
// given back as copies of the caller's records with the structures that changed: one visit reads a
// record and copies its metadata, and the new records are made once the passes are done. Null when
// a record is not a usual one: the general reading then names its fault.
py::object parse_plain(py::handle loaded_elements, const Value& tolerance) {
    PyObject* given = loaded_elements.ptr();
    if (!PyList_CheckExact(given) && !PyTuple_CheckExact(given)) return {};
    py::tuple items = py::reinterpret_steal<py::tuple>(PySequence_Tuple(given));
    if (!items) throw_py();
    const auto n = static_cast<size_t>(PyTuple_GET_SIZE(items.ptr()));

    // The collector stays paused until the new records are made (the passes take a few
    // milliseconds): resuming it in between would have it walk every new metadata dict.
    auto record = [&](size_t i) { return PyTuple_GET_ITEM(items.ptr(), static_cast<Py_ssize_t>(i)); };
    orvant::pybind::CollectorPause pause;
    std::vector<py::object> metadata(n);
    // Held: another thread may change the caller's records while the passes run.
    std::vector<py::object> texts(n);
    pdf::Facts facts(n);
    std::vector<std::pair<pdf::Structure, py::object>> given_structure(n);  // and the given str
    model::pybind::PlainReader reader(pdf::read_keys);
    model::pybind::PlainReader::Parts parts;
    std::array<PyObject*, fields> value{};
    std::array<Converted, fields> converted;
    PyObject* last_structure = nullptr;
    pdf::Structure last_code = pdf::Structure::kept;
    for (size_t i = 0; i < n; ++i) {
        // The records lie far apart in memory: the dicts of those a few places on are fetched
        // ahead, the dict itself first and its keys once the dict has arrived.
        if (i + 12 < n) __builtin_prefetch(record(i + 12));
        if (i + 8 < n && PyDict_CheckExact(record(i + 8)))
            __builtin_prefetch(reinterpret_cast<PyDictObject*>(record(i + 8))->ma_keys);
        metadata[i] = reader.read_copy(record(i), parts, value);
        if (!metadata[i]) return {};
        texts[i] = py::reinterpret_borrow<py::object>(parts.text);
        pdf::Facts::In in;
        if (parts.structure != last_structure) {
            last_structure = parts.structure;
            last_code = pdf::structure_code(orvant::pybind::to_utf8(parts.structure));
        }
        in.structure = last_code;
        given_structure[i] = {last_code, py::reinterpret_borrow<py::object>(parts.structure)};
        in.text_length = static_cast<uint64_t>(PyUnicode_GET_LENGTH(parts.text));
        in.family = converted[family].of(value[family]);
        in.size = converted[size].of(value[size]);
        in.page = converted[page].of(value[page]);
        in.height = converted[height].of(value[height]);
        in.role = converted[role].of(value[role]);
        Value bottom, top, box;
        PyObject* c = value[coordinates];
        const bool list = c && PyList_CheckExact(c);
        if (c && (list || PyTuple_CheckExact(c)) && (list ? PyList_GET_SIZE(c) : PyTuple_GET_SIZE(c)) >= 4) {
            in.bottom = number(list ? PyList_GET_ITEM(c, 2) : PyTuple_GET_ITEM(c, 2), bottom);
            in.top = number(list ? PyList_GET_ITEM(c, 3) : PyTuple_GET_ITEM(c, 3), top);
        } else if (c) {
            box = model::pybind::record_value(c);
            in.coordinates = &box;
        }
        facts.add(in);
    }

    std::vector<pdf::Structure> structures;
    {
        orvant::pybind::ReleasedGil unlocked;
        structures = facts.run(tolerance);
    }

    static std::array<PyObject*, 16> names{};
    py::list out(n);
    for (size_t i = 0; i < n; ++i) {
        if (i + 8 < n) {
            __builtin_prefetch(texts[i + 8].ptr());
            __builtin_prefetch(metadata[i + 8].ptr());
        }
        const pdf::Structure s = structures[i];
        PyObject* structure = given_structure[i].second.ptr();
        if (s != given_structure[i].first) {
            PyObject*& name = names.at(static_cast<size_t>(s));
            if (!name) name = interned(pdf::structure_name(s));
            structure = name;
        }
        py::object record = model::pybind::record_dict(texts[i].ptr(), structure, metadata[i].ptr());
        metadata[i] = py::object();
        texts[i] = py::object();
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), record.release().ptr());
    }
    return out;
}

}  // namespace

ORVANT_BINDINGS(pdf_parser, 30) {
    auto sub = pybind::submodule(m, "parser.document.pdf_parser");
    sub.attr("HEADER_THRESHOLD_POSITION") = parser::pdf::HEADER_THRESHOLD_POSITION;
    sub.attr("FOOTER_THRESHOLD_POSITION") = parser::pdf::FOOTER_THRESHOLD_POSITION;
    sub.attr("FOOTNOTE_POSITION_RATIO") = parser::pdf::FOOTNOTE_POSITION_RATIO;
    sub.def(
        "parse",
        [](py::handle loaded_elements, py::handle header_footer_tolerance) -> py::object {
            Value tolerance = host::as_number(pybind::to_value(header_footer_tolerance));
            if (py::object out = parse_plain(loaded_elements, tolerance)) return out;
            return parser::run_over_records(loaded_elements, [&](std::vector<parser::Element>&& elements) {
                parser::pdf::parse(elements, tolerance);
                return std::move(elements);
            }, false, parser::pdf::read_keys);
        },
        py::arg("loaded_elements"), py::arg("header_footer_tolerance"));
}
