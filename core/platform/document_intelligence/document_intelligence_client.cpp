#include "platform/document_intelligence/document_intelligence_client.h"

#include "utils/base64.h"
#include "utils/json.h"

namespace orvant::document_intelligence {

namespace {

std::string trim_slash(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

std::string join(const std::vector<std::string>& items, char sep) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) out += (i ? std::string(1, sep) : "") + items[i];
    return out;
}

}  // namespace

Value analyze(const Settings& settings, const std::string& model_id, const std::vector<std::string>& features,
              const std::string& document) {
    const std::vector<std::string> secrets{settings.key};
    std::string base = trim_slash(settings.endpoint);
    std::string origin = service::origin_of(base);

    http::Request start;
    start.method = "POST";
    start.url = base + "/documentintelligence/documentModels/" + http::url_encode(model_id) +
                ":analyze?api-version=" + http::url_encode(settings.api_version);
    if (!features.empty()) {
        std::vector<std::string> encoded;
        for (const auto& f : features) encoded.push_back(http::url_encode(f));
        start.url += "&features=" + join(encoded, ',');
    }
    start.headers = {{"Ocp-Apim-Subscription-Key", settings.key}, {"Content-Type", "application/json"}};
    start.body.reserve(document.size() / 3 * 4 + 32);
    start.body = "{\"base64Source\": \"";
    start.body += utils::base64_encode(document);
    start.body += "\"}";
    http::Response started = service::send(std::move(start), settings.transport, secrets, origin, "document analysis");
    const std::string* location = started.header("operation-location");
    if (started.status != 202 || !location || location->empty())
        throw service::ResponseDecodeError("document analysis: the service answered " +
                                           std::to_string(started.status) + " without an Operation-Location to poll");
    std::string poll_url = *location;

    Value state = service::poll_job(
        poll_url, {{"Ocp-Apim-Subscription-Key", settings.key}}, started, settings.polling, settings.transport, secrets,
        origin, "document analysis", [&](const Value& state, const http::Response& answer) {
            const std::string& s = service::text_member(state, "status", "document analysis");
            if (s == "succeeded") return true;
            if (s == "failed" || s == "canceled") {
                std::string message = service::redact(service::error_message(answer.body), secrets);
                throw service::OperationFailedError("document analysis " + s + (message.empty() ? "" : ": " + message));
            }
            if (s != "notStarted" && s != "running")
                throw service::ResponseDecodeError("document analysis: unknown operation status " + s);
            return false;
        });
    Value* result = state.as_dict().find("analyzeResult");
    if (!result || !result->is_dict())
        throw service::ResponseDecodeError("document analysis: the finished operation has no analyzeResult");
    return std::move(*result);
}

}  // namespace orvant::document_intelligence
