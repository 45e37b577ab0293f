// A headless chromium driven over the DevTools protocol on a pipe (--remote-debugging-pipe):
// commands go in on the child's fd 3, answers and events come out on its fd 4, each message one
// JSON text ended by a NUL byte. One browser process and one browser context per Browser; pages
// are targets of that context, each attached as its own session.
//
// The browser runs with a profile folder of its own in the temporary folder, which goes once every
// process of the browser has ended, however its caller ends: a guardian process, the caller's child
// and the browser's parent, starts the browser and removes the folder.
//
// Every call blocks the calling thread until its answer comes (or its time limit runs out);
// calls from several threads at once are safe. A reader thread owns fd 4.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "value/value.h"

namespace orvant::browser {

// The browser could not be started, went away, or answered a command with an error.
class BrowserError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A navigation or command took longer than its time limit.
class BrowserTimeout : public BrowserError {
public:
    using BrowserError::BrowserError;
};

struct LaunchOptions {
    std::string executable = "/usr/bin/chromium";
    bool headless = true;
    double launch_timeout = 30.0;  // seconds until the browser must answer its first command
    // Largest single message accepted from the browser (a printed PDF comes in one message).
    std::size_t max_message_bytes = std::size_t{512} << 20;
};

// The main document's response of a navigation.
struct Navigation {
    std::string url;
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
};

class Browser {
public:
    explicit Browser(const LaunchOptions& options);
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    // Opens a blank page in the browser context; returns its id for the calls below.
    std::string new_page(double timeout);
    // Loads `url` in the page and waits for its load event; the main document's response.
    Navigation navigate(const std::string& page, const std::string& url, double timeout);
    // The page's document as serialised HTML (doctype included) as it is now.
    std::string content(const std::string& page, double timeout);
    // Prints the page with the browser's default print options and writes the PDF to `path`.
    void print_pdf(const std::string& page, const std::string& path, double timeout);
    // Closes the page; closing a page twice is no error.
    void close_page(const std::string& page, double timeout);
    // Ends the browser process and removes its profile folder; further calls fail.
    void close();

    bool alive() const;
    std::size_t open_pages() const;
    long pid() const { return pid_; }

private:
    Value command(const std::string& method, Value params, const std::string& session, double timeout);
    // Writes one command; its id. An `unanswered` command's answer is dropped when it comes.
    int64_t send(const std::string& method, Value params, const std::string& session, bool unanswered);
    void reader();
    void fail_all(const std::string& why);
    std::string session_of(const std::string& page) const;

    LaunchOptions options_;
    long pid_ = -1;       // the browser's, a child of the guardian
    long guardian_ = -1;  // our child
    int leader_ = -1;     // the browser's pidfd
    int watch_ = -1;      // the guardian ends the browser once this closes, as it does when we end
    int to_browser_ = -1;
    int from_browser_ = -1;
    std::string profile_;
    std::string context_;
    std::thread reader_thread_;

    mutable std::mutex mu_;
    std::mutex write_mu_;
    std::condition_variable cv_;
    int64_t next_id_ = 1;
    std::map<int64_t, Value> answers_;
    std::set<int64_t> unanswered_;  // commands whose answers nobody waits for
    // Events kept per session (only the few kinds a navigation waits for).
    std::map<std::string, std::deque<Value>> events_;
    std::map<std::string, std::string> sessions_;  // page (target id) -> session id
    bool dead_ = false;
    std::atomic<bool> stopping_{false};
    std::string death_;
};

// The folder chromium made in the temporary folder for the SingletonSocket of `profile` (a profile
// folder in the temporary folder), or "" when the profile's SingletonSocket links to anything else:
// a folder beside the profile named as chromium names it, that the caller owns, and that holds the
// socket and at most the link SingletonCookie beside it.
std::string own_socket_folder(const std::string& profile);

// Standard Base64 text to bytes; throws BrowserError on a character outside the alphabet.
std::string base64_decode(std::string_view text);

}  // namespace orvant::browser
