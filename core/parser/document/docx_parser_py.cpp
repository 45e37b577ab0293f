/*
 * Exposes the DOCX style-to-structure pass to Python as `parse` in the
 * `parser.document.docx_parser` submodule, applying it to the loaded elements through
 * `run_over_records`.
 */
#include "parser/document/docx_parser.h"
#include "parser/parser_element_py.h"
#include "python/module.h"

namespace py = pybind11;
using namespace orvant;

ORVANT_BINDINGS(docx_parser, 30) {
    auto sub = pybind::submodule(m, "parser.document.docx_parser");
    sub.def(
        "parse",
        [](py::handle loaded_elements) {
            return parser::run_over_records(loaded_elements, [](std::vector<parser::Element>&& elements) {
                // Moved, since `parse` consumes the batch and returns only the elements whose text
                // is not blank.
                return parser::docx::parse(std::move(elements));
            });
        },
        py::arg("loaded_elements"));
}
