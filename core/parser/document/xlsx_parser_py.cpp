/*
 * Exposes the spreadsheet parse and the outer-cell trim to the host module.
 * remove_empty_outer_cells measures the trim on a converted copy of the table, then deletes slices
 * from the caller's own lists, so the same list objects come back shortened rather than new ones.
 */
#include "parser/document/xlsx_parser.h"
#include "parser/parser_element_py.h"
#include "python/convert.h"
#include "python/module.h"

namespace py = pybind11;
using namespace orvant;

namespace {

void delete_slice(py::handle list, Py_ssize_t from, Py_ssize_t to) {
    // An empty or reversed range is skipped; setting a slice to null deletes it.
    if (from < to && PyList_SetSlice(list.ptr(), from, to, nullptr) != 0) throw py::error_already_set();
}

// Cuts the empty outer rows and columns off a table of rows in place: the same list and the same
// row lists come back shorter.
py::object remove_empty_outer_cells(py::object raw_table) {
    // A tuple of rows passes the measure but is refused next, since slices are only deleted from
    // lists.
    const parser::xlsx::OuterTrim t = parser::xlsx::empty_outer_cells(pybind::to_value(raw_table));
    if (!PyList_Check(raw_table.ptr())) throw py::type_error("raw_table must be a list of rows");
    const Py_ssize_t n = PyList_GET_SIZE(raw_table.ptr());
    // n is the length before any deletion, so the bottom rows go first; cutting the top first
    // would shift the rows the bottom offsets point at.
    delete_slice(raw_table, n - static_cast<Py_ssize_t>(t.bottom), n);
    delete_slice(raw_table, 0, static_cast<Py_ssize_t>(t.top));
    // With no column to cut, the rows are not checked to be lists.
    if (t.left == 0 && t.right == 0) return raw_table;
    for (py::handle row : raw_table) {
        if (!PyList_Check(row.ptr())) throw py::type_error("a row of raw_table must be a list of cells");
        const Py_ssize_t cells = PyList_GET_SIZE(row.ptr());
        delete_slice(row, cells - static_cast<Py_ssize_t>(t.right), cells);
        delete_slice(row, 0, static_cast<Py_ssize_t>(t.left));
    }
    return raw_table;
}

}  // namespace

ORVANT_BINDINGS(xlsx_parser, 30) {
    auto sub = pybind::submodule(m, "parser.document.xlsx_parser");
    sub.attr("DEFAULT_SHEET_NAME_PATTERN") = pybind::from_utf8(parser::xlsx::DEFAULT_SHEET_NAME_PATTERN);
    sub.def(
        "parse",
        [](py::handle loaded_elements) {
            return parser::run_over_records(loaded_elements, [](std::vector<parser::Element>&& elements) {
                return parser::xlsx::parse(std::move(elements));
            });
        },
        py::arg("loaded_elements"));
    sub.def("remove_empty_outer_cells", &remove_empty_outer_cells, py::arg("raw_table"));
}
