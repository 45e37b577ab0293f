// The Python side of the HTML document layer, for other binding files: a binding that takes an
// HtmlResponse, Selector or SelectorList from Python casts it to these types (py::cast) and works
// on the C++ objects of html_document.h.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

#include "platform/html/html_document.h"

namespace orvant::html::pybind {

namespace py = pybind11;

// What _core.platform.html.HtmlResponse holds: the parsed page and the texts it was built from.
struct PyResponse {
    PyResponse(std::string url, py::object text, py::object body, std::string encoding, bool pack_rows = false);
    Response response;
    py::object text;  // str
    py::object body;  // bytes (null until asked for, on a loader's own page given as text)
    std::string encoding;
};

// A new HtmlResponse, as HtmlResponse(url, body, encoding) makes it; with `pack_rows`, its page's
// plain table rows are packed (html_document.h), for a loader that walks the page once.
py::object make_response(py::handle url, py::object body, py::handle encoding, bool pack_rows);

// An attribute list as a new dict (names and values as str).
py::dict attrib_dict(const Attributes& attrs);
// UTF-8 text as a Python str.
py::str text_of(std::string_view s);

}  // namespace orvant::html::pybind
