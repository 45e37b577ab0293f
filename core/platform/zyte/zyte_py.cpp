// Binding of the Zyte API request. It runs without the GIL, so the crawl's loop can hand it to a
// thread.
#include "platform/zyte/zyte_client.h"
#include "python/convert.h"
#include "python/gil.h"
#include "python/module.h"

namespace py = pybind11;
using namespace orvant::zyte;
using orvant::pybind::from_utf8;
using orvant::pybind::to_utf8;

ORVANT_BINDINGS(zyte, 20) {
    auto sub = orvant::pybind::submodule(m, "platform.zyte");
    sub.def(
        "zyte_extract",
        [](const std::string& endpoint, py::handle key, const std::string& url, py::handle options,
           long timeout) {
            ZyteRequest r;
            r.endpoint = endpoint;
            // A None key becomes an empty string. to_utf8 and to_value need the GIL, so every host
            // object is read here, before the GIL is released.
            r.key = key.is_none() ? std::string() : to_utf8(key);
            r.url = url;
            // None leaves options as a none Value, which the client sends as {"browserHtml":
            // true}.
            r.options = options.is_none() ? orvant::Value() : orvant::pybind::to_value(options);
            r.timeout_seconds = timeout;
            ZyteAnswer a;
            {
                // Only zyte_extract runs without the GIL. The tuple is built after this scope
                // ends, once the GIL is held again.
                orvant::pybind::ReleasedGil release;
                a = zyte_extract(r);
            }
            // The body is returned as bytes, since it may be the raw body rather than UTF-8 HTML.
            return py::make_tuple(from_utf8(a.url), a.status, py::bytes(a.body));
        },
        py::arg("endpoint"), py::arg("key"), py::arg("url"), py::arg("options"), py::arg("timeout"),
        "Sends the page's URL with the extraction options to the Zyte API endpoint and returns the page as "
        "(final URL, status, body bytes).");
}
