// The one layer every client of an outside service goes through: its error family, the secrets
// a client holds and where they may go, the exchange that maps transport failures and error
// answers onto the family, and the polling of a service's jobs.
//
// Credentials: a Client is made for one service address; the secrets it is given are sent only to
// that address's origin (scheme, host and port), in the requests the client marks as carrying
// them. Such requests never follow a redirect (an address elsewhere would get them), and a polling
// address on another origin is refused before anything is sent. Every text the layer raises is
// cleared of the secrets in every spelling they may come back in: as given, percent-encoded (in
// either case, "+" for a space, as a form or a query carries them) and JSON-escaped, each to any
// depth and one inside the other, HTML- or XML-escaped (named or numeric character references),
// and the Base64 credentials of a Basic authorization. A secret of fewer than eight characters is looked for only where it stands
// apart from the words around it. A client builds its own error texts from the service's answers
// through redact()/error_message(), never from the raw body.
#pragma once

#include <array>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/http_client.h"
#include "value/value.h"

namespace orvant::service {

// Base of every failure a service client reports.
class ServiceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The service answered with an error status; `status` is that status.
class HttpResponseError : public ServiceError {
public:
    HttpResponseError(long status, const std::string& what) : ServiceError(what), status(status) {}
    long status;
};
// 401 or 403: the credentials were refused.
class AuthenticationError : public HttpResponseError {
public:
    using HttpResponseError::HttpResponseError;
};
// 404.
class NotFoundError : public HttpResponseError {
public:
    using HttpResponseError::HttpResponseError;
};
// No answer: refused or broken connection, name resolution, TLS. `detail` is the transport's own
// account of it (already cleared of secrets), without the client's name.
class ConnectionFailure : public ServiceError {
public:
    ConnectionFailure(const std::string& what, std::string detail = {})
        : ServiceError(what), detail(detail.empty() ? what : std::move(detail)) {}
    std::string detail;
};
// The time limit ran out.
class TimeoutFailure : public ConnectionFailure {
public:
    using ConnectionFailure::ConnectionFailure;
};
// The answer is not what the protocol says (not JSON, missing members).
class ResponseDecodeError : public ServiceError {
public:
    using ServiceError::ServiceError;
};
// The answer is larger than the client's cap.
class ResponseTooLargeError : public ServiceError {
public:
    using ServiceError::ServiceError;
};
// A job of the service ended in failure (failed or cancelled).
class OperationFailedError : public ServiceError {
public:
    using ServiceError::ServiceError;
};

// Settings every client has.
struct Transport {
    std::string ca_file;                     // empty: the system's certificates
    size_t max_response_bytes = 256u << 20;  // largest answer body accepted
    long timeout_ms = 120'000;               // per request; 0: none
};

// How a client waits for a job of the service. The pause before each poll is the service's
// Retry-After (at most max_retry_after) but never shorter than the current floor: `interval`
// before the first poll, then half as long again after every answer that says the job goes on,
// up to max_interval. A job still going after max_wait seconds ends in TimeoutFailure.
struct Polling {
    double interval = 1.0;
    double max_interval = 15.0;
    double max_wait = 3600.0;
    double max_retry_after = 60;
};

// The secrets of one client, and the spellings they are looked for in.
class Secrets {
public:
    // A secret as it is given (UTF-8); empty ones are ignored.
    void add(std::string_view secret);
    // The credentials of a Basic authorization: the password (when not empty) and the Base64 of
    // "user:password". With `user_is_secret` the user name is a secret too (a key sent as the
    // user name).
    void add_basic(std::string_view user, std::string_view password, bool user_is_secret = false);
    bool empty() const { return patterns_.empty(); }

    // `text` with every spelling of every secret replaced by "***". Its time grows with the
    // length of `text` (times the logarithm of its longest run of escapes), never with its square.
    std::string redact(std::string_view text) const;
    // The first `limit` bytes of `text`, redacted as a whole before it is cut; a secret that the
    // cut (or the end of `text`) leaves half shown is replaced too.
    std::string redact_excerpt(std::string_view text, size_t limit) const;

