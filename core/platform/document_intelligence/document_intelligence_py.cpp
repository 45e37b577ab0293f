#include <optional>

#include "platform/document_intelligence/document_intelligence_client.h"
#include "platform/service/service_client_py.h"
#include "python/convert.h"
#include "python/gil.h"
#include "python/module.h"

namespace py = pybind11;
namespace di = orvant::document_intelligence;

ORVANT_BINDINGS(document_intelligence, 21) {
    auto sub = orvant::pybind::submodule(m, "platform.document_intelligence");
    sub.attr("DEFAULT_API_VERSION") = di::Settings().api_version;
    py::class_<di::Settings>(sub, "DocumentIntelligenceClient",
                             "Client of the document-analysis service for one endpoint and key.")
        .def(py::init([](py::handle endpoint, py::handle key, py::handle api_version, py::handle ca_file,
                         double poll_interval, double max_wait, py::handle timeout, size_t max_response_bytes) {
                 di::Settings s;
                 s.endpoint = orvant::pybind::text_arg(endpoint, "endpoint");
                 s.key = orvant::pybind::text_arg(key, "key");
                 s.api_version = orvant::pybind::text_arg(api_version, "api_version");
                 s.transport = orvant::pybind::transport_of(ca_file, timeout, max_response_bytes);
                 s.polling.interval = poll_interval;
                 s.polling.max_wait = max_wait;
                 return s;
             }),
             py::arg("endpoint"), py::arg("key"), py::kw_only(), py::arg("api_version") = di::Settings().api_version,
             py::arg("ca_file") = py::none(), py::arg("poll_interval") = 1.0, py::arg("max_wait") = 3600.0,
             py::arg("timeout") = 120.0,
             py::arg("max_response_bytes") = orvant::service::Transport().max_response_bytes)
        .def_property_readonly("endpoint", [](const di::Settings& s) { return orvant::pybind::from_utf8(s.endpoint); })
        .def("__repr__", [](const di::Settings& s) {
            return "DocumentIntelligenceClient(endpoint=" + std::string(py::repr(orvant::pybind::from_utf8(s.endpoint))) + ")";
        })
        .def(
            "analyze_document",
            [](const di::Settings& s, py::handle model_id, py::handle source, py::handle features) {
                if (model_id.is_none()) throw py::value_error("model_id must not be None");
                std::string model = orvant::pybind::text_arg(model_id, "model_id");
                std::vector<std::string> feats;
                if (!features.is_none())
                    for (py::handle f : features) feats.push_back(orvant::pybind::text_arg(f, "a feature"));
                std::string path = orvant::pybind::to_utf8(source);
                std::string document;
                {
                    orvant::pybind::ReleasedGil release;
                    document = orvant::service::read_document(path, di::kMaxDocumentBytes);
                }
                orvant::Value result;
                {
                    orvant::pybind::ReleasedGil release;
                    result = di::analyze(s, model, feats, document);
                }
                return orvant::pybind::to_py(result);
            },
            py::arg("model_id"), py::arg("source"), py::arg("features") = py::none(),
            "Sends the PDF file `source` for analysis with the model and add-on features and returns the "
            "analysis result as a dict (the service's member names).");
}
