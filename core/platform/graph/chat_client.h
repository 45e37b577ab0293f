// A client of an OpenAI-compatible chat-completions service ({api_base}/chat/completions, bearer
// key), through the service layer: the key goes to the address's origin only and no error text
// holds it in any spelling.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/service/service_client.h"

namespace orvant::graph {

struct ChatSettings {
    std::string api_base = "https://api.openai.com/v1";
    std::string api_key;
    std::string model = "gpt-4o-mini";
    double temperature = 0.0;
    long timeout_seconds = 120;
};

struct ChatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The text of the first choice's message for one user message. Throws ChatError for an error
// answer (its status and the service's message), an answer without text, or no answer at all.
// `sender` stands in for the network in tests.
std::string chat_complete(const ChatSettings& settings, const std::string& prompt, service::Sender sender = nullptr);

// The request body of chat_complete (exposed for tests).
std::string chat_request_body(const ChatSettings& settings, const std::string& prompt);
// The message text of an answer body; throws ChatError, its text cleared of `secrets` (exposed
// for tests).
std::string chat_answer_text(long status, const std::string& body, const service::Secrets& secrets = {});

}  // namespace orvant::graph
