/*
 * Tests the chat client's pure steps: how an HTTP status and answer body become the answer text or
 * a ChatError, and how settings and a prompt become the request body, plus the rule that
 * chat_complete refuses an empty API key.
 */
#include "platform/graph/chat_client.h"

#include <gtest/gtest.h>

#include "utils/json.h"

namespace orvant::graph {
namespace {

TEST(ChatClient, AnswerText) {
    EXPECT_EQ(chat_answer_text(200, R"({"choices": [{"message": {"content": "hi"}}]})"), "hi");
    struct Bad {
        long status;
        const char* body;
        const char* expect;
    };
    // Each bad case gives a text the error message must contain. The cases cover an error object
    // with a message, an error given as a plain string, a body that is not JSON, a null content,
    // choices that are not a list, and an empty body.
    for (const Bad& b : std::vector<Bad>{
             {429, R"({"error": {"message": "slow down"}})", "429: slow down"},
             {500, R"({"error": "broken"})", "500: broken"},
             {502, "<html>bad gateway</html>", "502: <html>bad gateway</html>"},
             {200, R"({"choices": [{"message": {"content": null}}]})", "without message text"},
             {200, R"({"choices": {}})", "without message text"},
             {200, "", "without message text"},
         }) {
        try {
            chat_answer_text(b.status, b.body);
            // Reached only when nothing was thrown; the expected text is printed so the failing
            // case can be told apart.
            ADD_FAILURE() << b.expect;
        } catch (const ChatError& e) {
            EXPECT_NE(std::string(e.what()).find(b.expect), std::string::npos) << e.what();
        }
    }
    // A 5000-byte error body must be cut down so that the whole message stays under 700 bytes.
    try {
        chat_answer_text(500, std::string(5000, 'x'));
    } catch (const ChatError& e) {
        EXPECT_LT(std::string(e.what()).size(), 700u);
    }
}

TEST(ChatClient, RequestBodyAndKey) {
    ChatSettings s;
    s.model = "m";
    s.api_key = "sk-secret";
    Value body = json::loads(chat_request_body(s, "say \"hi\""));
    EXPECT_EQ(body.as_dict().at("model"), Value("m"));
    EXPECT_EQ(body.as_dict().at("messages").items()[0].as_dict().at("content"), Value("say \"hi\""));
    // The API key must never appear in the request body.
    EXPECT_EQ(chat_request_body(s, "x").find("sk-secret"), std::string::npos);
    s.api_key.clear();
    EXPECT_THROW(chat_complete(s, "x"), ChatError);
}

}  // namespace
}  // namespace orvant::graph
