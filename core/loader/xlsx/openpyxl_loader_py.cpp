// _core.loader.xlsx: the workbook loader's records, built straight as host objects (a large sheet
// has millions of cells).
#include <cstring>

#include "loader/xlsx/openpyxl_loader.h"
#include "model/element_constants.h"
#include "model/metadata_keys.h"
#include "python/convert.h"
#include "python/module.h"
#include "utils/reading_context.h"

namespace py = pybind11;
namespace xl = orvant::loader::xlsx;

namespace {

py::str key(std::string_view k) { return py::str(k.data(), k.size()); }

PyObject* new_str(const std::string& s) {
    bool ascii = true;
    for (unsigned char c : s)
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    PyObject* o;
    if (ascii) {
        o = PyUnicode_New(static_cast<Py_ssize_t>(s.size()), 127);
        if (o) std::memcpy(PyUnicode_DATA(o), s.data(), s.size());
    } else {
        o = orvant::pybind::from_utf8(s).release().ptr();
    }
    if (!o) throw py::error_already_set();
    return o;
}

py::list rows_to_py(const std::vector<xl::Row>& rows) {
    py::list out(rows.size());
    // Cells repeat a lot (merged ranges, shared strings, empty cells): share one object per
    // distinct short text within a sheet.
    py::dict seen;
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        py::list r(row.size());
        for (size_t j = 0; j < row.size(); ++j) {
            PyObject* s = new_str(row[j]);
            if (row[j].size() <= 64) {
                PyObject* prev = PyDict_SetDefault(seen.ptr(), s, s);
                if (!prev) {
                    Py_DECREF(s);
                    throw py::error_already_set();
                }
                if (prev != s) {
                    Py_INCREF(prev);
                    Py_DECREF(s);
                    s = prev;
                }
            }
            PyList_SET_ITEM(r.ptr(), static_cast<Py_ssize_t>(j), s);
        }
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), r.release().ptr());
    }
    return out;
}

std::vector<xl::SheetTable> read_tables(const std::string& path, bool with_text) {
    py::gil_scoped_release release;
    orvant::ReadingScope reading("'" + path + "'");
    return xl::read_workbook_tables(path, with_text);
}

}  // namespace

ORVANT_BINDINGS(xlsx_loader, 30) {
    auto sub = orvant::pybind::submodule(m, "loader.xlsx");

    // One table record per sheet of the workbook at `source`, in workbook order; each record's
    // metadata starts with a copy of `metadata` (the base metadata of the call).
    sub.def("load", [](py::handle source, py::dict metadata) {
        std::string path = orvant::pybind::to_utf8(source);
        std::vector<xl::SheetTable> tables = read_tables(path, true);
        py::str text_key = key(orvant::keys::text), structure_key = key(orvant::keys::structure),
                metadata_key = key(orvant::keys::metadata), sheet_key = key(orvant::keys::sheet_name),
                raw_key = key(orvant::keys::raw_table), page_key = key(orvant::keys::page_number);
        py::str table = key(orvant::structure::table);
        py::list out(tables.size());
        for (size_t i = 0; i < tables.size(); ++i) {
            py::dict meta = py::reinterpret_steal<py::dict>(PyDict_Copy(metadata.ptr()));
            if (!meta) throw py::error_already_set();
            meta[sheet_key] = orvant::pybind::from_utf8(tables[i].sheet_name);
            meta[raw_key] = rows_to_py(tables[i].rows);
            meta[page_key] = py::int_(i + 1);
            py::dict rec;
            rec[text_key] = orvant::pybind::from_utf8(tables[i].text);
            rec[structure_key] = table;
            rec[metadata_key] = meta;
            PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), rec.release().ptr());
            std::vector<xl::Row>().swap(tables[i].rows);
        }
        return out;
    });

    // [(sheet name, raw_table)] of the workbook at `source`, without the rendered text.
    sub.def("read_tables", [](py::handle source) {
        std::vector<xl::SheetTable> tables = read_tables(orvant::pybind::to_utf8(source), false);
        py::list out;
        for (auto& t : tables) out.append(py::make_tuple(orvant::pybind::from_utf8(t.sheet_name), rows_to_py(t.rows)));
        return out;
    });
}
