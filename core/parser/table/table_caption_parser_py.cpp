#include "parser/parser_element_py.h"
#include "parser/table/table_caption_parser.h"
#include "python/convert.h"
#include "python/module.h"

namespace py = pybind11;
using namespace orvant;
namespace tc = orvant::parser::table;

namespace {

// A caller's extractor, called with the GIL held; its answer must unpack into two texts.
tc::Extractor host_extractor(py::handle fn) {
    Opaque held = pybind::make_opaque(fn);  // dropped under the GIL, wherever the last copy goes
    return [held](const std::string& text) {
        py::gil_scoped_acquire locked;
        py::object result = pybind::opaque_object(held)(pybind::from_utf8(text));
        py::tuple pair(result);
        if (pair.size() != 2) {
            if (pair.size() > 2) throw py::value_error("too many values to unpack (expected 2)");
            throw py::value_error("not enough values to unpack (expected 2, got " + std::to_string(pair.size()) + ")");
        }
        for (auto item : pair)
            if (!PyUnicode_Check(item.ptr()))
                throw py::type_error(std::string("a caption extractor must return two strings, got '") +
                                     Py_TYPE(item.ptr())->tp_name + "'");
        return std::pair<std::string, std::string>(pybind::to_utf8(pair[0]), pybind::to_utf8(pair[1]));
    };
}

tc::CaptionOptions read_options(const py::dict& kwargs) {
    tc::CaptionOptions o;
    auto flag = [&](const char* name, bool fallback) {
        return kwargs.contains(name) ? py::bool_(kwargs[name]).cast<bool>() : fallback;
    };
    o.upper_element_is_caption = flag("upper_element_is_caption", true);
    o.lower_element_is_caption = flag("lower_element_is_caption", false);
    o.remove_caption_from_element = flag("remove_caption_from_element", false);
    if (kwargs.contains("max_caption_length")) o.max_caption_length = pybind::to_value(kwargs["max_caption_length"]);
    if (kwargs.contains("max_caption_elements"))
        o.max_caption_elements = pybind::to_value(kwargs["max_caption_elements"]);
    if (kwargs.contains("upper_caption_extractor")) o.upper_caption_extractor = host_extractor(kwargs["upper_caption_extractor"]);
    if (kwargs.contains("lower_caption_extractor")) o.lower_caption_extractor = host_extractor(kwargs["lower_caption_extractor"]);
    return o;
}

py::tuple pair_to_py(const std::pair<std::string, std::string>& p) {
    return py::make_tuple(pybind::from_utf8(p.first), pybind::from_utf8(p.second));
}

}  // namespace

ORVANT_BINDINGS(table_caption_parser, 30) {
    auto sub = pybind::submodule(m, "parser.table.table_caption_parser");
    sub.def(
        "parse",
        [](py::handle loaded_elements, const py::dict& kwargs) {
            const tc::CaptionOptions options = read_options(kwargs);
            return parser::run_over_records(loaded_elements, [&](std::vector<parser::Element>&& elements) {
                return tc::caption_tables(std::move(elements), options);
            });
        },
        py::arg("loaded_elements"), py::arg("kwargs"));
    sub.def(
        "extract_upper_caption",
        [](py::handle text, bool remove) { return pair_to_py(tc::extract_upper_caption(pybind::to_utf8(text), remove)); },
        py::arg("text"), py::arg("remove_caption_from_element"));
    sub.def(
        "extract_lower_caption",
        [](py::handle text, bool remove) { return pair_to_py(tc::extract_lower_caption(pybind::to_utf8(text), remove)); },
        py::arg("text"), py::arg("remove_caption_from_element"));
}
