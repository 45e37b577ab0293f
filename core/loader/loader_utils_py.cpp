// Python side of the loader helpers.
#include <pybind11/stl.h>

#include "host/host_rules.h"
#include "loader/loader_utils.h"
#include "python/convert.h"
#include "python/module.h"

namespace py = pybind11;

// Registers the loader helpers under the "loader" submodule. Each wrapper converts its Python
// arguments to UTF-8, calls the core function and converts the result back.
ORVANT_BINDINGS(loader_utils, 10) {
    auto sub = orvant::pybind::submodule(m, "loader");

    sub.def("unsupported_file_extension_message", [](py::handle ext, py::handle loader_name) {
        return orvant::pybind::from_utf8(orvant::loader::unsupported_file_extension_message(
            orvant::pybind::to_utf8(ext), orvant::pybind::to_utf8(loader_name)));
    });
    sub.def("validate_file_extension", [](py::handle source, py::handle expected, py::handle loader_name) {
        orvant::loader::validate_file_extension(orvant::pybind::to_utf8(source), orvant::pybind::to_utf8(expected),
                                                orvant::pybind::to_utf8(loader_name));
    });
    sub.def("create_base_element_metadata", [](py::handle source, py::handle source_type) {
        return orvant::pybind::to_py(orvant::Value(orvant::loader::create_base_element_metadata(
            orvant::pybind::to_utf8(source), orvant::pybind::to_utf8(source_type))));
    });
    sub.def("recorded_source", [](py::handle source) {
        return orvant::pybind::from_utf8(orvant::loader::recorded_source(orvant::pybind::to_utf8(source)));
    });
    // Exposes the same clock that create_base_element_metadata uses for loaded_datetime.
    sub.def("local_datetime_now", [] { return orvant::host::local_now(); });
    sub.def("trim_table_empty_cells", [](py::handle table) {
        // The core checks only the rows and cells, so a table that is neither a list nor a tuple
        // is refused here with a TypeError.
        if (!py::isinstance<py::list>(table) && !py::isinstance<py::tuple>(table))
            throw py::type_error("a table must be a list of rows");
        orvant::Value rows = orvant::pybind::to_value(table);
        try {
            return orvant::pybind::to_py(orvant::loader::trim_table_empty_cells(rows));
        } catch (const std::invalid_argument& e) {
            throw py::type_error(e.what());
        }
    });
}
