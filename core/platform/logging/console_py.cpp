// Points the core's console sink at sys.stdout: each line is written with print(), looked up at
// the time of writing (so redirections and pytest's capsys see it). A failing stream never fails
// the C++ caller.
#include "platform/logging/console.h"
#include "python/convert.h"
#include "python/gil.h"
#include "python/module.h"

namespace py = pybind11;

namespace {

void sink(std::string_view line) {
    if (!Py_IsInitialized() || _Py_IsFinalizing()) return;
    orvant::pybind::HeldGil gil(orvant::pybind::HeldGil::Try{});
    if (!gil) return;
    try {
        // The caller's stream is written in the call.
        py::object print = py::module_::import("builtins").attr("print");
        orvant::pybind::call_host(print, orvant::pybind::from_utf8(line));
    } catch (py::error_already_set&) {
        PyErr_Clear();
    }
}

}  // namespace

ORVANT_BINDINGS(console_sink, 10) {
    orvant::console::set_sink(&sink);
    auto sub = orvant::pybind::submodule(m, "platform.logging");
    // Lets tests send a line through the C++ path.
    sub.def("print_line", [](py::handle line) { orvant::console::print_line(orvant::pybind::to_utf8(line)); });
}
