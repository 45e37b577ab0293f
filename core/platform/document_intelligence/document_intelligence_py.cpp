#include <optional>
#include <system_error>

#include "loader/os_error_py.h"
#include "platform/document_intelligence/document_intelligence_client.h"
#include "python/convert.h"
#include "utils/file_utils.h"
#include "python/module.h"

namespace py = pybind11;
namespace di = orvant::document_intelligence;

namespace {

std::string text_of(py::handle v, const char* what) {
    if (!py::isinstance<py::str>(v)) throw py::type_error(std::string(what) + " must be a str, not " +
                                                          std::string(py::str(py::type::of(v).attr("__name__"))));
    return orvant::pybind::to_utf8(v);
}

}  // namespace

ORVANT_BINDINGS(document_intelligence, 21) {
    auto sub = orvant::pybind::submodule(m, "platform.document_intelligence");
    sub.attr("DEFAULT_API_VERSION") = di::Settings().api_version;
    py::class_<di::Settings>(sub, "DocumentIntelligenceClient",
                             "Client of the document-analysis service for one endpoint and key.")
        .def(py::init([](py::handle endpoint, py::handle key, py::handle api_version, py::handle ca_file,
                         double poll_interval, double max_wait, py::handle timeout) {
                 di::Settings s;
                 s.endpoint = text_of(endpoint, "endpoint");
                 s.key = text_of(key, "key");
                 s.api_version = text_of(api_version, "api_version");
                 if (!ca_file.is_none()) s.transport.ca_file = text_of(ca_file, "ca_file");
                 s.poll_interval = poll_interval;
                 s.max_wait = max_wait;
                 s.transport.timeout_ms = timeout.is_none() ? 0 : long(timeout.cast<double>() * 1000);
                 return s;
             }),
             py::arg("endpoint"), py::arg("key"), py::kw_only(), py::arg("api_version") = di::Settings().api_version,
             py::arg("ca_file") = py::none(), py::arg("poll_interval") = 1.0, py::arg("max_wait") = 3600.0,
             py::arg("timeout") = 120.0)
        .def_property_readonly("endpoint", [](const di::Settings& s) { return orvant::pybind::from_utf8(s.endpoint); })
        .def("__repr__", [](const di::Settings& s) {
            return "DocumentIntelligenceClient(endpoint=" + std::string(py::repr(orvant::pybind::from_utf8(s.endpoint))) + ")";
        })
        .def(
            "analyze_document",
            [](const di::Settings& s, py::handle model_id, py::handle source, py::handle features) {
                if (model_id.is_none()) throw py::value_error("model_id must not be None");
                std::string model = text_of(model_id, "model_id");
                std::vector<std::string> feats;
                if (!features.is_none())
                    for (py::handle f : features) feats.push_back(text_of(f, "a feature"));
                std::string path = orvant::pybind::to_utf8(source);
                std::string document;
                std::optional<std::system_error> unreadable;
                {
                    py::gil_scoped_release release;
                    try {
                        document = orvant::service::read_document(path, di::kMaxDocumentBytes);
                    } catch (const orvant::utils::FileError& e) {
                        unreadable.emplace(std::error_code(e.error, std::generic_category()));
                    }
                }
                if (unreadable) orvant::pybind::raise_os_error(*unreadable, path);
                orvant::Value result;
                {
                    py::gil_scoped_release release;
                    result = di::analyze(s, model, feats, document);
                }
                return orvant::pybind::to_py(result);
            },
            py::arg("model_id"), py::arg("source"), py::arg("features") = py::none(),
            "Sends the PDF file `source` for analysis with the model and add-on features and returns the "
            "analysis result as a dict (the service's member names).");
}
