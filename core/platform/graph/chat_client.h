// A client of an OpenAI-compatible chat-completions service ({api_base}/chat/completions, bearer
// key). The key is a setting of the caller and never appears in an error or a log line.
#pragma once

#include <stdexcept>
#include <string>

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
std::string chat_complete(const ChatSettings& settings, const std::string& prompt);

// The request body of chat_complete (exposed for tests).
std::string chat_request_body(const ChatSettings& settings, const std::string& prompt);
// The message text of an answer body; throws ChatError (exposed for tests).
std::string chat_answer_text(long status, const std::string& body);

}  // namespace orvant::graph
