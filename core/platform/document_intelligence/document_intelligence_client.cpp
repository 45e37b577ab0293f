#include "platform/document_intelligence/document_intelligence_client.h"

#include "utils/base64.h"
#include "utils/json.h"

namespace orvant::document_intelligence {

namespace {

std::string join(const std::vector<std::string>& items, char sep) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) out += (i ? std::string(1, sep) : "") + items[i];
    return out;
}

}  // namespace

Value analyze(const Settings& settings, const std::string& model_id, const std::vector<std::string>& features,
              const std::string& document) {
    service::Client client("document analysis", settings.endpoint, settings.transport);
    client.secrets().add(settings.key);
    client.set_credential_headers({{"Ocp-Apim-Subscription-Key", settings.key}});

    http::Request start;
    start.method = "POST";
    start.url = client.base() + "/documentintelligence/documentModels/" + http::url_encode(model_id) +
                ":analyze?api-version=" + http::url_encode(settings.api_version);
    if (!features.empty()) {
        std::vector<std::string> encoded;
        for (const auto& f : features) encoded.push_back(http::url_encode(f));
        start.url += "&features=" + join(encoded, ',');
    }
    start.headers = {{"Content-Type", "application/json"}};
    start.body.reserve(document.size() / 3 * 4 + 32);
    start.body = "{\"base64Source\": \"";
    start.body += utils::base64_encode(document);
    start.body += "\"}";
    http::Response started = client.send(std::move(start));
    const std::string* location = started.header("operation-location");
    if (started.status != 202 || !location || location->empty())
        throw service::ResponseDecodeError("document analysis: the service answered " +
                                           std::to_string(started.status) + " without an Operation-Location to poll");
    std::string poll_url = *location;

    Value state = client.poll_job(poll_url, started, settings.polling, [&](const Value& state, const http::Response& answer) {
        const std::string& s = client.text_member(state, "status", "document analysis");
        if (s == "succeeded") return true;
        if (s == "failed" || s == "canceled") {
            std::string message = client.error_message(answer.body);
            throw service::OperationFailedError("document analysis " + s + (message.empty() ? "" : ": " + message));
        }
        if (s != "notStarted" && s != "running")
            throw service::ResponseDecodeError("document analysis: unknown operation status " + client.redact(s));
        return false;
    });
    Value* result = state.as_dict().find("analyzeResult");
    if (!result || !result->is_dict())
        throw service::ResponseDecodeError("document analysis: the finished operation has no analyzeResult");
    return std::move(*result);
}

}  // namespace orvant::document_intelligence
