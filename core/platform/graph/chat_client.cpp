#include "platform/graph/chat_client.h"

#include "platform/service/service_client.h"
#include "utils/json.h"

namespace orvant::graph {

namespace {

constexpr size_t kMaxAnswerBytes = size_t(64) << 20;
constexpr size_t kMaxMessageBytes = 500;

const Value* member(const Value& v, std::string_view name) { return v.is_dict() ? v.as_dict().find(name) : nullptr; }

}  // namespace

std::string chat_request_body(const ChatSettings& settings, const std::string& prompt) {
    Dict message{{"role", "user"}, {"content", prompt}};
    Dict body{{"model", settings.model},
              {"messages", Value(std::vector<Value>{Value(std::move(message))})},
              {"temperature", settings.temperature}};
    return json::dumps(Value(std::move(body)), -1, false);
}

std::string chat_answer_text(long status, const std::string& body, const service::Secrets& secrets) {
    if (body.size() > kMaxAnswerBytes) throw ChatError("the chat service answered with more data than allowed");
    Value answer;
    try {
        answer = json::loads(body);
    } catch (const std::exception&) {
        answer = Value();
    }
    if (status < 200 || status >= 300) {
        const Value* error = member(answer, "error");
        const Value* message = error ? member(*error, "message") : nullptr;
        std::string text = message && message->is_str() ? message->as_str()
                           : error && error->is_str()   ? error->as_str()
                                                        : body;
        throw ChatError("the chat service answered " + std::to_string(status) + ": " +
                        secrets.redact_excerpt(text, kMaxMessageBytes));
    }
    const Value* choices = member(answer, "choices");
    if (choices && choices->is_list() && !choices->items().empty()) {
        const Value* message = member(choices->items().front(), "message");
        const Value* content = message ? member(*message, "content") : nullptr;
        if (content && content->is_str()) return content->as_str();
    }
    throw ChatError("the chat service gave an answer without message text");
}

std::string chat_complete(const ChatSettings& settings, const std::string& prompt, service::Sender sender) {
    if (settings.api_key.empty()) throw ChatError("the chat service needs an API key");
    service::Transport transport;
    transport.timeout_ms = settings.timeout_seconds > 0 ? settings.timeout_seconds * 1000 : 0;
    transport.max_response_bytes = kMaxAnswerBytes;
    service::Client client("the chat service", settings.api_base, transport, std::move(sender));
    client.secrets().add(settings.api_key);
    client.set_credential_headers({{"Authorization", "Bearer " + settings.api_key}});
    http::Request req;
    req.method = "POST";
    req.url = client.base() + "/chat/completions";
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = chat_request_body(settings, prompt);
    http::Response res;
    try {
        res = client.exchange(std::move(req));
    } catch (const service::ResponseTooLargeError&) {
        throw ChatError("the chat service answered with more data than allowed");
    } catch (const service::ConnectionFailure& e) {
        throw ChatError("the chat service could not be reached: " + e.detail);
    } catch (const service::ServiceError& e) {
        throw ChatError(e.what());
    }
    return chat_answer_text(res.status, res.body, client.secrets());
}

}  // namespace orvant::graph
