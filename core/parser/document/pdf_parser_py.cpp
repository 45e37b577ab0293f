#include "parser/document/pdf_parser.h"
#include "parser/parser_element_py.h"
#include "python/convert.h"
#include "python/module.h"

namespace py = pybind11;
using namespace orvant;

ORVANT_BINDINGS(pdf_parser, 30) {
    auto sub = pybind::submodule(m, "parser.document.pdf_parser");
    sub.attr("HEADER_THRESHOLD_POSITION") = parser::pdf::HEADER_THRESHOLD_POSITION;
    sub.attr("FOOTER_THRESHOLD_POSITION") = parser::pdf::FOOTER_THRESHOLD_POSITION;
    sub.attr("FOOTNOTE_POSITION_RATIO") = parser::pdf::FOOTNOTE_POSITION_RATIO;
    sub.def(
        "parse",
        [](py::handle loaded_elements, py::handle header_footer_tolerance) {
            Value tolerance = pybind::to_value(header_footer_tolerance);
            return parser::run_over_records(loaded_elements, [&](std::vector<parser::Element>&& elements) {
                parser::pdf::parse(elements, tolerance);
                return std::move(elements);
            }, false, parser::pdf::read_keys);
        },
        py::arg("loaded_elements"), py::arg("header_footer_tolerance"));
}
