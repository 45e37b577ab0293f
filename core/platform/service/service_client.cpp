#include "platform/service/service_client.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

#include "utils/base64.h"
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

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code point that starts at `s[i]` and its length in bytes; a byte that starts no valid
// UTF-8 sequence stands for itself (code point -1).
std::pair<long, size_t> code_point(std::string_view s, size_t i) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return {-1, 1};
    long cp = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
    for (size_t k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xc0) != 0x80) return {-1, 1};
        cp = (cp << 6) | (c & 0x3f);
    }
    return {cp, len};
}

std::string u_escape(unsigned unit, bool upper) {
    char buf[8];
    std::snprintf(buf, sizeof buf, upper ? "\\u%04X" : "\\u%04x", unit);
    return buf;
}

// The ways one character of a secret may be written in a text that carries it: as its bytes,
// "+" for a space (forms, queries), and its JSON escapes. Percent-encoding of any of these bytes
// is matched byte by byte, so it needs no entry here.
std::vector<std::string> spellings(std::string_view bytes, long cp) {
    std::vector<std::string> out{std::string(bytes)};
    if (cp < 0) return out;
    if (cp == ' ') out.emplace_back("+");
    switch (cp) {
        case '"': out.emplace_back("\\\""); break;
        case '\\': out.emplace_back("\\\\"); break;
        case '/': out.emplace_back("\\/"); break;
        case '\b': out.emplace_back("\\b"); break;
        case '\f': out.emplace_back("\\f"); break;
        case '\n': out.emplace_back("\\n"); break;
        case '\r': out.emplace_back("\\r"); break;
        case '\t': out.emplace_back("\\t"); break;
        default: break;
    }
    for (bool upper : {false, true}) {
        if (cp < 0x10000) {
            out.push_back(u_escape(unsigned(cp), upper));
        } else {
            long v = cp - 0x10000;
            out.push_back(u_escape(unsigned(0xd800 + (v >> 10)), upper) + u_escape(unsigned(0xdc00 + (v & 0x3ff)), upper));
        }
    }
    return out;
}

// Appends to `ends` every position where `spelling` (from its byte `i` on) ends when it is read
// from `text` at `pos`, each byte as itself or percent-encoded ("%2f" or "%2F"). `ran_out` is set
// when `text` ends in the middle of it.
void spelling_ends(std::string_view text, size_t pos, std::string_view spelling, size_t i, std::vector<size_t>& ends,
                   bool& ran_out) {
    for (;;) {
        if (i == spelling.size()) {
            ends.push_back(pos);
            return;
        }
        if (pos >= text.size()) {
            ran_out = true;
            return;
        }
        const char b = spelling[i];
        if (text[pos] == '%') {
            int hi = pos + 1 < text.size() ? hex_value(text[pos + 1]) : 0;
            int lo = pos + 2 < text.size() ? hex_value(text[pos + 2]) : 0;
            if (pos + 2 >= text.size() && hi >= 0 && lo >= 0) ran_out = true;
            else if (hi >= 0 && lo >= 0 && static_cast<char>(hi * 16 + lo) == b)
                spelling_ends(text, pos + 3, spelling, i + 1, ends, ran_out);
        }
        if (text[pos] != b) return;
        ++pos;
        ++i;
    }
}

// The first `limit` bytes of `s` at most, without splitting a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view s, size_t limit) {
    if (s.size() <= limit) return s;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xc0) == 0x80) --end;
    return s.substr(0, end);
}

// The service's message in an error body, or an empty text when the body has none.
std::string json_message(const std::string& body) {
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
    return {};
}

constexpr size_t kExcerptBytes = 200;

std::string printable(std::string s) {
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return s;
}

}  // namespace

// --- secrets ---

void Secrets::add(std::string_view secret) {
    if (secret.empty()) return;
    Pattern p;
    for (size_t i = 0; i < secret.size();) {
        auto [cp, len] = code_point(secret, i);
        p.units.push_back(spellings(secret.substr(i, len), cp));
        size_t longest = 0;
        for (const std::string& s : p.units.back()) longest = std::max(longest, s.size());
        p.longest += 3 * longest;
        i += len;
    }
    for (const std::string& s : p.units.front()) p.first[static_cast<unsigned char>(s[0])] = true;
    p.first['%'] = true;
    patterns_.push_back(std::move(p));
}

void Secrets::add_basic(std::string_view user, std::string_view password, bool user_is_secret) {
    if (user_is_secret) add(user);
    add(password);
    if (!(user_is_secret && !user.empty()) && password.empty()) return;  // nothing secret to encode
    std::string token = utils::base64_encode(std::string(user) + ":" + std::string(password));
    add(token);
    while (!token.empty() && token.back() == '=') token.pop_back();
    add(token);
}

size_t Secrets::match(const Pattern& p, std::string_view text, size_t at, bool partial) {
    std::vector<size_t> cur{at}, next;
    size_t shown = 0;  // most characters seen before `text` ran out
    for (size_t unit = 0; unit < p.units.size(); ++unit) {
        next.clear();
        bool ran_out = false;
        for (size_t pos : cur)
            for (const std::string& s : p.units[unit]) spelling_ends(text, pos, s, 0, next, ran_out);
        if (ran_out) shown = std::max(shown, unit);
        if (next.empty()) {
            const size_t enough = std::min<size_t>(4, std::max<size_t>(1, p.units.size() / 2));
            return partial && shown >= enough ? text.size() : std::string::npos;
        }
        std::sort(next.begin(), next.end());
        next.erase(std::unique(next.begin(), next.end()), next.end());
        cur.swap(next);
    }
    return cur.back();
}

