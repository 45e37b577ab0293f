// _core.chunker.table: the work of TableChunker.
#include "chunker/chunker_py.h"
#include "chunker/table/table_chunker.h"
#include "python/convert.h"
#include "python/gil.h"
#include "python/module.h"

namespace py = pybind11;

namespace orvant::chunker::pybind {

using orvant::pybind::to_py;
using orvant::pybind::to_value;

namespace {

// Reads the host chunker's four attributes afresh each time it is called. The splitter is built by
// text_splitting from `table_splitter`.
TableChunkerSettings settings_of(py::handle chunker) {
    TableChunkerSettings s;
    s.chunk_size = to_value(chunker.attr("chunk_size"));
    s.chunk_overlap = to_value(chunker.attr("chunk_overlap"));
    s.table_format = to_value(chunker.attr("table_format"));
    s.splitter = text_splitting(chunker.attr("table_splitter"));
    return s;
}

// PyObject_IsTrue returns -1 when the object's truth test raised. That is rethrown as
// error_already_set, so the Python exception carries on.
bool truth(py::handle o) {
    int t = PyObject_IsTrue(o.ptr());
    if (t < 0) throw py::error_already_set();
    return t == 1;
}

// Every host object is turned into core values while the GIL is held. Chunking runs with it
// released, and the block ends before records_to_py, which again touches Python objects.
py::object chunk_tables(py::object chunker, py::object elements, py::object need_index) {
    Records records = records_from_py(elements);
    TableChunkerSettings settings = settings_of(chunker);
    bool index = truth(need_index);
    Records chunks;
    {
        orvant::pybind::ReleasedGil release;
        chunks = chunk_table(settings, std::move(records), index);
    }
    return records_to_py(std::move(chunks));
}

}  // namespace

// If the chunker's type looks up the same `chunk` as TableChunker, the core chunks tables itself
// from a settings snapshot. Otherwise the host's own `chunk` is called with a one-table list and
// its result is read back as records.
TableChunking table_chunking(py::handle table_chunker) {
    py::object cls = py::module_::import("orvant.chunker.table.table_chunker").attr("TableChunker");
    py::object own = cls.attr("chunk");
    // The method is looked up on the type, so a subclass that overrides `chunk` yields a different
    // function object and goes down the host path.
    py::object theirs = py::type::handle_of(table_chunker).attr("chunk");
    if (theirs.is(own)) {
        // Settings are read once per call; no host object is touched while chunking.
        auto settings = std::make_shared<TableChunkerSettings>(settings_of(table_chunker));
        // The shared_ptr lets every copy of the returned callable share one snapshot; indexing is
        // always requested here.
        return [settings](const Record& table) { return chunk_table(*settings, Records{table}, true); };
    }
    return [table_chunker](const Record& table) {
        orvant::pybind::HeldGil gil;
        py::list one;
        one.append(to_py(record_to_value(table)));
        py::object chunk = table_chunker.attr("chunk");
        py::object pieces = orvant::pybind::call_host(chunk, one);
        return records_from_value(to_value(pieces));
    };
}

}  // namespace orvant::chunker::pybind

// Registers `chunk` and `check_table_format` in the chunker.table submodule.
ORVANT_BINDINGS(table_chunker, 31) {
    auto sub = orvant::pybind::submodule(m, "chunker.table");
    sub.def("chunk", &orvant::chunker::pybind::chunk_tables, py::arg("chunker"), py::arg("elements"),
            py::arg("is_table_need_index"));
    sub.def(
        "check_table_format",
        [](py::object table_format) { orvant::chunker::check_table_format(orvant::pybind::to_value(table_format)); },
        py::arg("table_format"));
}
