#include "platform/browser/browser.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

namespace {

namespace fs = std::filesystem;

// What the profile's SingletonSocket links to, made in the temporary folder `temp` by `make`, and
// whether it is the browser's own socket folder, to be removed with the profile. Every path a case
// makes that is not the browser's must stay.
struct SocketCase {
    const char* what;
    bool own;
    // Makes the case's files; the link's target.
    std::string (*make)(const fs::path& temp);
    bool root_only = false;
};

void make_socket(const fs::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    ::close(fd);
}

// A folder as chromium makes one for its socket: the socket, and a link to the profile's cookie.
fs::path socket_folder(const fs::path& folder, bool cookie = true) {
    fs::create_directories(folder);
    make_socket(folder / "SingletonSocket");
    if (cookie) fs::create_symlink("1234567890", folder / "SingletonCookie");
    return folder / "SingletonSocket";
}

const SocketCase kSocketCases[] = {
    {"chromium's socket folder", true,
     [](const fs::path& t) { return socket_folder(t / "org.chromium.Chromium.aB3dE9").string(); }},
    {"chromium's socket folder without its cookie", true,
     [](const fs::path& t) { return socket_folder(t / "org.chromium.Chromium.Zz0Yy1", false).string(); }},
    {"a folder of another name", false, [](const fs::path& t) { return socket_folder(t / "data").string(); }},
    {"a name one letter short", false,
     [](const fs::path& t) { return socket_folder(t / "org.chromium.Chromium.aB3dE").string(); }},
    {"a file beside the socket", false,
     [](const fs::path& t) {
         fs::path s = socket_folder(t / "org.chromium.Chromium.aB3dE9");
         std::ofstream(s.parent_path() / "notes.txt") << "kept";
         return s.string();
     }},
    {"a folder beside the socket", false,
     [](const fs::path& t) {
         fs::path s = socket_folder(t / "org.chromium.Chromium.aB3dE9");
         fs::create_directory(s.parent_path() / "sub");
         return s.string();
     }},
    {"a folder one level further down", false,
     [](const fs::path& t) { return socket_folder(t / "sub" / "org.chromium.Chromium.aB3dE9").string(); }},
    {"a link to a folder elsewhere", false,
     [](const fs::path& t) {
         fs::path s = socket_folder(t / "elsewhere" / "data");
         fs::create_directory_symlink(s.parent_path(), t / "org.chromium.Chromium.aB3dE9");
         return (t / "org.chromium.Chromium.aB3dE9" / "SingletonSocket").string();
     }},
    {"a file where the socket would be", false,
     [](const fs::path& t) {
         fs::create_directory(t / "org.chromium.Chromium.aB3dE9");
         std::ofstream(t / "org.chromium.Chromium.aB3dE9" / "SingletonSocket") << "kept";
         return (t / "org.chromium.Chromium.aB3dE9" / "SingletonSocket").string();
     }},
    {"the folder itself, not its socket", false,
     [](const fs::path& t) { return socket_folder(t / "org.chromium.Chromium.aB3dE9").parent_path().string(); }},
    {"a folder of another owner", false,
     [](const fs::path& t) {
         fs::path s = socket_folder(t / "org.chromium.Chromium.aB3dE9");
         EXPECT_EQ(::lchown(s.parent_path().c_str(), 65534, 65534), 0);
         return s.string();
     },
     true},
};

// Whether the case can be made here: only root gives a folder to another owner.
bool can_make(const SocketCase& c) { return !c.root_only || geteuid() == 0; }

// Every path under `folder`, itself left out.
std::vector<std::string> paths_under(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) found.push_back(entry.path().string());
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

// The rule close() keeps for the socket folder once the guardian is gone.
TEST(OwnSocketFolder, IsOnlyTheFolderChromiumMadeForItsSocket) {
    for (const auto& c : kSocketCases) {
        if (!can_make(c)) continue;
        SCOPED_TRACE(c.what);
        orvant::test_support::TempDir dir("socket_folder");
        const std::string target = c.make(dir.path());
        const fs::path profile = dir.path() / "orvant-browser-aaaaaa";
        fs::create_directory(profile);
        fs::create_symlink(target, profile / "SingletonSocket");
        EXPECT_EQ(own_socket_folder(profile.string()), c.own ? fs::path(target).parent_path().string() : "");
    }
}

// The guardian alone, its caller killed, removes the profile and, with it, the browser's own socket
// folder and nothing else, whatever PATH the caller has. The browser here is a script that links
// the profile's SingletonSocket to the case's target, then waits to be ended.
TEST(Browser, GuardianRemovesTheProfileAndOnlyTheBrowsersSocketFolder) {
    for (const bool path_without_bin : {false, true}) {
        for (const auto& c : kSocketCases) {
            if (!can_make(c)) continue;
            SCOPED_TRACE(std::string(c.what) + (path_without_bin ? ", PATH without /bin" : ""));
            orvant::test_support::TempDir dir("browser_socket");
            const fs::path temp = dir.path() / "temp", script = dir.path() / "browser";
            fs::create_directory(temp);
            const std::string target = c.make(temp);
            {
                std::ofstream f(script);
                f << "#!/bin/sh\nfor a; do case $a in --user-data-dir=*) p=${a#*=};; esac; done\n"
                     "/bin/ln -s '"
                  << target << "' \"$p/SingletonSocket\"\nexec /bin/sleep 600\n";
            }
            ::chmod(script.c_str(), 0700);
            const std::vector<std::string> made = paths_under(temp);

            pid_t caller = fork();
            ASSERT_GE(caller, 0);
            if (caller == 0) {
                ::setenv("TMPDIR", temp.c_str(), 1);
                if (path_without_bin) ::setenv("PATH", dir.path().c_str(), 1);
                LaunchOptions o;
                o.executable = script.string();
                o.launch_timeout = 600;
                try {
                    Browser b(o);
                } catch (...) {
                }
                _exit(0);
            }
            auto linked = [&] {
                for (const auto& e : fs::directory_iterator(temp))
                    if (e.path().filename().string().rfind("orvant-browser-", 0) == 0 &&
                        fs::is_symlink(e.path() / "SingletonSocket"))
                        return true;
                return false;
            };
            auto profile_gone = [&] {
                for (const auto& e : fs::directory_iterator(temp))
                    if (e.path().filename().string().rfind("orvant-browser-", 0) == 0) return false;
                return true;
            };
            auto within = [](auto condition, int seconds) {
                auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
                while (!condition() && std::chrono::steady_clock::now() < until) usleep(10000);
                return condition();
            };
            const bool started = within(linked, 120);
            ::kill(caller, SIGKILL);
            waitpid(caller, nullptr, 0);
            ASSERT_TRUE(started) << "the browser did not link the socket";
            ASSERT_TRUE(within(profile_gone, 120)) << "the profile is left";
            std::vector<std::string> kept = made;
            if (c.own) {
                const std::string folder = fs::path(target).parent_path().string();
                kept.erase(std::remove_if(kept.begin(), kept.end(),
                                          [&](const std::string& p) { return p.rfind(folder, 0) == 0; }),
                           kept.end());
            }
            EXPECT_EQ(paths_under(temp), kept);
        }
    }
}
