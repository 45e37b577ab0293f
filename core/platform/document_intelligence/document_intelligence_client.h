// Client of the cloud document-analysis service (Azure AI Document Intelligence REST protocol).
//
// analyze() posts the document as "base64Source" in a JSON body to
// {endpoint}/documentintelligence/documentModels/{model_id}:analyze?api-version=...[&features=...]
// with the key in the Ocp-Apim-Subscription-Key header, expects 202 with an Operation-Location,
// and polls that address (same origin as the endpoint only; at the pace of service::Polling) until the
// status is "succeeded" (the "analyzeResult" object is returned, member names unchanged) or
// "failed"/"canceled" (OperationFailedError with the service's error). Errors: the family of
// platform/service/service_client.h.
#pragma once

#include <string>
#include <vector>

#include "platform/service/service_client.h"
#include "value/value.h"

namespace orvant::document_intelligence {

struct Settings {
    std::string endpoint;
    std::string key;
    std::string api_version = "2024-11-30";
    service::Transport transport;
    service::Polling polling;
};

// Largest document sent (the service's own limit).
inline constexpr size_t kMaxDocumentBytes = size_t(500) << 20;

// The analysis result of `document` (the file's bytes).
Value analyze(const Settings& settings, const std::string& model_id, const std::vector<std::string>& features,
              const std::string& document);

}  // namespace orvant::document_intelligence
