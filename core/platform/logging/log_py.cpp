// Points the core's log sink at the host's `logging` package: a record logged in C++ under a
// logger name goes to logging.getLogger(name), so applications' handlers (and pytest's caplog)
// see it. A failing handler never fails the C++ caller.
#include "platform/logging/log.h"
#include "python/convert.h"
#include "python/module.h"

namespace py = pybind11;

namespace {

py::object host_logger(std::string_view name) {
    static PyObject* get_logger = nullptr;
    if (!get_logger) get_logger = py::object(py::module_::import("logging").attr("getLogger")).release().ptr();
    return py::reinterpret_borrow<py::object>(get_logger)(orvant::pybind::from_utf8(name));
}

void sink(std::string_view logger, int level, std::string_view message) {
    if (!Py_IsInitialized() || _Py_IsFinalizing()) return;
    py::gil_scoped_acquire gil;
    try {
        host_logger(logger).attr("log")(level, orvant::pybind::from_utf8(message));
    } catch (py::error_already_set&) {
        PyErr_Clear();
    }
}

bool enabled_for(std::string_view logger, int level) {
    if (!Py_IsInitialized() || _Py_IsFinalizing()) return false;
    py::gil_scoped_acquire gil;
    try {
        return host_logger(logger).attr("isEnabledFor")(level).cast<bool>();
    } catch (py::error_already_set&) {
        PyErr_Clear();
        return false;
    }
}

}  // namespace

ORVANT_BINDINGS(logging_sink, 10) {
    orvant::log::set_sink(&sink, &enabled_for);
    auto sub = orvant::pybind::submodule(m, "platform.logging");
    // Lets tests (and Python glue) send a record through the C++ path.
    sub.def("emit", [](py::handle logger, int level, py::handle message) {
        std::string name = orvant::pybind::to_utf8(logger), text = orvant::pybind::to_utf8(message);
        orvant::log::emit(name, level, text);
    });
}
