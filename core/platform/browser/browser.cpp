#include "platform/browser/browser.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <utility>

#include "utils/json.h"

extern char** environ;

namespace orvant::browser {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point deadline_of(double timeout) {
    if (timeout <= 0) return Clock::time_point::max();
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
}

const Value kNone;

const std::string& str_field(const Value& v, const char* key) {
    static const std::string empty;
    if (!v.is_dict()) return empty;
    const Value* f = v.as_dict().find(key);
    return f != nullptr && f->is_str() ? f->as_str() : empty;
}

const Value& field(const Value& v, const char* key) {
    if (!v.is_dict()) return kNone;
    const Value* f = v.as_dict().find(key);
    return f != nullptr ? *f : kNone;
}

// The events a page's calls wait for; all others are dropped as they come.
bool kept_event(const std::string& method, const Value& params) {
    if (method == "Page.loadEventFired" || method == "Target.detachedFromTarget") return true;
    return method == "Network.responseReceived" && str_field(params, "type") == "Document";
}

constexpr std::size_t kMaxKeptEvents = 1000;  // per session

// The fd the browser holds the guardian's lifeline on (3 and 4 are its protocol pipe).
constexpr int kLifelineFd = 5;

// Starts `path` in a process group of its own, its standard streams on /dev/null, no signal
// blocked and SIGPIPE at its default, with the descriptors of `given` (each a descriptor of ours
// numbered 10 or more, and the number the child gets it as) and no other of ours: a descriptor the
// caller opened without close-on-exec would otherwise live on in it. posix_spawn's result; the
// child in `pid`.
int spawn_alone(const char* path, char* const argv[], std::initializer_list<std::pair<int, int>> given, pid_t& pid) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int first_closed = 3;
    for (const auto& [ours, as] : given) {
        posix_spawn_file_actions_adddup2(&actions, ours, as);
        first_closed = std::max(first_closed, as + 1);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, first_closed);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    int rc = posix_spawn(&pid, path, &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc;
}

// Starts the guardian of the profile folder `profile`: a process that removes the folder once the
// browser has ended, however this process ends (a signal with no handler, SIGKILL) and without
// any handler of ours; and with it the browser's own folder that the profile's SingletonSocket
// links to, which a browser that is not closed leaves in the same temporary folder. It reads a
// pipe whose write end only the browser is to hold (returned, to be given to it as kLifelineFd),
// so it sees the end of input once the browser is gone, which the browser is once its pipe from
// us closes. The shell started here (`shell`, to be reaped) leaves the guardian running in the
// background and ends at once: the guardian, in a process group of its own that no signal for the
// caller's group reaches, is reaped by init, and this process keeps no child for it.
int start_guardian(const std::string& profile, pid_t& shell) {
    int lifeline[2];
    if (pipe2(lifeline, O_CLOEXEC) != 0)
        throw BrowserError(std::string("Cannot make a pipe for the profile's guardian: ") + std::strerror(errno));
    // Out of the way of the fds the children get them as.
    int read_end = fcntl(lifeline[0], F_DUPFD_CLOEXEC, 10);
    int write_end = fcntl(lifeline[1], F_DUPFD_CLOEXEC, 10);
    int dup_errno = errno;
    ::close(lifeline[0]);
    ::close(lifeline[1]);
    if (read_end < 0 || write_end < 0) {
        if (read_end >= 0) ::close(read_end);
        if (write_end >= 0) ::close(write_end);
        throw BrowserError(std::string("Cannot make a pipe for the profile's guardian: ") + std::strerror(dup_errno));
    }
    // The background job's input is the lifeline (a shell gives it /dev/null otherwise). The
    // socket's folder goes only when it lies beside the profile.
    std::string script =
        "{ while read -r _; do :; done;"
        " s=$(readlink -- \"$0/SingletonSocket\"); d=${s%/SingletonSocket};"
        " case $d in \"${0%/*}\"/[!./]*) [ \"${d%/*}\" = \"${0%/*}\" ] && rm -rf -- \"$d\";; esac;"
        " exec rm -rf -- \"$0\"; } <&3 3<&- &";
    std::string sh = "/bin/sh", flag = "-c", folder = profile;
    char* argv[] = {sh.data(), flag.data(), script.data(), folder.data(), nullptr};
    pid_t pid = -1;
    int rc = spawn_alone(sh.c_str(), argv, {{read_end, 3}}, pid);
    ::close(read_end);
    if (rc != 0) {
        ::close(write_end);
        throw BrowserError(std::string("Cannot start the profile's guardian: ") + std::strerror(rc));
    }
    shell = pid;
    return write_end;
}

// Reaps the child `pid` when it goes out of scope: the guardian's shell, ended by then, the
// browser having started meanwhile.
struct ReapedAtEnd {
    pid_t pid = -1;
    ~ReapedAtEnd() {
        if (pid > 0)
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
    }
};

}  // namespace

