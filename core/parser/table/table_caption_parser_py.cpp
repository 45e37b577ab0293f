/*
 * Python bindings for table captioning. `parse` reads the caption options from a kwargs dict, then
 * either copies the records directly when no table is present, or runs `caption_tables` over the
 * records through `run_over_records`. A caller's Python extractors are wrapped as core `Extractor`
 * closures that take the GIL for each call. The two default extractors are also exposed on their
 * own, each returning a (caption, rest) tuple.
 */
#include <optional>

#include "host/host_rules.h"
#include "model/record_convert_py.h"
#include "parser/parser_element_py.h"
#include "parser/table/table_caption_parser.h"
#include "python/convert.h"
#include "python/gil.h"
#include "python/module.h"

namespace py = pybind11;
using namespace orvant;
namespace tc = orvant::parser::table;

namespace {

// A caller's extractor, called with the GIL held; its answer must unpack into two texts.
tc::Extractor host_extractor(py::handle fn) {
    Opaque held = pybind::make_opaque(fn);  // dropped under the GIL, wherever the last copy goes
    // The closure captures `held` by value, so every copy of the returned Extractor refers to the
    // same Python callable.
    return [held](const std::string& text) {
        // Declared before `result` and `pair`, so the GIL is still held when they are destroyed at
        // the end of the call.
        orvant::pybind::HeldGil locked;
        py::object result = pybind::opaque_object(held)(pybind::from_utf8(text));
        // pybind11 turns any non-tuple iterable into a tuple here, so an answer given as a
        // two-item list also unpacks.
        py::tuple pair(result);
        // The messages follow Python's own unpacking errors: three items give "too many values",
        // and one item gives "(expected 2, got 1)".
        if (pair.size() != 2) {
            if (pair.size() > 2) throw py::value_error("too many values to unpack (expected 2)");
            throw py::value_error("not enough values to unpack (expected 2, got " + std::to_string(pair.size()) + ")");
        }
        // Both items are checked before either is converted, so an answer with a bad second item
        // converts nothing.
        for (auto item : pair)
            if (!PyUnicode_Check(item.ptr()))
                throw py::type_error(std::string("a caption extractor must return two strings, got '") +
                                     Py_TYPE(item.ptr())->tp_name + "'");
        return std::pair<std::string, std::string>(pybind::to_utf8(pair[0]), pybind::to_utf8(pair[1]));
    };
}

// A key left out keeps the default given in the `flag` call or in CaptionOptions.
tc::CaptionOptions read_options(const py::dict& kwargs) {
    tc::CaptionOptions o;
    auto flag = [&](const char* name, bool fallback) {
        // `py::bool_` takes the object's truth value, so a value such as 1 or a non-empty list
        // counts as true.
        return kwargs.contains(name) ? py::bool_(kwargs[name]).cast<bool>() : fallback;
    };
    o.upper_element_is_caption = flag("upper_element_is_caption", true);
    o.lower_element_is_caption = flag("lower_element_is_caption", false);
    o.remove_caption_from_element = flag("remove_caption_from_element", false);
    // Limits read once as the host reads numbers (an int subclass, numpy's numbers...).
    if (kwargs.contains("max_caption_length"))
        o.max_caption_length = host::as_number(pybind::to_value(kwargs["max_caption_length"]));
    if (kwargs.contains("max_caption_elements"))
        o.max_caption_elements = host::as_number(pybind::to_value(kwargs["max_caption_elements"]));
    // A key that is present makes the extractor non-empty, which `parse` counts as host code.
    if (kwargs.contains("upper_caption_extractor")) o.upper_caption_extractor = host_extractor(kwargs["upper_caption_extractor"]);
    if (kwargs.contains("lower_caption_extractor")) o.lower_caption_extractor = host_extractor(kwargs["lower_caption_extractor"]);
    return o;
}

// Without a table there is nothing to caption: the caller's usual records are copied as they are,
// blank ones left out, without reading them into the core (records handed over, which nobody else
// holds, come back themselves when bare: see model::pybind::bare_record). Empty when a record is a
// table or not the usual kind (the whole parse then runs).
std::optional<py::list> copy_without_tables(py::handle loaded_elements, bool handed_over) {
    PyObject* p = loaded_elements.ptr();
    // Only an exact list takes this path; any other sequence goes through the full parse.
    if (!PyList_CheckExact(p)) return std::nullopt;
    // Both passes walk this tuple snapshot, so they see the same items.
    py::tuple items = py::reinterpret_steal<py::tuple>(PySequence_Tuple(p));
    if (!items) throw py::error_already_set();
    static PyObject* const structure_key = PyUnicode_InternFromString("structure");
    static PyObject* const text_key = PyUnicode_InternFromString("text");
    const Py_ssize_t n = PyTuple_GET_SIZE(items.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyTuple_GET_ITEM(items.ptr(), i);
        // The first pass builds nothing: a single record that is not plain, or a table, sends the
        // call to the full parse.
        if (!model::pybind::plain_record(item)) return std::nullopt;
        if (PyUnicode_CompareWithASCIIString(PyDict_GetItem(item, structure_key), "table") == 0) return std::nullopt;
    }
    pybind::CollectorPause pause;
    py::list out;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyTuple_GET_ITEM(items.ptr(), i);
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(PyDict_GetItem(item, text_key), &size);
        if (!text) throw py::error_already_set();
        // A record whose text strips to nothing, such as "  \n", is dropped, as in the full parse.
        if (host::strip(std::string_view(text, static_cast<size_t>(size))).empty()) continue;
        // A handed-over bare record is returned as the same object; any other record is copied.
        py::object kept = handed_over && model::pybind::bare_record(item) ? py::reinterpret_borrow<py::object>(item)
                                                                           : model::pybind::copy_host_record(item);
        if (PyList_Append(out.ptr(), kept.ptr()) < 0) throw py::error_already_set();
    }
    return out;
}

py::tuple pair_to_py(const std::pair<std::string, std::string>& p) {
    return py::make_tuple(pybind::from_utf8(p.first), pybind::from_utf8(p.second));
}

}  // namespace

ORVANT_BINDINGS(table_caption_parser, 30) {
    auto sub = pybind::submodule(m, "parser.table.table_caption_parser");
    sub.def(
        "parse",
        [](py::handle loaded_elements, const py::dict& kwargs, bool handed_over) {
            // Options are read first, so bad kwargs raise before any record is examined.
            const tc::CaptionOptions options = read_options(kwargs);
            if (auto copied = copy_without_tables(loaded_elements, handed_over)) return py::object(std::move(*copied));
            // True when either extractor was given.
            const bool host_code = options.upper_caption_extractor || options.lower_caption_extractor;
            return parser::run_over_records(
                loaded_elements,
                [&](std::vector<parser::Element>&& elements) { return tc::caption_tables(std::move(elements), options); },
                host_code, {}, handed_over);
        },
        py::arg("loaded_elements"), py::arg("kwargs"), py::arg("handed_over") = false);
    sub.def(
        "extract_upper_caption",
        [](py::handle text, bool remove) { return pair_to_py(tc::extract_upper_caption(pybind::to_utf8(text), remove)); },
        py::arg("text"), py::arg("remove_caption_from_element"));
    sub.def(
        "extract_lower_caption",
        [](py::handle text, bool remove) { return pair_to_py(tc::extract_lower_caption(pybind::to_utf8(text), remove)); },
        py::arg("text"), py::arg("remove_caption_from_element"));
}
