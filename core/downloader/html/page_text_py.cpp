#include <pybind11/pybind11.h>

#include <algorithm>

#include "downloader/html/page_text.h"
#include "platform/http/http_client.h"
#include "python/convert.h"
#include "python/gil.h"
#include "python/module.h"

namespace py = pybind11;

ORVANT_BINDINGS(downloader_page_text, 30) {
    auto sub = orvant::pybind::submodule(m, "downloader.html");
    // decode_page(body: bytes, charset: str = "") -> str; `charset` is what the page's response
    // declared ("": nothing, the page's byte-order mark or <meta> decides).
    sub.def(
        "decode_page",
        [](py::bytes body, py::object charset) {
            std::string declared;
            if (py::isinstance<py::bytes>(charset)) {
                declared = charset.cast<std::string>();
            } else if (!charset.is_none()) {
                declared = py::str(charset).cast<std::string>();
            }
            std::string_view view;
            {
                char* data = nullptr;
                Py_ssize_t size = 0;
                PyBytes_AsStringAndSize(body.ptr(), &data, &size);
                view = std::string_view(data, static_cast<std::size_t>(size));
            }
            std::string text;
            {
                orvant::pybind::ReleasedGil unlocked;
                text = orvant::downloader::decode_declared(view, declared);
            }
            return orvant::pybind::from_utf8(text);
        },
        py::arg("body"), py::arg("charset") = "");
    // probe(url, timeout_seconds) -> None: one GET; any answer passes, no answer raises
    // ConnectionError (the HTTP layer's TransportError).
    sub.def(
        "probe",
        [](const std::string& url, double timeout_seconds) {
            orvant::http::Request request;
            request.url = url;
            request.timeout_seconds = 0;
            request.timeout_ms = std::max(1L, static_cast<long>(timeout_seconds * 1000));
            request.connect_timeout_seconds = std::max(1L, static_cast<long>(timeout_seconds + 0.999));
            request.max_body_bytes = 1 << 20;
            orvant::pybind::ReleasedGil unlocked;
            try {
                orvant::http::send(request);
            } catch (const orvant::http::ResponseTooLargeError&) {
                // An answer came: that is all the probe asks.
            }
        },
        py::arg("url"), py::arg("timeout_seconds"));
}