std::string base64_decode(std::string_view text) {
    auto digit = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    out.reserve(text.size() / 4 * 3);
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        if (c == '\n' || c == '\r') continue;
        int d = digit(c);
        if (d < 0) throw BrowserError("The browser sent data that is not Base64");
        acc = (acc << 6) | uint32_t(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(char((acc >> bits) & 0xFF));
        }
    }
    return out;
}

Browser::Browser(const LaunchOptions& options) : options_(options) {
    namespace fs = std::filesystem;
    std::string templ = (fs::temp_directory_path() / "orvant-browser-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr)
        throw BrowserError(std::string("Cannot make a browser profile folder: ") + std::strerror(errno));
    profile_ = templ;

    int lifeline = -1;
    ReapedAtEnd guardian_shell;
    try {
        lifeline = start_guardian(profile_, guardian_shell.pid);
    } catch (...) {
        fs::remove_all(profile_);
        throw;
    }
    int in_pipe[2], out_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0) {
        ::close(lifeline);
        fs::remove_all(profile_);
        throw BrowserError(std::string("Cannot make a pipe to the browser: ") + std::strerror(errno));
    }
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        ::close(lifeline);
        ::close(in_pipe[0]);
        ::close(in_pipe[1]);
        fs::remove_all(profile_);
        throw BrowserError(std::string("Cannot make a pipe from the browser: ") + std::strerror(errno));
    }
    // Out of the way of 3 and 4, which the child gets them as.
    int child_in = fcntl(in_pipe[0], F_DUPFD_CLOEXEC, 10);
    int child_out = fcntl(out_pipe[1], F_DUPFD_CLOEXEC, 10);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    to_browser_ = in_pipe[1];
    from_browser_ = out_pipe[0];

    std::vector<std::string> args = {options_.executable};
    if (options_.headless) args.push_back("--headless");
    if (geteuid() == 0) args.push_back("--no-sandbox");
    for (const char* a : {"--disable-gpu", "--disable-quic", "--no-first-run", "--no-default-browser-check",
                          "--disable-background-networking", "--disable-component-update", "--disable-sync",
                          "--disable-dev-shm-usage", "--disable-extensions", "--mute-audio",
                          "--remote-debugging-pipe"})
        args.emplace_back(a);
    args.push_back("--user-data-dir=" + profile_);
    args.push_back("about:blank");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;  // in a group of its own, so its helpers end with it
    int rc = spawn_alone(options_.executable.c_str(), argv.data(),
                         {{child_in, 3}, {child_out, 4}, {lifeline, kLifelineFd}}, pid);
    ::close(child_in);
    ::close(child_out);
    ::close(lifeline);  // the browser's alone now
    if (rc != 0) {
        ::close(to_browser_);
        ::close(from_browser_);
        fs::remove_all(profile_);
        throw BrowserError("Cannot start the browser " + options_.executable + ": " + std::strerror(rc));
    }
    pid_ = pid;
    reader_thread_ = std::thread([this] { reader(); });
    try {
        Value r = command("Target.createBrowserContext", Value(Dict{}), "", options_.launch_timeout);
        context_ = str_field(r, "browserContextId");
        if (context_.empty()) throw BrowserError("The browser gave no browser context");
    } catch (...) {
        close();
        throw;
    }
}

