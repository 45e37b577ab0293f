// A small blocking HTTP client over libcurl for the outside services the components call.
// Endpoints are always settings of the caller; nothing here logs headers or bodies, so
// credentials sent in headers never reach a log.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvant::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::size_t kDefaultMaxBodyBytes = std::size_t{256} << 20;  // 256 MiB

// One part of a multipart/form-data body: a plain field, or a file read from `file_path`.
struct FormPart {
    std::string name;
    std::string value;
    std::string file_path;     // when set, the part is this file's content
    std::string content_type;  // optional, for file parts
};

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;            // sent as is when non-empty and `form` is empty
    std::vector<FormPart> form;  // multipart/form-data when non-empty
    long timeout_seconds = 300;  // 0: no time limit
    long timeout_ms = 0;         // when above 0, the time limit in milliseconds instead
    long connect_timeout_seconds = 30;
    bool follow_redirects = true;  // off for requests that carry credentials
    std::string ca_file;           // certificates to verify the server with, in place of the system's
    // The most a response body may hold; a longer answer ends the transfer with
    // ResponseTooLargeError instead of filling memory.
    std::size_t max_body_bytes = kDefaultMaxBodyBytes;
};

struct Response {
    long status = 0;
    std::string body;
    Headers headers;  // names in lower case
    const std::string* header(std::string_view name) const;
};

// The request could not be made or no answer came (DNS, refused connection, time-out, TLS...).
class TransportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The time limit of the request ran out.
class Timeout : public TransportError {
public:
    using TransportError::TransportError;
};

// The response body was longer than the request's `max_body_bytes`; the transfer was cut off.
// (libcurl itself refuses response headers past 300 KB with a TransportError.)
class ResponseTooLargeError : public TransportError {
public:
    using TransportError::TransportError;
};

// Sends the request and returns whatever status the server answered with.
Response send(const Request& request);

// Percent-encoding of a query value (RFC 3986 unreserved characters kept).
std::string url_encode(std::string_view s);

}  // namespace orvant::http
