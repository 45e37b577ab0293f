#include <optional>
#include <system_error>

#include "loader/os_error_py.h"
#include "platform/talvir_ocr/talvir_ocr_client.h"
#include "python/convert.h"
#include "python/module.h"
#include "utils/file_utils.h"

namespace py = pybind11;
namespace to = orvant::talvir_ocr;

namespace {

std::string text_of(py::handle v, const char* what) {
    if (!py::isinstance<py::str>(v))
        throw py::type_error(std::string(what) + " must be a str, not " +
                             std::string(py::str(py::type::of(v).attr("__name__"))));
    return orvant::pybind::to_utf8(v);
}

// A time-out as the HTTP layer takes it: none for no limit, else a positive number of seconds.
std::optional<double> timeout_of(py::handle timeout) {
    if (timeout.is_none()) return std::nullopt;
    if (py::isinstance<py::bool_>(timeout) || !(py::isinstance<py::int_>(timeout) || py::isinstance<py::float_>(timeout)))
        throw py::type_error("timeout must be a number of seconds or None, not " +
                             std::string(py::str(py::type::of(timeout).attr("__name__"))));
    double t = timeout.cast<double>();
    if (!(t > 0)) throw py::value_error("timeout must be more than 0 seconds, not " + std::string(py::str(timeout)));
    return t;
}

}  // namespace

ORVANT_BINDINGS(talvir_ocr, 21) {
    auto sub = orvant::pybind::submodule(m, "platform.talvir_ocr");
    sub.attr("DEFAULT_BASE_URL") = to::kDefaultBaseUrl;
    sub.def("basic_authorization", [](py::handle username, py::handle password) {
        return to::basic_authorization(text_of(username, "username"), text_of(password, "password"));
    });
    py::class_<to::Settings>(sub, "TalvirOCRClient", "Client of the Talvir vision OCR service for one account.")
        .def(py::init([](py::handle username, py::handle password, py::handle api_key, py::handle base_url,
                         py::handle ca_file) {
                 to::Settings s;
                 s.username = text_of(username, "username");
                 s.password = text_of(password, "password");
                 s.api_key = text_of(api_key, "api_key");
                 s.base_url = text_of(base_url, "base_url");
                 if (!ca_file.is_none()) s.transport.ca_file = text_of(ca_file, "ca_file");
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
                std::string src = orvant::pybind::to_utf8(py::str(source));
                std::string path = orvant::pybind::to_utf8(source);
                orvant::Value answer;
                try {
                    py::gil_scoped_release release;
                    answer = to::general_document(s, path, src, t);
                } catch (const orvant::utils::FileError& e) {
                    orvant::pybind::raise_os_error(std::system_error(std::error_code(e.error, std::generic_category())),
                                                   path);
                } catch (const to::MissingMember& e) {
                    throw py::key_error(e.what());
                } catch (const to::OcrRequestFailed& e) {
                    throw py::value_error(e.what());
                }
                return orvant::pybind::to_py(answer);
            },
            py::arg("source"), py::arg("timeout") = 900,
            "Sends the document file `source` with its tables asked for and returns the answer (a dict) once "
            "its status is SUCCESS.");
}