Browser::~Browser() {
    try {
        close();
    } catch (...) {
    }
}

void Browser::reader() {
    std::string buffer;
    char chunk[1 << 16];
    for (;;) {
        // Helpers of a killed browser could keep the pipe open: the reader also ends on close().
        pollfd ready{from_browser_, POLLIN, 0};
        int polled = ::poll(&ready, 1, 200);
        if (polled < 0 && errno == EINTR) continue;
        if (polled == 0) {
            if (stopping_) {
                fail_all("The browser is closed");
                return;
            }
            continue;
        }
        ssize_t n = ::read(from_browser_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            fail_all("The browser has exited");
            return;
        }
        std::size_t scan = buffer.size();
        buffer.append(chunk, std::size_t(n));
        std::size_t start = 0;
        for (std::size_t i = scan; i < buffer.size(); ++i) {
            if (buffer[i] != '\0') continue;
            std::string_view text(buffer.data() + start, i - start);
            start = i + 1;
            Value msg;
            try {
                msg = json::loads(text);
            } catch (const std::exception&) {
                continue;  // not a message of the protocol: skipped
            }
            if (!msg.is_dict()) continue;
            const Value& id = field(msg, "id");
            if (!id.is_int() && str_field(msg, "method") == "Page.javascriptDialogOpening") {
                // alert(), confirm(), prompt() and the like would hold the page until answered:
                // each is dismissed at once, as the browser automation libraries do by default.
                Dict params;
                params.set("accept", Value(false));
                try {
                    send("Page.handleJavaScriptDialog", Value(std::move(params)), str_field(msg, "sessionId"), true);
                } catch (const BrowserError&) {
                    // The browser is going away; the page's own calls will tell.
                }
                continue;
            }
            std::lock_guard<std::mutex> lock(mu_);
            if (id.is_int()) {
                if (unanswered_.erase(id.as_int()) == 0) answers_[id.as_int()] = std::move(msg);
            } else {
                const std::string& method = str_field(msg, "method");
                if (!kept_event(method, field(msg, "params"))) continue;
                auto& queue = events_[str_field(msg, "sessionId")];
                if (queue.size() >= kMaxKeptEvents) queue.pop_front();
                queue.push_back(std::move(msg));
            }
            cv_.notify_all();
        }
        buffer.erase(0, start);
        if (buffer.size() > options_.max_message_bytes) {
            fail_all("The browser sent a message larger than the limit");
            return;
        }
    }
}

void Browser::fail_all(const std::string& why) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!dead_) {
        dead_ = true;
        death_ = why;
    }
    cv_.notify_all();
}

bool Browser::alive() const {
    std::lock_guard<std::mutex> lock(mu_);
    return !dead_;
}

std::size_t Browser::open_pages() const {
    std::lock_guard<std::mutex> lock(mu_);
    return sessions_.size();
}

int64_t Browser::send(const std::string& method, Value params, const std::string& session, bool unanswered) {
    int64_t id;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (dead_) throw BrowserError(death_);
        id = next_id_++;
        if (unanswered) unanswered_.insert(id);
    }
    Dict message;
    message.set("id", Value(id));
    message.set("method", Value(method));
    message.set("params", std::move(params));
    if (!session.empty()) message.set("sessionId", Value(session));
    std::string text = json::dumps(Value(std::move(message)), -1, false);
    text.push_back('\0');
    {
        std::lock_guard<std::mutex> lock(write_mu_);
        // A browser that has gone away must give an error here, not a SIGPIPE to the process.
        sigset_t pipe_signal, old_mask;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
        std::size_t done = 0;
        bool broken = false;
        while (done < text.size()) {
            ssize_t n = ::write(to_browser_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                broken = true;
                break;
            }
            done += std::size_t(n);
        }
        if (broken) {
            const timespec no_wait{0, 0};
            sigtimedwait(&pipe_signal, nullptr, &no_wait);  // drop the SIGPIPE raised for this write
        }
        pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
        if (broken) {
            fail_all("The browser has exited");
            throw BrowserError("The browser has exited");
        }
    }
    return id;
}

