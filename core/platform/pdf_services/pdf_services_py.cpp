/*
 * Python bindings for the extraction client, in the submodule platform.pdf_services.
 * ServicePrincipalCredentials holds a service account's id and secret, and PDFServices builds the
 * client Settings from them plus keyword-only options for transport and polling. Its extract_pdf
 * turns the source into a UTF-8 path while the GIL is held. It then runs the whole network
 * exchange with the GIL released and hands the archive back as a StreamAsset marked
 * application/zip. The repr of the credentials shows only the client id, and that of PDFServices
 * only the base URL.
 */
#include <optional>

#include "platform/pdf_services/pdf_services_client.h"
#include "platform/service/service_client_py.h"
#include "python/convert.h"
#include "python/gil.h"
#include "python/module.h"

namespace py = pybind11;
namespace ps = orvant::pdf_services;

namespace {

// The Python-side value behind ServicePrincipalCredentials. The secret stays in C++ and no binding
// here returns it.
struct Credentials {
    std::string client_id, client_secret;
};

// Holds the result bytes and their media type for Python to read through get_input_stream and
// get_mime_type.
struct StreamAsset {
    std::string data;
    std::string mime_type;
};

}  // namespace

ORVANT_BINDINGS(pdf_services, 21) {
    auto sub = orvant::pybind::submodule(m, "platform.pdf_services");
    sub.attr("DEFAULT_BASE_URL") = ps::kDefaultBaseUrl;
    py::class_<Credentials>(sub, "ServicePrincipalCredentials", "The client id and secret of a service account.")
        .def(py::init([](py::handle client_id, py::handle client_secret) {
                 // Each argument goes through text_arg with its parameter name, which the
                 // conversion's errors can then cite.
                 return Credentials{orvant::pybind::text_arg(client_id, "client_id"), orvant::pybind::text_arg(client_secret, "client_secret")};
             }),
             py::arg("client_id"), py::arg("client_secret"))
        .def("get_client_id", [](const Credentials& c) { return orvant::pybind::from_utf8(c.client_id); })
        .def("__repr__", [](const Credentials& c) {
            // Only the client id is shown, so printing the object never shows the secret.
            return "ServicePrincipalCredentials(client_id=" + std::string(py::repr(orvant::pybind::from_utf8(c.client_id))) + ")";
        });
    py::class_<StreamAsset>(sub, "StreamAsset", "Content fetched from the service, held in memory.")
        .def("get_input_stream", [](const StreamAsset& a) { return py::bytes(a.data); })
        .def("get_mime_type", [](const StreamAsset& a) { return a.mime_type; })
        .def("__repr__", [](const StreamAsset& a) {
            // Gives the size of the content rather than the content, which can be a whole archive.
            return "StreamAsset(" + std::to_string(a.data.size()) + " bytes, " + a.mime_type + ")";
        });
    py::class_<ps::Settings>(sub, "PDFServices", "Client of the PDF extraction service for one service account.")
        .def(py::init([](const Credentials& credentials, py::handle base_url, py::handle ca_file,
                         double poll_interval, double max_wait, py::handle timeout, size_t max_response_bytes) {
                 ps::Settings s;
                 s.client_id = credentials.client_id;
                 s.client_secret = credentials.client_secret;
                 s.base_url = orvant::pybind::text_arg(base_url, "base_url");
                 // The CA file, timeout and response size limit all go into the transport that
                 // every request uses.
                 s.transport = orvant::pybind::transport_of(ca_file, timeout, max_response_bytes);
                 // These override the defaults of 1 and 1800 set in Settings.
                 s.polling.interval = poll_interval;
                 s.polling.max_wait = max_wait;
                 return s;
             }),
             py::arg("credentials"), py::kw_only(), py::arg("base_url") = ps::kDefaultBaseUrl,
             py::arg("ca_file") = py::none(), py::arg("poll_interval") = 1.0, py::arg("max_wait") = 1800.0,
             py::arg("timeout") = 120.0,
             py::arg("max_response_bytes") = orvant::service::Transport().max_response_bytes)
        .def("__repr__", [](const ps::Settings& s) {
            return "PDFServices(base_url=" + std::string(py::repr(orvant::pybind::from_utf8(s.base_url))) + ")";
        })
        .def(
            "extract_pdf",
            [](const ps::Settings& s, py::handle source) {
                // Converted before the GIL is released, because it reads the Python object.
                std::string path = orvant::pybind::to_utf8(source);
                // The media type is fixed: the service's answer is not asked for it.
                StreamAsset asset{{}, "application/zip"};
                {
                    // Covers every blocking HTTP call and the polling waits. The block uses only
                    // C++ values.
                    orvant::pybind::ReleasedGil release;
                    asset.data = ps::extract_pdf(s, path);
                }
                return asset;
            },
            py::arg("source"),
            "Runs the Extract operation (text and tables, table and figure renditions, tables as CSV, styling "
            "and character bounds) on the PDF file `source`; returns the result archive as a StreamAsset.");
}