std::string Secrets::scrub(std::string_view text, bool partial_at_end) const {
    if (patterns_.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t best = std::string::npos;
        for (const Pattern& p : patterns_) {
            if (!p.first[static_cast<unsigned char>(text[i])]) continue;
            size_t end = match(p, text, i, partial_at_end);
            if (end != std::string::npos && end > i && (best == std::string::npos || end > best)) best = end;
        }
        if (best == std::string::npos) {
            out += text[i++];
        } else {
            out += "***";
            i = best;
        }
    }
    return out;
}

std::string Secrets::redact(std::string_view text) const { return scrub(text, false); }

std::string Secrets::redact_excerpt(std::string_view text, size_t limit) const {
    size_t window = limit;
    for (const Pattern& p : patterns_) window = std::max(window, limit + p.longest);
    std::string shown = scrub(utf8_prefix(text, window), true);
    if (shown.size() <= limit) return shown;
    return scrub(utf8_prefix(shown, limit), true);
}

std::string redact(std::string_view text, const std::vector<std::string>& secrets) {
    Secrets s;
    for (const std::string& secret : secrets) s.add(secret);
    return s.redact(text);
}

// --- origins ---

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

// --- the client ---

Client::Client(std::string what, std::string base_url, Transport transport, Sender sender)
    : what_(std::move(what)), base_(std::move(base_url)), transport_(std::move(transport)), sender_(std::move(sender)) {
    while (!base_.empty() && base_.back() == '/') base_.pop_back();
    try {
        origin_ = origin_of(base_);
    } catch (const ServiceError&) {
        // Only requests with credentials need the origin; the first one says what is wrong.
    }
}

http::Response Client::exchange(http::Request request, Auth auth) const {
    if (auth == Auth::credentials) {
        if (origin_.empty()) origin_of(base_);  // throws: the address is not one credentials can be bound to
        std::string target;
        try {
            target = origin_of(request.url);
        } catch (const ServiceError&) {
        }
        if (target != origin_)
            throw ServiceError(what_ + ": the service named an address on another host; credentials are not sent there");
        request.follow_redirects = false;
        for (const auto& h : credential_headers_) request.headers.push_back(h);
    }
    request.ca_file = transport_.ca_file;
    request.max_body_bytes = transport_.max_response_bytes;
    request.timeout_ms = transport_.timeout_ms;
    request.timeout_seconds = 0;
    request.headers.emplace_back("Expect", "");  // no 100-continue round trip for large bodies
    try {
        return sender_ ? sender_(request) : http::send(request);
    } catch (const http::ResponseTooLargeError& e) {
        throw ResponseTooLargeError(what_ + ": " + redact(e.what()));
    } catch (const http::Timeout& e) {
        std::string detail = redact(e.what());
        throw TimeoutFailure(what_ + ": " + detail, detail);
    } catch (const http::TransportError& e) {
        std::string detail = redact(e.what());
        throw ConnectionFailure(what_ + ": " + detail, detail);
    }
}

http::Response Client::send(http::Request request, Auth auth) const {
    http::Response response = exchange(std::move(request), auth);
    if (response.status >= 300 || response.status < 200) {
        std::string text = what_ + " failed with status " + std::to_string(response.status);
        std::string message = error_message(response.body);
        if (!message.empty()) text += ": " + message;
        if (response.status == 401 || response.status == 403) throw AuthenticationError(response.status, text);
        if (response.status == 404) throw NotFoundError(response.status, text);
        throw HttpResponseError(response.status, text);
    }
    return response;
}

Value Client::json_object(const http::Response& response) const {
    Value v;
    try {
        v = json::loads(response.body);
    } catch (const std::exception& e) {
        throw ResponseDecodeError(what_ + " gave an answer that is not JSON: " + redact(e.what()));
    }
    if (!v.is_dict()) throw ResponseDecodeError(what_ + " gave an answer that is not a JSON object");
    return v;
}

const std::string& Client::text_member(const Value& object, const char* name, std::string_view context) const {
    const Value* v = object.as_dict().find(name);
    if (!v || !v->is_str() || v->as_str().empty())
        throw ResponseDecodeError(std::string(context) + ": the answer has no " + name);
    return v->as_str();
}

Value Client::poll_job(const std::string& url, const http::Response& started, const Polling& polling,
                       const std::function<bool(const Value& status, const http::Response& answer)>& finished) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(polling.max_wait);
    http::Response answer = started;
    for (unsigned n = 0;; ++n) {
        double wait = poll_pause(polling, answer, n);
        if (std::chrono::steady_clock::now() + std::chrono::duration<double>(wait) > deadline)
            throw TimeoutFailure(what_ + ": the job did not end within " + std::to_string(long(polling.max_wait)) +
                                 " seconds");
        pause(wait);
        http::Request poll;
        poll.url = url;
        answer = send(std::move(poll));
        Value status = json_object(answer);
        if (finished(status, answer)) return status;
    }
}

std::string Client::error_message(const std::string& body) const {
    std::string message = json_message(body);
    if (!message.empty()) return redact(message);
    return printable(secrets_.redact_excerpt(body, kExcerptBytes));
}

// --- helpers ---

std::string error_message(const std::string& body) {
    std::string message = json_message(body);
    if (!message.empty()) return message;
    return printable(std::string(utf8_prefix(body, kExcerptBytes)));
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

double poll_pause(const Polling& polling, const http::Response& answer, unsigned n) {
    double floor = 0;
    if (polling.interval > 0) {
        const double cap = std::max(polling.interval, polling.max_interval);
        floor = polling.interval;
        for (unsigned i = 0; i < n && floor < cap; ++i) floor *= 1.5;
        floor = std::min(floor, cap);
    }
    return std::max(floor, retry_after(answer, 0, polling.max_retry_after));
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