Value Browser::command(const std::string& method, Value params, const std::string& session, double timeout) {
    int64_t id = send(method, std::move(params), session, false);
    auto deadline = deadline_of(timeout);
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        auto it = answers_.find(id);
        if (it != answers_.end()) {
            Value answer = std::move(it->second);
            answers_.erase(it);
            lock.unlock();
            const Value& error = field(answer, "error");
            if (!error.is_none()) throw BrowserError(method + " failed: " + str_field(error, "message"));
            Value result = field(answer, "result");
            return result;
        }
        if (dead_) throw BrowserError(death_);
        if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && Clock::now() >= deadline) {
            answers_.erase(id);
            throw BrowserTimeout(method + " timed out after " + std::to_string(timeout) + " s");
        }
    }
}

std::string Browser::session_of(const std::string& page) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sessions_.find(page);
    if (it == sessions_.end()) throw BrowserError("The page is closed");
    return it->second;
}

std::string Browser::new_page(double timeout) {
    Dict p;
    p.set("url", Value("about:blank"));
    p.set("browserContextId", Value(context_));
    std::string target = str_field(command("Target.createTarget", Value(std::move(p)), "", timeout), "targetId");
    if (target.empty()) throw BrowserError("The browser gave no page");
    std::string session;
    try {
        Dict a;
        a.set("targetId", Value(target));
        a.set("flatten", Value(true));
        session = str_field(command("Target.attachToTarget", Value(std::move(a)), "", timeout), "sessionId");
        if (session.empty()) throw BrowserError("The browser gave no session for the page");
        command("Page.enable", Value(Dict{}), session, timeout);
        command("Network.enable", Value(Dict{}), session, timeout);
    } catch (...) {
        Dict c;
        c.set("targetId", Value(target));
        try {
            command("Target.closeTarget", Value(std::move(c)), "", timeout);
        } catch (...) {
        }
        std::lock_guard<std::mutex> lock(mu_);
        events_.erase(session);
        throw;
    }
    std::lock_guard<std::mutex> lock(mu_);
    sessions_[target] = session;
    return target;
}

Navigation Browser::navigate(const std::string& page, const std::string& url, double timeout) {
    std::string session = session_of(page);
    auto deadline = deadline_of(timeout);
    {
        std::lock_guard<std::mutex> lock(mu_);
        events_[session].clear();
    }
    Dict p;
    p.set("url", Value(url));
    Value r = command("Page.navigate", Value(std::move(p)), session, timeout);
    const std::string& error = str_field(r, "errorText");
    if (!error.empty()) throw BrowserError("Navigation to " + url + " failed: " + error);
    std::string loader = str_field(r, "loaderId");
    std::string frame = str_field(r, "frameId");

    Navigation nav;
    nav.url = url;
    nav.status = 200;
    bool got_response = false, loaded = false;
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        auto& queue = events_[session];
        while (!queue.empty()) {
            Value ev = std::move(queue.front());
            queue.pop_front();
            const std::string& method = str_field(ev, "method");
            const Value& params = field(ev, "params");
            if (method == "Page.loadEventFired") {
                loaded = true;
            } else if (method == "Target.detachedFromTarget") {
                throw BrowserError("The page was closed while loading " + url);
            } else if (method == "Network.responseReceived" && !got_response &&
                       (loader.empty() || str_field(params, "loaderId") == loader) &&
                       (frame.empty() || str_field(params, "frameId") == frame)) {
                const Value& resp = field(params, "response");
                got_response = true;
                if (!str_field(resp, "url").empty()) nav.url = str_field(resp, "url");
                const Value& status = field(resp, "status");
                if (status.is_int()) nav.status = long(status.as_int());
                else if (status.is_float()) nav.status = long(status.as_float());
                const Value& headers = field(resp, "headers");
                if (headers.is_dict()) {
                    for (const auto& [k, v] : headers.as_dict()) {
                        if (!k.is_str() || !v.is_str()) continue;
                        // Repeated headers come joined by line breaks.
                        std::string_view rest = v.as_str();
                        for (;;) {
                            auto nl = rest.find('\n');
                            nav.headers.emplace_back(k.as_str(), std::string(rest.substr(0, nl)));
                            if (nl == std::string_view::npos) break;
                            rest.remove_prefix(nl + 1);
                        }
                    }
                }
            }
        }
        if (loaded) return nav;
        if (dead_) throw BrowserError(death_);
        if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && Clock::now() >= deadline)
            throw BrowserTimeout("Navigation to " + url + " timed out after " + std::to_string(timeout) + " s");
    }
}

