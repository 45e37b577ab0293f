#include "platform/http/http_client.h"
#include "python/module.h"

namespace py = pybind11;

ORVANT_BINDINGS(http_client, 20) {
    auto sub = orvant::pybind::submodule(m, "platform.http");
    // No answer from the service (refused, unreachable, timed out): a ConnectionError.
    py::register_exception<orvant::http::TransportError>(sub, "TransportError", PyExc_ConnectionError);
}
