/*
 * Registers the tabula functions in the loader.pdf submodule: a whole-file loader and two helpers
 * that expose the JSON-table steps to host values. The loader converts the path and base metadata
 * while the GIL is held, then releases the GIL only for reading the file and building the records.
 */
#include "loader/pdf/pdf_loader_utils_py.h"
#include "loader/pdf/tabula_loader.h"
#include "model/record_convert_py.h"
#include "python/convert.h"
#include "python/gil.h"
#include "python/module.h"
#include "utils/reading_context.h"

namespace py = pybind11;
using orvant::loader::pdf::pybind::base_metadata;
using orvant::pybind::to_py;
using orvant::pybind::to_value;

ORVANT_BINDINGS(tabula_loader, 30) {
    auto sub = orvant::pybind::submodule(m, "loader.pdf");
    sub.def("load_tabula_tables", [](py::handle source, py::handle base) {
        std::string path = orvant::pybind::to_utf8(source);
        // base_metadata reads the host object here, before the GIL is released below.
        const orvant::model::Metadata meta = base_metadata(base);
        orvant::model::Records records;
        {
            orvant::pybind::ReleasedGil release;
            // The reading scope is named with the quoted path.
            orvant::ReadingScope reading("'" + path + "'");
            records = orvant::loader::pdf::load_tabula_tables(path, meta);
        }
        return orvant::loader::pdf::pybind::table_records(std::move(records));
    }, "The table records (TableRecords) of the PDF's lattice and stream tables.");
    sub.def("tabula_table_rows", [](py::handle table) {
        return to_py(orvant::loader::pdf::json_table_rows(to_value(table)));
    }, "The rows of cell texts of one JSON table.");
    sub.def("tabula_table_records", [](py::handle tables, py::handle base, int64_t page_number) {
        orvant::Value t = to_value(tables);
        // A value that is not a list raises TypeError before the base metadata is read.
        if (!t.is_list()) throw py::type_error("json_tables must be a list");
        const orvant::model::Metadata meta = base_metadata(base);
        return orvant::model::pybind::records_to_py(
            orvant::loader::pdf::json_table_records(t.as_list(), meta, page_number));
    }, "Table element records of one page's JSON tables.");
}
