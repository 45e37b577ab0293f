#include "platform/browser/browser.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "utils/test_temp_dir.h"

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

// The browser gets its pipes and no other descriptor of its caller's, even one opened without
// close-on-exec. The browser here is a script that notes which of its pipes' descriptors and of the
// caller's it holds, then exits.
TEST(Browser, HoldsItsPipesAndNoOtherDescriptorOfTheCallers) {
    orvant::test_support::TempDir dir("browser_fds");
    int callers = fcntl(::open("/dev/null", O_RDONLY | O_CLOEXEC), F_DUPFD, 40);  // not close-on-exec
    ASSERT_GE(callers, 40);
    const std::string seen = (dir.path() / "seen").string(), script = (dir.path() / "browser").string();
    {
        std::ofstream f(script);
        f << "#!/bin/sh\nfor fd in 3 4 5 " << callers << "; do [ -e /proc/$$/fd/$fd ] && echo $fd; done > '" << seen
          << "'\n";
    }
    ::chmod(script.c_str(), 0700);
    LaunchOptions o;
    o.executable = script;
    o.launch_timeout = 60;
    EXPECT_THROW(Browser b(o), BrowserError);
    ::close(callers);
    std::ifstream got(seen);
    std::string held((std::istreambuf_iterator<char>(got)), std::istreambuf_iterator<char>());
    EXPECT_EQ(held, "3\n4\n5\n");
}

// The browser's parent, the profile's guardian, runs the shell rather than a copy of its caller,
// whose memory it would otherwise keep for as long as the browser lives. The browser here is a
// script that waits until its parent runs the shell (the parent starts it first), notes what its
// parent runs, then exits.
TEST(Browser, GuardianKeepsNoCopyOfTheCaller) {
    orvant::test_support::TempDir dir("browser_guardian");
    const std::string seen = (dir.path() / "seen").string(), script = (dir.path() / "browser").string();
    {
        std::ofstream f(script);
        f << "#!/bin/sh\nsh=$(readlink -f /bin/sh) i=0\n"
             "while [ \"$(readlink /proc/$PPID/exe)\" != \"$sh\" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
             "readlink /proc/$PPID/exe > '"
          << seen << "'\n";
    }
    ::chmod(script.c_str(), 0700);
    LaunchOptions o;
    o.executable = script;
    o.launch_timeout = 120;
    EXPECT_THROW(Browser b(o), BrowserError);
    std::ifstream got(seen);
    std::string parent;
    std::getline(got, parent);
    EXPECT_EQ(parent, std::filesystem::canonical("/bin/sh").string());
}