    // Reads the text a secret is looked for in, byte by byte through its escapes.
    class Reader;

private:
    struct Unit {
        std::vector<std::string> spellings;  // the ways one character of the secret is written
        long cp;                             // its code point (-1: a byte that is no UTF-8)
    };
    struct Pattern {
        std::vector<Unit> units;        // per character of the secret
        size_t longest = 0;             // bytes of the longest spelling of the whole
        bool bounded = false;           // matched only where it stands apart from words
        std::array<bool, 256> first{};  // the bytes a spelling of it may start with
    };
    // Fewer characters than this and a secret cannot be told from ordinary text: it is replaced
    // only where no letter or digit joins it on either side.
    static constexpr size_t kShortSecret = 8;
    // Bytes of the longest numeric character reference looked for ("&#x" and ten digits and ";").
    static constexpr size_t kLongestReference = 14;
    // The ends of the spellings of `p` that start at `at`, in order (none: empty). With `partial`,
    // a spelling that `text` ends in the middle of counts, ending there, when it showed enough
    // of the secret.
    static void match(const Pattern& p, Reader& reader, size_t at, bool partial, std::vector<size_t>& ends);
    // The end of the longest secret at `at` that may be replaced (npos: none); `joined` when `at`
    // is where a replaced one ended.
    size_t match_at(Reader& reader, size_t at, bool joined, bool partial) const;
    bool followed_by_secret(Reader& reader, size_t at, bool partial) const;
    std::string scrub(std::string_view text, bool partial_at_end) const;
    std::vector<Pattern> patterns_;
};

// `text` with every spelling of each non-empty secret replaced by "***".
std::string redact(std::string_view text, const std::vector<std::string>& secrets);

// Scheme, host and port of an absolute http(s) URL, lower case ("https://host:443");
// throws ServiceError when the URL is not one.
std::string origin_of(const std::string& url);

// One HTTP exchange: http::send, unless a test puts another in its place.
using Sender = std::function<http::Response(const http::Request&)>;

// Whether a request carries the client's credentials.
enum class Auth { credentials, anonymous };

// A client of one service address.
class Client {
public:
    // `what` names the service in error texts ("document analysis"); `base_url` is its address
    // (trailing slashes dropped), whose origin the secrets are bound to.
    Client(std::string what, std::string base_url, Transport transport = {}, Sender sender = nullptr);

    const std::string& what() const { return what_; }
    const std::string& base() const { return base_; }
    Secrets& secrets() { return secrets_; }
    const Secrets& secrets() const { return secrets_; }
    // Headers that carry the credentials, added to every request that carries them.
    void set_credential_headers(http::Headers headers) { credential_headers_ = std::move(headers); }

    // Sends the request and returns whatever status came back. With Auth::credentials the
    // request goes only to the client's origin (ServiceError before anything is sent otherwise),
    // gets the credential headers and follows no redirect; an anonymous one carries none of them.
    // Transport failures become ConnectionFailure/TimeoutFailure, an oversized body
    // ResponseTooLargeError, all with texts cleared of the secrets.
    http::Response exchange(http::Request request, Auth auth = Auth::credentials) const;
    // exchange(), and a status outside 2xx becomes the HttpResponseError of its kind with the
    // service's own message.
    http::Response send(http::Request request, Auth auth = Auth::credentials) const;

    // The body as one JSON object; ResponseDecodeError otherwise.
    Value json_object(const http::Response& response) const;
    // Member `name` of a JSON object as non-empty text; ResponseDecodeError naming `context`
    // otherwise.
    const std::string& text_member(const Value& object, const char* name, std::string_view context) const;

    // Polls `url` with GET (credentials on) until `finished` says the job's status object has
    // ended (it throws for a failed job); returns that object. `started` is the answer that
    // started the job (its Retry-After counts for the first pause).
    Value poll_job(const std::string& url, const http::Response& started, const Polling& polling,
                   const std::function<bool(const Value& status, const http::Response& answer)>& finished) const;

    // A text of the service's as an error shows it: its first kShownBytes bytes, cleared of the
    // secrets.
    static constexpr size_t kShownBytes = 1000;
    std::string redact(std::string_view text) const { return secrets_.redact_excerpt(text, kShownBytes); }
    // The service's own error text from an error body, cleared of the secrets.
    std::string error_message(const std::string& body) const;

private:
    std::string what_;
    std::string base_;
    std::string origin_;  // empty when the base is not an absolute http(s) address
    Transport transport_;
    Sender sender_;
    Secrets secrets_;
    http::Headers credential_headers_;
};

// The service's own error text from an error body ({"error": {"code", "message"}}, {"message"}
// or {"detail"} forms), else a short excerpt of the body. Not cleared of any secret: clients use
// Client::error_message.
std::string error_message(const std::string& body);

// Seconds to wait from a Retry-After header (delta seconds), `fallback` when absent or not a
// number; never more than `cap`.
double retry_after(const http::Response& response, double fallback, double cap);

// The pause before poll number `n` (0 for the first) of a job whose last answer was `answer`.
double poll_pause(const Polling& polling, const http::Response& answer, unsigned n);

// The whole content of the document file at `path`: utils::FileError when it cannot be read,
// ServiceError when it is larger than `max_bytes` (checked before reading).
std::string read_document(const std::string& path, size_t max_bytes);

// Sleeps for the given seconds.
void pause(double seconds);

}  // namespace orvant::service
