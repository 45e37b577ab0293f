/*
 * Binds the text loader's load function. The file is read with the GIL released, then the records
 * go to records_to_py in batches that line_records fills, with one batch vector reused.
 */
#include "loader/txt/txt_loader.h"
#include "model/record_convert_py.h"
#include "python/convert.h"
#include "python/gil.h"
#include "python/module.h"
#include "utils/reading_context.h"

namespace py = pybind11;

ORVANT_BINDINGS(txt_loader, 30) {
    auto sub = orvant::pybind::submodule(m, "loader.txt");
    // The records of the text file `source`, each with its own copy of `metadata`.
    sub.def("load", [](py::handle source, py::dict metadata) {
        std::string path = orvant::pybind::to_utf8(source);
        // The metadata mapping is converted once and shared by every batch.
        const orvant::model::Metadata given = orvant::model::Metadata::from_dict(orvant::pybind::to_value(metadata).as_dict());
        orvant::loader::txt::TextLines lines;
        {
            orvant::pybind::ReleasedGil release;
            orvant::ReadingScope reading("'" + path + "'");
            lines = orvant::loader::txt::read_text_lines(path);
        }
        return orvant::model::pybind::records_to_py(
            lines.size(), [&](size_t from, size_t to, orvant::model::Records& batch) {
                orvant::loader::txt::line_records(lines, from, to, given, batch);
            });
    });
}
