#include "platform/service/service_client.h"

#include <gtest/gtest.h>

using namespace orvant;
using namespace orvant::service;

TEST(ServiceClient, OriginsDecideWhereCredentialsGo) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"https://svc.example.com/x", "https://SVC.example.com:443/y?z=1", true},
        {"http://127.0.0.1:8080/a", "http://127.0.0.1:8080", true},
        {"https://svc.example.com", "http://svc.example.com", false},
        {"https://svc.example.com", "https://svc.example.com.evil.test", false},
        {"https://svc.example.com", "https://svc.example.com@evil.test/", false},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8081", false},
    };
    for (const auto& c : cases) EXPECT_EQ(origin_of(c.a) == origin_of(c.b), c.same) << c.a << " " << c.b;
    for (const char* bad : {"", "ftp://host/x", "/relative/path", "file:///etc/passwd"})
        EXPECT_THROW(origin_of(bad), ServiceError) << bad;
}

TEST(ServiceClient, RedactsEverySecret) {
    EXPECT_EQ(redact("key k1 and k1k1, token tt", {"k1", "", "tt"}), "key *** and ******, token ***");
    EXPECT_EQ(redact("nothing here", {}), "nothing here");
}

TEST(ServiceClient, ErrorMessagesOfTheServices) {
    EXPECT_EQ(error_message(R"({"error": {"code": "401", "message": "Access denied"}})"), "401: Access denied");
    EXPECT_EQ(error_message(R"({"message": "Unauthorized"})"), "Unauthorized");
    EXPECT_EQ(error_message(R"({"error": "invalid_client"})"), "invalid_client");
    EXPECT_EQ(error_message("<html>\nBad Gateway</html>"), "<html> Bad Gateway</html>");
    EXPECT_EQ(error_message(std::string(500, 'x')).size(), 200u);
}

TEST(ServiceClient, RetryAfterIsCapped) {
    http::Response r;
    EXPECT_EQ(retry_after(r, 1.5, 60), 1.5);
    r.headers = {{"retry-after", "5"}};
    EXPECT_EQ(retry_after(r, 1.5, 60), 5);
    r.headers = {{"retry-after", "86400"}};
    EXPECT_EQ(retry_after(r, 1.5, 60), 60);
    r.headers = {{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}};
    EXPECT_EQ(retry_after(r, 1.5, 60), 1.5);
    r.headers = {{"retry-after", "-3"}};
    EXPECT_EQ(retry_after(r, 1.5, 60), 1.5);
}
