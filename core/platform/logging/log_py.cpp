// Points the core's log sink at the host's `logging` package: a record logged in C++ under a
// logger name goes to logging.getLogger(name), so applications' handlers (and pytest's caplog)
// see it. A failing handler never fails the C++ caller.
#include "platform/logging/log.h"
#include "python/convert.h"
#include "python/gil.h"
#include "python/module.h"

namespace py = pybind11;

namespace {

py::object host_logger(std::string_view name) {
    static PyObject* get_logger = nullptr;
    if (!get_logger) get_logger = py::object(py::module_::import("logging").attr("getLogger")).release().ptr();
    return py::reinterpret_borrow<py::object>(get_logger)(orvant::pybind::from_utf8(name));
}

// The host exception the binding layer raises for a core failure (the registered translators).
py::object host_exception(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (...) {
        auto& internals = py::detail::get_internals();
        if (!py::detail::apply_exception_translators(py::detail::get_local_internals().registered_exception_translators) &&
            !py::detail::apply_exception_translators(internals.registered_exception_translators))
            PyErr_SetString(PyExc_SystemError, "unknown failure in the core");
    }
    PyObject *type, *value, *trace;
    PyErr_Fetch(&type, &value, &trace);
    PyErr_NormalizeException(&type, &value, &trace);
    if (trace && value) PyException_SetTraceback(value, trace);
    Py_XDECREF(type);
    Py_XDECREF(trace);
    return py::reinterpret_steal<py::object>(value ? value : Py_NewRef(Py_None));
}

// Records of a process that is ending are dropped (python/gil.h).
void sink(std::string_view logger, int level, std::string_view message, std::exception_ptr failure) {
    if (!Py_IsInitialized() || _Py_IsFinalizing()) return;
    orvant::pybind::HeldGil gil(orvant::pybind::HeldGil::Try{});
    if (!gil) return;
    try {
        // The caller's handlers run in the logging call.
        py::object log = host_logger(logger).attr("log");
        py::tuple args = py::make_tuple(level, orvant::pybind::from_utf8(message));
        py::dict kwargs;
        if (failure) kwargs["exc_info"] = host_exception(failure);
        orvant::pybind::host_code([&] { return PyObject_Call(log.ptr(), args.ptr(), kwargs.ptr()); });
    } catch (py::error_already_set&) {
        PyErr_Clear();
    }
}

bool enabled_for(std::string_view logger, int level) {
    if (!Py_IsInitialized() || _Py_IsFinalizing()) return false;
    orvant::pybind::HeldGil gil(orvant::pybind::HeldGil::Try{});
    if (!gil) return false;
    try {
        return orvant::pybind::call_host(host_logger(logger).attr("isEnabledFor"), level).cast<bool>();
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
