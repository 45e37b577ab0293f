#include "platform/http/http_client.h"
#include "python/module.h"

namespace py = pybind11;

ORVANT_BINDINGS(http_client, 20) {
    auto sub = orvant::pybind::submodule(m, "platform.http");
    // No answer from the service (refused, unreachable, timed out): a ConnectionError.
    auto transport = py::register_exception<orvant::http::TransportError>(sub, "TransportError", PyExc_ConnectionError);
    // An answer longer than the request allowed.
    py::register_exception<orvant::http::ResponseTooLargeError>(sub, "ResponseTooLargeError", transport.ptr());
}
