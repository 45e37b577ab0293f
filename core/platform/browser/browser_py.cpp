// Bindings of the headless browser driver. Every call that waits on the browser runs without the
// GIL, so the crawl's loop can hand it to a thread.
#include "platform/browser/browser.h"
#include "python/convert.h"
#include "python/gil.h"
#include "python/module.h"

#include <pybind11/stl.h>

namespace py = pybind11;
using namespace orvant::browser;
using orvant::pybind::from_utf8;
using orvant::pybind::to_utf8;

// Python gets the driver under platform.browser as Browser, a constructor plus six blocking
// methods and three read-only properties; each blocking call gives up the GIL while it waits.
ORVANT_BINDINGS(browser, 20) {
    auto sub = orvant::pybind::submodule(m, "platform.browser");

    py::class_<Browser>(sub, "Browser")
        .def(py::init([](const std::string& executable, bool headless, double launch_timeout) {
                 LaunchOptions o;
                 o.executable = executable;
                 o.headless = headless;
                 o.launch_timeout = launch_timeout;
                 // The options are built from the Python arguments before the GIL is let go; the
                 // constructor then blocks until the browser answers its first command or
                 // launch_timeout runs out.
                 orvant::pybind::ReleasedGil release;
                 return new Browser(o);
             }),
             py::arg("executable"), py::arg("headless") = true, py::arg("launch_timeout") = 30.0)
        .def("new_page", &Browser::new_page, py::arg("timeout"), py::call_guard<orvant::pybind::ReleasedGil>())
        .def("navigate",
             [](Browser& b, const std::string& page, const std::string& url, double timeout) {
                 Navigation nav;
                 {
                     // The GIL is let go only for this inner scope and taken back when it closes,
                     // because building the py::list, tuples and bytes below needs it.
                     orvant::pybind::ReleasedGil release;
                     nav = b.navigate(page, url, timeout);
                 }
                 // Header names and values go to Python as bytes pairs, left as the browser sent
                 // them; only the URL goes through from_utf8.
                 py::list headers;
                 for (const auto& [k, v] : nav.headers)
                     headers.append(py::make_tuple(py::bytes(k), py::bytes(v)));
                 // Python sees the result as the tuple (url, status, headers).
                 return py::make_tuple(from_utf8(nav.url), nav.status, headers);
             },
             py::arg("page"), py::arg("url"), py::arg("timeout"))
        .def("content",
             [](Browser& b, const std::string& page, double timeout) {
                 std::string html;
                 {
                     orvant::pybind::ReleasedGil release;
                     html = b.content(page, timeout);
                 }
                 // The HTML also goes back as bytes, built once the GIL is held again.
                 return py::bytes(html);
             },
             py::arg("page"), py::arg("timeout"))
        .def("print_pdf", &Browser::print_pdf, py::arg("page"), py::arg("path"), py::arg("timeout"),
             py::call_guard<orvant::pybind::ReleasedGil>())
        .def("close_page", &Browser::close_page, py::arg("page"), py::arg("timeout"),
             py::call_guard<orvant::pybind::ReleasedGil>())
        .def("close", &Browser::close, py::call_guard<orvant::pybind::ReleasedGil>())
        .def_property_readonly("alive", &Browser::alive)
        .def_property_readonly("open_pages", &Browser::open_pages)
        .def_property_readonly("pid", &Browser::pid);
}
