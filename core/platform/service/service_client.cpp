#include "platform/service/service_client.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "utils/file_utils.h"
#include "utils/json.h"

namespace orvant::service {

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
    char* out = nullptr;
    if (curl_url_get(u, part, &out, flags) != CURLUE_OK || !out) return {};
    std::string s(out);
    curl_free(out);
    return s;
}

}  // namespace

std::string origin_of(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        throw ServiceError("not an absolute http or https address: " + url);
    std::string scheme = lower(url_part(u.get(), CURLUPART_SCHEME));
    std::string host = lower(url_part(u.get(), CURLUPART_HOST));
    std::string port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if ((scheme != "http" && scheme != "https") || host.empty())
        throw ServiceError("not an absolute http or https address: " + url);
    return scheme + "://" + host + ":" + port;
}

std::string redact(std::string text, const std::vector<std::string>& secrets) {
    for (const std::string& s : secrets) {
        if (s.empty()) continue;
        for (size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 3)) text.replace(at, s.size(), "***");
    }
    return text;
}

std::string error_message(const std::string& body) {
    try {
        Value v = json::loads(body);
        if (v.is_dict()) {
            const Dict& d = v.as_dict();
            const Value* e = d.find("error");
            if (e && e->is_dict()) {
                const Value* code = e->as_dict().find("code");
                const Value* message = e->as_dict().find("message");
                std::string out;
                if (code && code->is_str()) out = code->as_str();
                if (message && message->is_str()) out += (out.empty() ? "" : ": ") + message->as_str();
                if (!out.empty()) return out;
            }
            if (e && e->is_str()) return e->as_str();
            for (const char* key : {"message", "detail", "reason"})
                if (const Value* m = d.find(key); m && m->is_str()) return m->as_str();
        }
    } catch (const std::exception&) {
    }
    std::string excerpt = body.substr(0, 200);
    for (char& c : excerpt)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return excerpt;
}

http::Response send(http::Request request, const Transport& transport, const std::vector<std::string>& secrets,
                    const std::string& secret_origin, std::string_view what) {
    bool carries_secrets = std::any_of(secrets.begin(), secrets.end(), [](const std::string& s) { return !s.empty(); });
    if (carries_secrets) {
        if (origin_of(request.url) != secret_origin)
            throw ServiceError(std::string(what) + ": the service named an address on another host; credentials are not sent there");
        request.follow_redirects = false;
    }
    request.ca_file = transport.ca_file;
    request.max_body_bytes = transport.max_response_bytes;
    request.timeout_ms = transport.timeout_ms;
    request.timeout_seconds = 0;
    request.headers.emplace_back("Expect", "");  // no 100-continue round trip for large bodies
    http::Response response;
    try {
        response = http::send(request);
    } catch (const http::ResponseTooLargeError& e) {
        throw ResponseTooLargeError(std::string(what) + ": " + redact(e.what(), secrets));
    } catch (const http::Timeout& e) {
        throw TimeoutFailure(std::string(what) + ": " + redact(e.what(), secrets));
    } catch (const http::TransportError& e) {
        throw ConnectionFailure(std::string(what) + ": " + redact(e.what(), secrets));
    }
    if (response.status >= 300 || response.status < 200) {
        std::string text = std::string(what) + " failed with status " + std::to_string(response.status);
        std::string message = redact(error_message(response.body), secrets);
        if (!message.empty()) text += ": " + message;
        if (response.status == 401 || response.status == 403) throw AuthenticationError(response.status, text);
        if (response.status == 404) throw NotFoundError(response.status, text);
        throw HttpResponseError(response.status, text);
    }
    return response;
}

Value json_object(const http::Response& response, std::string_view what) {
    Value v;
    try {
        v = json::loads(response.body);
    } catch (const std::exception& e) {
        throw ResponseDecodeError(std::string(what) + " gave an answer that is not JSON: " + e.what());
    }
    if (!v.is_dict()) throw ResponseDecodeError(std::string(what) + " gave an answer that is not a JSON object");
    return v;
}

double retry_after(const http::Response& response, double fallback, double cap) {
    double seconds = fallback;
    if (const std::string* h = response.header("retry-after")) {
        char* end = nullptr;
        double v = std::strtod(h->c_str(), &end);
        if (end != h->c_str() && std::isfinite(v) && v >= 0) seconds = v;
    }
    return std::min(seconds, cap);
}

Value poll_job(const std::string& url, const http::Headers& headers, const http::Response& started,
               const Polling& polling, const Transport& transport, const std::vector<std::string>& secrets,
               const std::string& secret_origin, std::string_view what,
               const std::function<bool(const Value& status, const http::Response& answer)>& finished) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(polling.max_wait);
    double wait = retry_after(started, polling.interval, polling.max_retry_after);
    for (;;) {
        if (std::chrono::steady_clock::now() + std::chrono::duration<double>(wait) > deadline)
            throw TimeoutFailure(std::string(what) + ": the job did not end within " +
                                 std::to_string(long(polling.max_wait)) + " seconds");
        pause(wait);
        http::Request poll;
        poll.url = url;
        poll.headers = headers;
        http::Response answer = send(std::move(poll), transport, secrets, secret_origin, what);
        Value status = json_object(answer, what);
        if (finished(status, answer)) return status;
        wait = retry_after(answer, polling.interval, polling.max_retry_after);
    }
}

const std::string& text_member(const Value& object, const char* name, std::string_view what) {
    const Value* v = object.as_dict().find(name);
    if (!v || !v->is_str() || v->as_str().empty())
        throw ResponseDecodeError(std::string(what) + ": the answer has no " + name);
    return v->as_str();
}

std::string read_document(const std::string& path, size_t max_bytes) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) > max_bytes)
        throw ServiceError("the document " + path + " is larger than the limit of " + std::to_string(max_bytes) +
                           " bytes");
    std::string data = utils::read_file(path);
    if (data.size() > max_bytes)
        throw ServiceError("the document " + path + " is larger than the limit of " + std::to_string(max_bytes) +
                           " bytes");
    return data;
}

void pause(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace orvant::service
