// What the bindings of the service clients share: string arguments checked by kind, and the transport and polling settings from keyword arguments.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "platform/service/service_client.h"
#include "python/convert.h"

namespace orvant::pybind {

// A str argument as UTF-8; TypeError naming `what` for anything else.
inline std::string text_arg(pybind11::handle v, const char* what) {
    if (!pybind11::isinstance<pybind11::str>(v))
        throw pybind11::type_error(std::string(what) + " must be a str, not " +
                                   std::string(pybind11::str(pybind11::type::of(v).attr("__name__"))));
    return to_utf8(v);
}

// ca_file (none: the system's certificates), timeout in seconds (none: no limit) and the largest
// answer accepted.
inline service::Transport transport_of(pybind11::handle ca_file, pybind11::handle timeout,
                                       size_t max_response_bytes = service::Transport().max_response_bytes) {
    service::Transport t;
    t.max_response_bytes = max_response_bytes;
    if (!ca_file.is_none()) t.ca_file = text_arg(ca_file, "ca_file");
    t.timeout_ms = timeout.is_none() ? 0 : long(timeout.cast<double>() * 1000);
    return t;
}

}  // namespace orvant::pybind
