#include "platform/browser/browser.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace orvant::browser;

TEST(Base64Decode, Cases) {
    struct Case {
        const char* text;
        std::string bytes;
    };
    const Case cases[] = {
        {"", ""},
        {"TQ==", "M"},
        {"TWE=", "Ma"},
        {"TWFu", "Man"},
        {"AP8A", std::string("\0\xff\0", 3)},
        {"JVBE\nRi0=", "%PDF-"},
    };
    for (const auto& c : cases) EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
    EXPECT_THROW(base64_decode("TW?u"), BrowserError);
}

TEST(Browser, MissingExecutableIsAClearError) {
    LaunchOptions o;
    o.executable = "/nonexistent/chromium";
    EXPECT_THROW(Browser b(o), BrowserError);
}

TEST(Browser, ProgramThatExitsAtOnceFailsInsteadOfWaiting) {
    LaunchOptions o;
    o.executable = "/bin/true";
    o.launch_timeout = 60;
    auto started = std::chrono::steady_clock::now();
    try {
        Browser b(o);
        FAIL() << "a program that is no browser was taken for one";
    } catch (const BrowserTimeout&) {
        FAIL() << "waited for the time limit instead of seeing the exit";
    } catch (const BrowserError& e) {
        EXPECT_NE(std::string(e.what()).find("exited"), std::string::npos) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}
