/*
 * Exposes the OCR client to Python: a base-URL constant, basic_authorization, and a client class
 * that holds only the Settings. Each general_document call checks the time-out and turns source
 * into both the path and the name used in messages. It then releases the GIL for the blocking
 * request and converts the answer back to a dict once the GIL is held again.
 */
#include <optional>

#include "platform/service/service_client_py.h"
#include "platform/talvir_ocr/talvir_ocr_client.h"
#include "python/convert.h"
#include "python/gil.h"
#include "python/module.h"

namespace py = pybind11;
namespace to = orvant::talvir_ocr;

namespace {

// A time-out as the HTTP layer takes it: none for no limit, else a positive number of seconds.
std::optional<double> timeout_of(py::handle timeout) {
    if (timeout.is_none()) return std::nullopt;
    // bool is tested first because it is an int subclass, so True is rejected rather than read as
    // 1 second.
    if (py::isinstance<py::bool_>(timeout) || !(py::isinstance<py::int_>(timeout) || py::isinstance<py::float_>(timeout)))
        throw py::type_error("timeout must be a number of seconds or None, not " +
                             std::string(py::str(py::type::of(timeout).attr("__name__"))));
    double t = timeout.cast<double>();
    // The negated test also rejects NaN, which fails every comparison, as well as 0 and negative
    // values.
    if (!(t > 0)) throw py::value_error("timeout must be more than 0 seconds, not " + std::string(py::str(timeout)));
    return t;
}

}  // namespace

ORVANT_BINDINGS(talvir_ocr, 21) {
    auto sub = orvant::pybind::submodule(m, "platform.talvir_ocr");
    sub.attr("DEFAULT_BASE_URL") = to::kDefaultBaseUrl;
    sub.def("basic_authorization", [](py::handle username, py::handle password) {
        return to::basic_authorization(orvant::pybind::text_arg(username, "username"), orvant::pybind::text_arg(password, "password"));
    });
    // The Python object is the Settings value itself; each call builds a fresh client from it.
    py::class_<to::Settings>(sub, "TalvirOCRClient", "Client of the Talvir vision OCR service for one account.")
        .def(py::init([](py::handle username, py::handle password, py::handle api_key, py::handle base_url,
                         py::handle ca_file) {
                 to::Settings s;
                 s.username = orvant::pybind::text_arg(username, "username");
                 s.password = orvant::pybind::text_arg(password, "password");
                 s.api_key = orvant::pybind::text_arg(api_key, "api_key");
                 s.base_url = orvant::pybind::text_arg(base_url, "base_url");
                 s.transport = orvant::pybind::transport_of(ca_file, py::none());
                 return s;
             }),
             py::arg("username"), py::arg("password"), py::arg("api_key"), py::kw_only(),
             py::arg("base_url") = to::kDefaultBaseUrl, py::arg("ca_file") = py::none())
        .def("__repr__", [](const to::Settings& s) {
            return "TalvirOCRClient(base_url=" + std::string(py::repr(orvant::pybind::from_utf8(s.base_url))) + ")";
        })
        .def(
            "general_document",
            [](const to::Settings& s, py::handle source, py::handle timeout) {
                std::optional<double> t = timeout_of(timeout);
                // src is str(source) for the failure message and path is the UTF-8 form of source.
                // Both are taken before the GIL is released, since both touch Python objects.
                std::string src = orvant::pybind::to_utf8(py::str(source));
                std::string path = orvant::pybind::to_utf8(source);
                // Declared outside the block so it outlives the released GIL; to_py must run with
                // the GIL held.
                orvant::Value answer;
                {
                    orvant::pybind::ReleasedGil release;
                    answer = to::general_document(s, path, src, t);
                }
                return orvant::pybind::to_py(answer);
            },
            py::arg("source"), py::arg("timeout") = 900,
            "Sends the document file `source` with its tables asked for and returns the answer (a dict) once "
            "its status is SUCCESS.");
}
