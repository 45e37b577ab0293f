/*
 * Sends one HTTP request through libcurl and gathers the reply into a Response. send() configures
 * a fresh easy handle from the Request and passes one Transfer record to the body and header
 * callbacks. It then runs the transfer and turns the outcome into a returned Response or a
 * ResponseTooLargeError, Timeout or TransportError. The callbacks never throw into libcurl; they
 * leave failures in the Transfer for send() to act on after curl_easy_perform returns.
 * url_for_message trims URLs placed in error text, and url_encode percent-encodes a string.
 */
#include "platform/http/http_client.h"

#include <curl/curl.h>

#include <cctype>
#include <exception>
#include <limits>
#include <string>
#include <memory>
#include <mutex>

#include "utils/fork_safety.h"

namespace orvant::http {

namespace {

// libcurl's global setup runs once per process, on the first send(), inside a NoForkInside scope.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        utils::NoForkInside curl;
        curl_global_init(CURL_GLOBAL_DEFAULT);
    });
}

// What the callbacks write into. libcurl calls them from C: no exception may leave them, so
// each one catches everything, keeps it here and stops the transfer by returning a short count;
// send() rethrows it once curl_easy_perform has returned.
struct Transfer {
    Response* response;
    // Copied from the request; every body chunk is checked against it.
    std::size_t max_body;
    std::string too_large;  // set when a limit stopped the transfer
    std::exception_ptr error;
};

// Appends each chunk to the body. Since the body never exceeds max_body, max_body - size cannot
// underflow: with a limit of 10 and 8 bytes held, a 3-byte chunk fails 3 > 2 and is refused.
// Returning 0 instead of len makes libcurl abort, and send() reports the stored too_large text.
size_t on_body(char* data, size_t size, size_t n, void* user) noexcept {
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * n;
    try {
        std::string& body = t->response->body;
        if (len > t->max_body - body.size()) {
            t->too_large = "the response body is longer than the limit of " + std::to_string(t->max_body) + " bytes";
            return 0;
        }
        body.append(data, len);
        return len;
    } catch (...) {
        t->error = std::current_exception();
        return 0;
    }
}

// Handles one header line per call, lowercasing the name and trimming the value of leading spaces
// and tabs and of trailing CR, LF and spaces: "Content-Type:  text/html\r\n" becomes
// ("content-type", "text/html"). Lines without a colon, such as the blank line ending the block,
// add nothing. Only the headers after the last status line remain.
size_t on_header(char* data, size_t size, size_t n, void* user) noexcept {
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * n;
    try {
        std::string_view line(data, len);
        // A new status line (after a redirect or a 100 Continue) starts a new set of headers.
        if (line.substr(0, 5) == "HTTP/") t->response->headers.clear();
        size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string name(line.substr(0, colon));
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            size_t b = colon + 1, e = line.size();
            while (b < e && (line[b] == ' ' || line[b] == '\t')) ++b;
            while (e > b && (line[e - 1] == '\r' || line[e - 1] == '\n' || line[e - 1] == ' ')) --e;
            t->response->headers.emplace_back(std::move(name), std::string(line.substr(b, e - b)));
        }
        return len;
    } catch (...) {
        t->error = std::current_exception();
        return 0;
    }
}

// The URL as an error message may show it: no user information, query or fragment, which can
// carry credentials.
std::string url_for_message(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    size_t scheme = url.find("://");
    size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
    size_t at = url.find('@', start);
    if (at != std::string_view::npos && url.find('/', start) > at)
        return std::string(url.substr(0, start)) + std::string(url.substr(at + 1));
    return std::string(url);
}

}  // namespace

// Returns the first header whose name equals name, or null; the stored names are lowercase, so a
// caller must pass a lowercase name.
const std::string* Response::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (k == name) return &v;
    return nullptr;
}

Response send(const Request& request) {
    global_init();
    // The unique_ptr frees the handle on every way out of send(), the throws below included.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(nullptr, &curl_easy_cleanup);
    {
        utils::NoForkInside inside;  // libcurl's set-up lock
        curl.reset(curl_easy_init());
    }
    if (!curl) throw TransportError("could not start an HTTP request");
    CURL* h = curl.get();
    Response response;
    Transfer transfer{&response, request.max_body_bytes, {}, {}};
    // libcurl writes failure details here through CURLOPT_ERRORBUFFER, so the buffer must outlive
    // curl_easy_perform.
    char error[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    // A positive timeout_ms takes precedence over timeout_seconds.
    if (request.timeout_ms > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, request.timeout_ms);
    else curl_easy_setopt(h, CURLOPT_TIMEOUT, request.timeout_seconds);
    if (!request.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, request.connect_timeout_seconds);
    // Only http and https are allowed, both for the request and for any redirect target.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    // A declared length past the limit is refused before any of the body arrives.
    if (request.max_body_bytes < static_cast<std::size_t>(std::numeric_limits<curl_off_t>::max()))
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));

    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
    for (const auto& [k, v] : request.headers) {
        std::string line = k + ": " + v;
        // On failure curl_slist_append returns null and the list built so far stays owned by
        // headers; on success it returns the head of the longer list, and ownership moves to that
        // head.
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (!next) throw TransportError("could not build the request headers");
        headers.release();
        headers.reset(next);
    }
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    std::unique_ptr<curl_mime, decltype(&curl_mime_free)> mime(nullptr, &curl_mime_free);
    if (!request.form.empty()) {
        mime.reset(curl_mime_init(h));
        for (const FormPart& p : request.form) {
            curl_mimepart* part = curl_mime_addpart(mime.get());
            curl_mime_name(part, p.name.c_str());
            if (!p.file_path.empty()) {
                if (curl_mime_filedata(part, p.file_path.c_str()) != CURLE_OK)
                    throw TransportError("cannot read " + p.file_path);
            } else {
                curl_mime_data(part, p.value.data(), p.value.size());
            }
            if (!p.content_type.empty()) curl_mime_type(part, p.content_type.c_str());
        }
        curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
    } else if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    // Setting POSTFIELDS makes libcurl use POST, so any method other than GET and POST is named
    // explicitly; GET is set back only when no payload was given.
    if (request.method != "GET" && request.method != "POST")
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    else if (request.method == "GET" && request.form.empty() && request.body.empty())
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);

    CURLcode rc = curl_easy_perform(h);
    // A failure caught in a callback takes precedence over libcurl's code, which is then only the
    // result of the aborted transfer.
    if (transfer.error) std::rethrow_exception(transfer.error);
    // Either on_body refused a chunk or libcurl refused the declared length through
    // CURLOPT_MAXFILESIZE_LARGE; the second case gets the same message text.
    if (!transfer.too_large.empty() || rc == CURLE_FILESIZE_EXCEEDED) {
        if (transfer.too_large.empty())
            transfer.too_large = "the response body is longer than the limit of " + std::to_string(request.max_body_bytes) + " bytes";
        throw ResponseTooLargeError("HTTP request to " + url_for_message(request.url) + " stopped: " + transfer.too_large);
    }
    if (rc != CURLE_OK) {
        // libcurl's own detailed message is used when it filled the buffer.
        std::string what = error[0] ? error : curl_easy_strerror(rc);
        if (rc == CURLE_OPERATION_TIMEDOUT) throw Timeout("HTTP request timed out: " + what);
        throw TransportError("HTTP request failed: " + what);
    }
    // Any status code, error codes included, is returned rather than thrown.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

// Percent-encodes each byte except letters, digits and - _ . ~, with uppercase hex: a space
// becomes %20, and each byte of a multibyte character is encoded on its own.
std::string url_encode(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace orvant::http