std::string Browser::content(const std::string& page, double timeout) {
    std::string session = session_of(page);
    Dict p;
    p.set("expression",
          Value("(document.doctype ? new XMLSerializer().serializeToString(document.doctype) : '') + "
                "(document.documentElement ? document.documentElement.outerHTML : '')"));
    p.set("returnByValue", Value(true));
    Value r = command("Runtime.evaluate", Value(std::move(p)), session, timeout);
    if (!field(r, "exceptionDetails").is_none()) throw BrowserError("Cannot read the page's content");
    return str_field(field(r, "result"), "value");
}

void Browser::print_pdf(const std::string& page, const std::string& path, double timeout) {
    std::string session = session_of(page);
    Value r = command("Page.printToPDF", Value(Dict{}), session, timeout);
    std::string pdf = base64_decode(str_field(r, "data"));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("Cannot write the PDF to " + path + ": " + std::strerror(errno));
    out.write(pdf.data(), std::streamsize(pdf.size()));
    out.close();
    if (!out) throw std::runtime_error("Cannot write the PDF to " + path);
}

void Browser::close_page(const std::string& page, double timeout) {
    std::string session;
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = sessions_.find(page);
        if (it == sessions_.end()) return;
        session = it->second;
        sessions_.erase(it);
        events_.erase(session);
        if (dead_) return;
    }
    Dict p;
    p.set("targetId", Value(page));
    try {
        command("Target.closeTarget", Value(std::move(p)), "", timeout);
    } catch (const BrowserTimeout&) {
        throw;
    } catch (const BrowserError&) {
        // already gone
    }
}

void Browser::close() {
    if (pid_ > 0) {
        bool up;
        {
            std::lock_guard<std::mutex> lock(mu_);
            up = !dead_;
        }
        if (up) {
            try {
                command("Browser.close", Value(Dict{}), "", 5.0);
            } catch (...) {
            }
        }
        int status = 0;
        bool reaped = false;
        for (int i = 0; i < 100 && !reaped; ++i) {
            if (waitpid(pid_t(pid_), &status, WNOHANG) == pid_t(pid_)) reaped = true;
            else usleep(50000);
        }
        ::kill(-pid_t(pid_), SIGKILL);  // its helper processes too
        if (!reaped) waitpid(pid_t(pid_), &status, 0);
        pid_ = -1;
    }
    if (to_browser_ >= 0) {
        std::lock_guard<std::mutex> lock(write_mu_);
        ::close(to_browser_);
        to_browser_ = -1;
    }
    stopping_ = true;
    if (reader_thread_.joinable()) reader_thread_.join();
    if (from_browser_ >= 0) {
        ::close(from_browser_);
        from_browser_ = -1;
    }
    fail_all("The browser is closed");
    {
        std::lock_guard<std::mutex> lock(mu_);
        sessions_.clear();
        events_.clear();
    }
    if (!profile_.empty()) {
        // The guardian removes it too, from the moment the browser ended: where one of the two
        // finds gone what it was about to remove, or a folder not yet empty, it tries again.
        for (int tries = 0; tries < 10; ++tries) {
            std::error_code ec;
            std::filesystem::remove_all(profile_, ec);
            if (!ec || !std::filesystem::exists(profile_, ec)) break;
        }
        profile_.clear();
    }
}

}  // namespace orvant::browser
