// _core.loader.xlsx: the workbook loader's records, through the one record conversion.
#include "loader/xlsx/openpyxl_loader.h"
#include "model/element_constants.h"
#include "model/metadata_keys.h"
#include "model/record_convert_py.h"
#include "python/convert.h"
#include "python/gil.h"
#include "python/module.h"
#include "utils/reading_context.h"

namespace py = pybind11;
namespace xl = orvant::loader::xlsx;

namespace {

std::vector<xl::SheetTable> read_tables(const std::string& path, bool with_text) {
    orvant::pybind::ReleasedGil release;
    orvant::ReadingScope reading("'" + path + "'");
    return xl::read_workbook_tables(path, with_text);
}

// A sheet's cell strings as a list of lists, each row's strings moved in and the row freed.
orvant::Value rows_value(std::vector<xl::Row>& rows) {
    orvant::List out;
    out.items.reserve(rows.size());
    for (auto& row : rows) {
        orvant::List cells;
        cells.items.reserve(row.size());
        for (auto& c : row) cells.items.emplace_back(std::move(c));
        xl::Row().swap(row);
        out.items.emplace_back(std::move(cells));
    }
    std::vector<xl::Row>().swap(rows);
    return orvant::Value(std::move(out));
}

}  // namespace

ORVANT_BINDINGS(xlsx_loader, 30) {
    auto sub = orvant::pybind::submodule(m, "loader.xlsx");

    // One table record per sheet of the workbook at `source`, in workbook order; each record's
    // metadata starts with a copy of `metadata` (the base metadata of the call).
    sub.def("load", [](py::handle source, py::dict metadata) {
        std::string path = orvant::pybind::to_utf8(source);
        std::vector<xl::SheetTable> tables = read_tables(path, true);
        const orvant::model::Metadata given =
            orvant::model::Metadata::from_dict(orvant::pybind::to_value(metadata).as_dict());
        // One sheet at a time: a sheet's cells become values just before they cross.
        return orvant::model::pybind::records_to_py(
            tables.size(),
            [&](size_t from, size_t to, orvant::model::Records& batch) {
                batch.resize(to - from);
                for (size_t i = from; i < to; ++i) {
                    orvant::model::Record& r = batch[i - from];
                    r.text = std::move(tables[i].text);
                    r.structure = orvant::structure::table;
                    r.metadata = given;
                    r.metadata.set(orvant::keys::id(orvant::keys::sheet_name), orvant::Value(std::move(tables[i].sheet_name)));
                    r.metadata.set(orvant::keys::id(orvant::keys::raw_table), rows_value(tables[i].rows));
                    r.metadata.set(orvant::keys::id(orvant::keys::page_number), orvant::Value(static_cast<long long>(i + 1)));
                }
            },
            1);
    });

    // [(sheet name, raw_table)] of the workbook at `source`, without the rendered text. Each row
    // crosses and is freed in turn, its short cell texts shared as the record conversion shares them.
    sub.def("read_tables", [](py::handle source) {
        std::vector<xl::SheetTable> tables = read_tables(orvant::pybind::to_utf8(source), false);
        orvant::pybind::CollectorPause pause;
        orvant::pybind::SharedTexts texts;
        py::list out;
        for (auto& t : tables) {
            py::list rows(t.rows.size());
            for (size_t i = 0; i < t.rows.size(); ++i) {
                xl::Row& row = t.rows[i];
                py::list cells(row.size());
                for (size_t j = 0; j < row.size(); ++j)
                    PyList_SET_ITEM(cells.ptr(), static_cast<Py_ssize_t>(j), texts.get(row[j]).release().ptr());
                xl::Row().swap(row);
                PyList_SET_ITEM(rows.ptr(), static_cast<Py_ssize_t>(i), cells.release().ptr());
            }
            std::vector<xl::Row>().swap(t.rows);
            out.append(py::make_tuple(orvant::pybind::from_utf8(t.sheet_name), rows));
        }
        return out;
    });
}
