// What the clients of the outside services share: their error family, the request helper that
// maps transport failures and error answers onto it, and the rules for credentials.
//
// Credentials: a client names the secrets it holds; they are sent only to the origin (scheme,
// host and port) of the endpoint they belong to, requests that carry them never follow
// redirects, and every error text is cleared of them before it is raised.
#pragma once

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
// No answer: refused or broken connection, name resolution, TLS.
class ConnectionFailure : public ServiceError {
public:
    using ServiceError::ServiceError;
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

// How a client waits for a job of the service.
struct Polling {
    double interval = 1.0;         // seconds between polls when the service names none
    double max_wait = 3600.0;      // seconds the job may take before TimeoutFailure
    double max_retry_after = 60;   // longest pause a Retry-After may ask for
};

// Scheme, host and port of an absolute http(s) URL, lower case ("https://host:443");
// throws ServiceError when the URL is not one.
std::string origin_of(const std::string& url);

// `text` with every non-empty secret replaced by "***".
std::string redact(std::string text, const std::vector<std::string>& secrets);

// Sends the request with the transport settings. Requests that carry credentials (`secrets` not
// empty) go only to `secret_origin` and never follow redirects. Transport failures become
// ConnectionFailure/TimeoutFailure, an oversized body ResponseTooLargeError, a status of 300 or
// more the HttpResponseError of its kind with the service's own message.
http::Response send(http::Request request, const Transport& transport, const std::vector<std::string>& secrets,
                    const std::string& secret_origin, std::string_view what);

// The body as one JSON object; ResponseDecodeError naming `what` otherwise.
Value json_object(const http::Response& response, std::string_view what);

// The service's own error text from an error body ({"error": {"code", "message"}}, {"message"}
// or {"detail"} forms), else a short excerpt of the body.
std::string error_message(const std::string& body);

// Polls `url` with GET and `headers` until `finished` says the job's status object has ended
// (it throws for a failed job); returns that object. Each pause follows the previous answer's
// Retry-After (the first one `started`, the answer that started the job); TimeoutFailure when
// the job outlasts the polling's max_wait.
Value poll_job(const std::string& url, const http::Headers& headers, const http::Response& started,
               const Polling& polling, const Transport& transport, const std::vector<std::string>& secrets,
               const std::string& secret_origin, std::string_view what,
               const std::function<bool(const Value& status, const http::Response& answer)>& finished);

// Member `name` of a JSON object as non-empty text; ResponseDecodeError naming `what` otherwise.
const std::string& text_member(const Value& object, const char* name, std::string_view what);

// Seconds to wait from a Retry-After header (delta seconds), `fallback` when absent or not a
// number; never more than `cap`.
double retry_after(const http::Response& response, double fallback, double cap);

// The whole content of the document file at `path`: utils::FileError when it cannot be read,
// ServiceError when it is larger than `max_bytes` (checked before reading).
std::string read_document(const std::string& path, size_t max_bytes);

// Sleeps for the given seconds.
void pause(double seconds);

}  // namespace orvant::service
