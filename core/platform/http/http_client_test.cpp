/*
 * Exercises send() against a loopback server that StandIn runs on its own thread. Each test gives
 * a handler that writes raw HTTP bytes, builds a Request for the server's url(), and checks the
 * Response or the error thrown. BodyLimit covers the three ways a body can end (Content-Length,
 * connection close, chunked) around a 1 MiB limit. It also checks that the error text names the
 * limit and the path but not the query. The other tests check that the default limit lets a 3 MiB
 * body through, and that after a redirect the headers are those of the last answer only.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "platform/http/http_client.h"

namespace orvant::http {
namespace {

// A stand-in server on 127.0.0.1: each connection gets the request's path and writes its answer
// through `send` (which reports false once the client has gone).
class StandIn {
public:
    using Send = std::function<bool(std::string_view)>;
    using Handler = std::function<void(const std::string& path, const Send& send)>;

    // addr is zeroed, so its port is 0 and bind lets the kernel pick a free one. getsockname then
    // reads that port back into url_. The thread starts last because serve() uses fd_.
    explicit StandIn(Handler handler) : handler_(std::move(handler)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 8);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        url_ = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
        thread_ = std::thread([this] { serve(); });
    }
    // shutdown wakes the accept() blocked in serve(), which then fails and returns, so join() can
    // finish. Setting stop_ alone would leave the thread stuck in accept.
    ~StandIn() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    const std::string& url() const { return url_; }

private:
    // Serves one connection at a time. It reads until the blank line that ends the headers (any
    // request body is left unread), takes the request target between the first two spaces, and
    // lets the handler answer before closing.
    void serve() {
        while (!stop_) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string request;
            char buf[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, static_cast<size_t>(n));
            }
            size_t sp = request.find(' ');
            // The query stays in the path: "GET /close/1048576?key=secret HTTP/1.1" gives
            // "/close/1048576?key=secret".
            std::string path = request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1);
            handler_(path, [c](std::string_view data) {
                while (!data.empty()) {
                    // MSG_NOSIGNAL makes a write to a client that has hung up return an error
                    // instead of raising SIGPIPE in the test process. The lambda then reports
                    // false.
                    ssize_t n = ::send(c, data.data(), data.size(), MSG_NOSIGNAL);
                    if (n <= 0) return false;
                    data.remove_prefix(static_cast<size_t>(n));
                }
                return true;
            });
            ::close(c);
        }
    }

    Handler handler_;
    int fd_ = -1;
    std::string url_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Writes `total` bytes of body in pieces of 64 KiB, stopping when the client goes away.
void send_body(const StandIn::Send& send, size_t total, bool chunked) {
    // total is sent in whole 64 KiB pieces, so it is rounded up to a multiple of 65536. Every size
    // in the cases below is already such a multiple: 1114112 is 17 pieces.
    std::string piece(64 * 1024, 'x');
    for (size_t sent = 0; sent < total; sent += piece.size()) {
        if (chunked) {
            char size[32];
            // Each chunk starts with its size in hex, here "10000\r\n" for 65536.
            std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
            if (!send(size) || !send(piece) || !send("\r\n")) return;
        } else if (!send(piece)) {
            return;
        }
    }
    // The zero-size chunk and an empty line end a chunked body.
    if (chunked) send("0\r\n\r\n");
}

TEST(HttpClient, BodyLimit) {
    constexpr size_t kLimit = 1 << 20;
    StandIn server([](const std::string& path, const StandIn::Send& send) {
        // /declared/N: Content-Length N; /close/N: body ends with the connection; /chunked/N
        std::string kind = path.substr(1, path.find('/', 1) - 1);
        // stoul stops at the first non-digit, so "1048576?key=secret" reads as 1048576.
        size_t n = std::stoul(path.substr(path.find('/', 1) + 1));
        std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
        if (kind == "declared") head += "Content-Length: " + std::to_string(n) + "\r\n";
        if (kind == "chunked") head += "Transfer-Encoding: chunked\r\n";
        if (!send(head + "\r\n")) return;
        send_body(send, n, kind == "chunked");
    });
    // refused means the body is over kLimit. 1048576 equals the limit and is accepted, so the
    // limit is inclusive. 1114112 is one 64 KiB piece past it.
    struct Case {
        std::string path;
        bool refused;
    } cases[] = {
        {"/declared/65536", false},
        {"/close/1048576", false},  // exactly the limit
        {"/declared/1114112", true},
        {"/close/1114112", true},
        {"/chunked/1114112", true},
        {"/close/67108864", true},  // far past it: cut off early, not read to the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Request req;
        // The query is added so the checks below can confirm that it never appears in the error
        // text.
        req.url = server.url() + c.path + "?key=secret";
        req.max_body_bytes = kLimit;
        if (!c.refused) {
            Response res = send(req);
            EXPECT_EQ(res.status, 200);
            // The expected size is the number after the last '/', read up to the '?'.
            EXPECT_EQ(res.body.size(), std::stoul(c.path.substr(c.path.rfind('/') + 1)));
            continue;
        }
        try {
            send(req);
            ADD_FAILURE() << "a body past the limit was accepted";
        } catch (const ResponseTooLargeError& e) {
            std::string what = e.what();
            // The message must name both the limit and the path, and must leave out the query.
            EXPECT_NE(what.find(std::to_string(kLimit)), std::string::npos) << what;
            EXPECT_NE(what.find(c.path), std::string::npos) << what;
            EXPECT_EQ(what.find("secret"), std::string::npos) << what;
        }
    }
}

TEST(HttpClient, DefaultLimitLetsOrdinaryAnswersThrough) {
    StandIn server([](const std::string&, const StandIn::Send& send) {
        // 3 MiB is far below kDefaultMaxBodyBytes. The server closes the connection after the
        // handler returns, even without a Connection header.
        std::string body(3 << 20, 'y');
        send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    });
    Request req;
    req.url = server.url() + "/";
    EXPECT_EQ(send(req).body.size(), size_t{3} << 20);
}

TEST(HttpClient, HeadersAreTheFinalAnswers) {
    StandIn server([](const std::string& path, const StandIn::Send& send) {
        // follow_redirects is on by default, so the 302 is followed to /end. Only the final 200's
        // headers may appear: X-First must be gone.
        if (path == "/start")
            send("HTTP/1.1 302 Found\r\nX-First: 1\r\nLocation: /end\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        else
            send("HTTP/1.1 200 OK\r\nX-Last: 2\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    });
    Request req;
    req.url = server.url() + "/start";
    Response res = send(req);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "ok");
    // Lookups use lower-case names, since Response keeps header names in lower case.
    EXPECT_EQ(res.header("x-first"), nullptr);
    ASSERT_NE(res.header("x-last"), nullptr);
    EXPECT_EQ(*res.header("x-last"), "2");
}

}  // namespace
}  // namespace orvant::http
