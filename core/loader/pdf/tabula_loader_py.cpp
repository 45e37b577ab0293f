#include "loader/pdf/tabula_loader.h"
#include "python/convert.h"
#include "python/module.h"
#include "utils/reading_context.h"

namespace py = pybind11;
using orvant::pybind::to_py;
using orvant::pybind::to_value;

namespace {

orvant::Dict base_fields(py::handle base) {
    orvant::Value meta = to_value(base);
    if (!meta.is_dict()) throw py::type_error("base metadata must be a dict");
    return std::move(meta.as_dict());
}

}  // namespace

ORVANT_BINDINGS(tabula_loader, 30) {
    auto sub = orvant::pybind::submodule(m, "loader.pdf");
    sub.def("load_tabula_tables", [](py::handle source, py::handle base) {
        std::string path = orvant::pybind::to_utf8(source);
        orvant::Dict meta = base_fields(base);
        orvant::List records;
        {
            py::gil_scoped_release release;
            orvant::ReadingScope reading("'" + path + "'");
            records = orvant::loader::pdf::load_tabula_tables(path, meta);
        }
        return to_py(orvant::Value(std::move(records)));
    }, "Table element records of the PDF's lattice and stream tables.");
    sub.def("tabula_table_rows", [](py::handle table) {
        return to_py(orvant::loader::pdf::json_table_rows(to_value(table)));
    }, "The rows of cell texts of one JSON table.");
    sub.def("tabula_table_records", [](py::handle tables, py::handle base, int64_t page_number) {
        orvant::Value t = to_value(tables);
        if (!t.is_list()) throw py::type_error("json_tables must be a list");
        orvant::Dict meta = base_fields(base);
        return to_py(orvant::Value(orvant::loader::pdf::json_table_records(t.as_list(), meta, page_number)));
    }, "Table element records of one page's JSON tables.");
}
