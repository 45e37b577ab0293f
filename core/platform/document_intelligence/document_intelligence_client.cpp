#include "platform/document_intelligence/document_intelligence_client.h"

#include <chrono>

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

    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(settings.max_wait);
    double wait = service::retry_after(started, settings.poll_interval, settings.max_retry_after);
    for (;;) {
        if (std::chrono::steady_clock::now() + std::chrono::duration<double>(wait) > deadline)
            throw service::TimeoutFailure("document analysis: the analysis did not end within " +
                                          std::to_string(long(settings.max_wait)) + " seconds");
        service::pause(wait);
        http::Request poll;
        poll.url = poll_url;
        poll.headers = {{"Ocp-Apim-Subscription-Key", settings.key}};
        http::Response answer = service::send(std::move(poll), settings.transport, secrets, origin, "document analysis");
        Value state = service::json_object(answer, "document analysis");
        const Value* status = state.as_dict().find("status");
        if (!status || !status->is_str())
            throw service::ResponseDecodeError("document analysis: the operation status has no status");
        const std::string& s = status->as_str();
        if (s == "succeeded") {
            Value* result = state.as_dict().find("analyzeResult");
            if (!result || !result->is_dict())
                throw service::ResponseDecodeError("document analysis: the finished operation has no analyzeResult");
            return std::move(*result);
        }
        if (s == "failed" || s == "canceled") {
            std::string message = service::redact(service::error_message(answer.body), secrets);
            throw service::OperationFailedError("document analysis " + s + (message.empty() ? "" : ": " + message));
        }
        if (s != "notStarted" && s != "running")
            throw service::ResponseDecodeError("document analysis: unknown operation status " + s);
        wait = service::retry_after(answer, settings.poll_interval, settings.max_retry_after);
    }
}

}  // namespace orvant::document_intelligence
