#include "platform/crawl/engine.h"

#include "host/host_rules.h"
#include "platform/crawl/url.h"
#include "platform/logging/log.h"
#include "utils/fork_safety.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

namespace orvant::crawl {

namespace {

constexpr const char* kLogger = "orvant.platform.crawl.engine";
using Clock = std::chrono::steady_clock;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        utils::NoForkInside curl;
        curl_global_init(CURL_GLOBAL_DEFAULT);
    });
}

// A request as the log shows it (credentials in the URL hidden).
std::string describe(const std::string& method, const std::string& url) {
    return "<" + method + " " + redact_url(url) + ">";
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string origin_of(const SplitUrl& s) { return s.scheme + "://" + lower(s.netloc); }

// The origin a request's credentials belong to: scheme, host and port (the scheme's default when
// none is written).
struct Origin {
    std::string scheme, host;
    long port = -1;
    bool operator==(const Origin&) const = default;
};

Origin request_origin(const std::string& url) {
    Origin o;
    auto s = urlsplit(url);
    if (!s) return o;
    o.scheme = s->scheme;
    o.host = s->hostname();
    o.port = s->port();
    if (o.port < 0) o.port = o.scheme == "https" ? 443 : o.scheme == "http" ? 80 : -1;
    return o;
}

// Headers that carry the caller's credentials: they stay with the origin they were set for.
bool is_credential(std::string_view name) {
    std::string n = lower(name);
    return n == "authorization" || n == "proxy-authorization" || n == "cookie";
}

bool is_cookie_header(std::string_view name) { return lower(name) == "cookie"; }

// The name of a "name=value" pair of a Cookie line, white space around it dropped.
std::string_view pair_name(std::string_view pair) {
    std::string_view name = pair.substr(0, pair.find('='));
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    return name;
}

// `s` without the white space and pair separators around it.
std::string_view trim_pairs(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == ';')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == ';')) s.remove_suffix(1);
    return s;
}

// The "name=value" pairs of a Cookie header, white space around each dropped and empty ones left
// out. A ";" between double quotes is part of its pair's value, not a separator.
std::vector<std::string_view> cookie_pairs(std::string_view value) {
    std::vector<std::string_view> out;
    bool quoted = false;
    for (size_t at = 0, i = 0; i <= value.size(); ++i) {
        if (i < value.size() && value[i] == '"') quoted = !quoted;
        if (i < value.size() && (value[i] != ';' || quoted)) continue;
        std::string_view pair = trim_pairs(value.substr(at, i - at));
        if (!pair.empty()) out.push_back(pair);
        at = i + 1;
    }
    return out;
}

// The one Cookie line a request carries besides the jar's cookies (which libcurl writes before
// it): the request's own cookies that `url` matches (by domain and path, when they are set), then
// the Cookie headers `headers` holds, each as written but for the pairs whose name one of the
// request's cookies already sets (their names go to `replaced`). The names of the cookies the
// line carries go to `names`.
std::string cookie_line(const std::vector<RequestCookie>& cookies, const std::string& url,
                        const std::vector<std::string_view>& headers, std::vector<std::string>& replaced,
                        std::vector<std::string>& names) {
    auto s = cookies.empty() ? std::nullopt : urlsplit(url);
    std::string host = s ? lower(s->hostname()) : std::string();
    std::string path = s && !s->path.empty() ? s->path : "/";
    std::string line;
    std::vector<std::string_view> own;
    for (const auto& c : cookies) {
        if (!c.domain.empty()) {
            std::string d = lower(c.domain);
            if (d.front() == '.') d.erase(0, 1);
            bool match = host == d || (host.size() > d.size() && host.ends_with(d) && host[host.size() - d.size() - 1] == '.');
            if (!match) continue;
        }
        if (!c.path.empty() && c.path != path &&
            !(path.starts_with(c.path) && (c.path.back() == '/' || path[c.path.size()] == '/')))
            continue;
        if (!line.empty()) line += "; ";
        line += c.name + "=" + c.value;
        own.push_back(c.name);
        names.push_back(c.name);
    }
    for (std::string_view value : headers) {
        std::string kept;
        bool whole = true;
        for (std::string_view pair : cookie_pairs(value)) {
            if (std::find(own.begin(), own.end(), pair_name(pair)) != own.end()) {
                replaced.emplace_back(pair_name(pair));
                whole = false;
                continue;
            }
            names.emplace_back(pair_name(pair));
            if (!kept.empty()) kept += "; ";
            kept += pair;
        }
        std::string_view part = whole ? trim_pairs(value) : std::string_view(kept);
        if (part.empty()) continue;
        if (!line.empty()) line += "; ";
        line += part;
    }
    return line;
}

// A header line ends at CR or LF, and libcurl takes a header as text that ends at NUL: a name or
// value holding one would send a line the caller never wrote, or lose its end.
bool breaks_header_line(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

// The cookies of libcurl's jar that `h` holds (its own, or the shared jar it is attached to), a
// line each as libcurl writes them: domain (after "#HttpOnly_" for an HttpOnly cookie), whether
// its subdomains match, path, secure, expiry, name and value, tab-separated.
std::vector<std::string> jar_lines(CURL* h) {
    std::vector<std::string> out;
    curl_slist* list = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_COOKIELIST, &list) != CURLE_OK) return out;
    for (curl_slist* at = list; at; at = at->next) out.emplace_back(at->data);
    curl_slist_free_all(list);
    return out;
}

// The tab-separated fields of a jar line (seven in a well-formed one).
std::vector<std::string_view> jar_fields(std::string_view line) {
    std::vector<std::string_view> out;
    for (size_t at = 0;;) {
        size_t tab = line.find('\t', at);
        out.push_back(line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
        if (tab == std::string_view::npos) return out;
        at = tab + 1;
    }
}

// What tells a jar cookie apart from the others, as libcurl tells them: domain, whether its
// subdomains match, path and name ("" for a line that is not a cookie).
std::string jar_key(std::string_view line) {
    auto f = jar_fields(line);
    if (f.size() != 7) return {};
    std::string_view domain = f[0];
    if (domain.starts_with("#HttpOnly_")) domain.remove_prefix(10);
    return std::string(domain) + '\t' + std::string(f[1]) + '\t' + std::string(f[2]) + '\t' + std::string(f[5]);
}

// Writes into the shared jar (through `shared`, a handle attached to it) what a transfer's response
// changed in the copy of the jar the transfer had (`copy`; `before`: its lines as the transfer
// started): the cookies it set or changed, and, written back expired, those it removed.
void keep_jar_changes(CURL* shared, CURL* copy, const std::vector<std::string>& before) {
    std::vector<std::string> after = jar_lines(copy);
    std::unordered_set<std::string> had(before.begin(), before.end()), kept;
    for (const auto& line : after) {
        kept.insert(jar_key(line));
        if (!had.count(line)) curl_easy_setopt(shared, CURLOPT_COOKIELIST, line.c_str());
    }
    for (const auto& line : before) {
        auto f = jar_fields(line);
        if (f.size() != 7 || kept.count(jar_key(line))) continue;
        std::string gone = std::string(f[0]) + '\t' + std::string(f[1]) + '\t' + std::string(f[2]) + '\t' +
                           std::string(f[3]) + "\t1\t" + std::string(f[5]) + '\t' + std::string(f[6]);
        curl_easy_setopt(shared, CURLOPT_COOKIELIST, gone.c_str());
    }
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }


// The fields of a request waiting on disk, in order, little-endian: numbers of fixed width,
// strings as a 64-bit length and their bytes.
void put_u64(std::string& out, uint64_t v) {
    char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    out.append(b, 8);
}

void put_str(std::string& out, std::string_view v) {
    put_u64(out, v.size());
    out.append(v);
}

// Reads what put_u64 and put_str wrote, never past the record's end.
struct RecordReader {
    std::string_view rest;
    bool ok = true;
    uint64_t u64() {
        if (rest.size() < 8) {
            ok = false;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(rest[i])) << (8 * i);
        rest.remove_prefix(8);
        return v;
    }
    int i32() { return static_cast<int>(static_cast<int64_t>(u64())); }
    int64_t i64() { return static_cast<int64_t>(u64()); }
    std::string str() {
        uint64_t n = u64();
        if (!ok || n > rest.size()) {
            ok = false;
            return {};
        }
        std::string v(rest.substr(0, n));
        rest.remove_prefix(n);
        return v;
    }
};

constexpr uint64_t kRecordVersion = 1;

// A priority moved by `by` (a retry goes one lower, a redirect two higher), held at the ends of
// its range.
int64_t shifted(int64_t priority, int64_t by) {
    int64_t out;
    if (__builtin_add_overflow(priority, by, &out)) return by > 0 ? INT64_MAX : INT64_MIN;
    return out;
}
}  // namespace

void Body::append(const char* data, size_t len) {
    constexpr size_t kFirst = 16 * 1024, kLargest = 8 * 1024 * 1024;
    while (len > 0) {
        if (pieces_.empty() || pieces_.back().size() == pieces_.back().capacity()) {
            pieces_.emplace_back();
            pieces_.back().reserve(std::clamp<size_t>(size_, kFirst, kLargest));
        }
        std::string& last = pieces_.back();
        size_t take = std::min(len, last.capacity() - last.size());
        last.append(data, take);
        data += take;
        len -= take;
        size_ += take;
    }
}

void Body::drain(const std::function<void(std::string_view)>& take) {
    for (auto& piece : pieces_) {
        take(piece);
        std::string().swap(piece);
    }
    clear();
}

std::string Body::join() const {
    std::string out;
    out.reserve(size_);
    for (const auto& piece : pieces_) out += piece;
    return out;
}

struct Engine::Transfer {
    CURL* easy = nullptr;
    Pending pending;
    std::string key;
    Body body;
    Headers headers;
    curl_slist* header_list = nullptr;
    std::string cookies;  // the request's own cookies and Cookie header, as the Cookie line carries them
    std::string sent_head;  // the request's head as sent, kept when `cookies` are to be looked for in it
    bool own_jar = false;   // sent with a copy of the jar (its handle has a jar of its own)
    std::vector<std::string> jar_before;  // with own_jar: the copy's cookies as the transfer started
    char error[CURL_ERROR_SIZE] = {0};
    uint64_t max_size = 0;
    Budget* budget = nullptr;  // the engine's, shared by all transfers
    uint64_t seq = 0;          // order of start: the oldest transfer in flight leads
    uint64_t counted = 0;      // this transfer's part of the budget
    bool too_big = false;
    bool out_of_memory = false;
    bool paused = false;
    Clock::time_point started;
    Clock::time_point paused_at;  // while paused: since when
    Clock::duration waited{};     // the time spent paused before, which the timeout leaves out
    // The time the transfer has had to run: since its start, its pauses left out.
    Clock::duration ran(Clock::time_point now) const;
};

namespace {

// A transfer that is being cancelled gives its body and its part of the budget back at once, so
// that the others that receive data in the same turn of the loop are measured without it.
size_t refuse(Engine::Transfer* t) {
    t->budget->in_memory -= t->counted;
    t->counted = 0;
    t->body.clear();
    return 0;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Engine::Transfer*>(user);
    size_t len = size * n;
    if (t->body.size() + len > t->max_size) {
        t->too_big = true;
        return refuse(t);
    }
    Engine::Budget& b = *t->budget;
    if (b.in_memory + len > b.total && t->seq != b.lead) {
        // No room: libcurl keeps this piece and stops reading until the transfer is resumed.
        t->paused = true;
        t->paused_at = Clock::now();
        ++b.paused;
        return CURL_WRITEFUNC_PAUSE;
    }
    try {
        t->body.append(data, len);
    } catch (const std::bad_alloc&) {
        t->out_of_memory = true;
        return refuse(t);
    }
    b.in_memory += len;
    t->counted += len;
    return len;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Engine::Transfer*>(user);
    std::string_view line(data, size * n);
    if (line.rfind("HTTP/", 0) == 0) {  // a new status line (after 1xx): headers start again
        t->headers.clear();
        return size * n;
    }
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && t->headers.size() < 1000) {
        size_t b = colon + 1, e = line.size();
        while (b < e && (line[b] == ' ' || line[b] == '\t')) ++b;
        while (e > b && (line[e - 1] == '\r' || line[e - 1] == '\n' || line[e - 1] == ' ')) --e;
        t->headers.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(b, e - b)));
    }
    return size * n;
}

// Keeps the head of the request a transfer sends (only transfers with a Cookie line of their own
// are watched): libcurl leaves that line out when the jar's cookies for the URL fill the Cookie
// header, and says so only in its verbose text.
int on_debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    auto* t = static_cast<Engine::Transfer*>(user);
    if (type == CURLINFO_HEADER_OUT) t->sent_head.append(data, size);
    return 0;
}

// Whether `head` has a Cookie line that ends in `cookies`.
bool cookies_sent(std::string_view head, const std::string& cookies) {
    std::string tail = cookies + "\r\n";
    for (size_t at = head.find(tail); at != std::string_view::npos; at = head.find(tail, at + 1)) {
        size_t line = head.rfind('\n', at);
        line = line == std::string_view::npos ? 0 : line + 1;
        if (at - line >= 8 && lower(head.substr(line, 7)) == "cookie:" && head[at - 1] == ' ' &&
            (head[at - 2] == ':' || head[at - 2] == ';'))
            return true;
    }
    return false;
}

}  // namespace

Engine::Engine(EngineSettings settings)
    : settings_(std::move(settings)),
      seen_(settings_.spill_folder, FingerprintSet::kMemoryEntries,
            settings_.remake_spill_folder ? &remade_ : nullptr) {
    global_init();
    multi_ = curl_multi_init();
    share_ = curl_share_init();
    curl_share_setopt(static_cast<CURLSH*>(share_), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(static_cast<CURLSH*>(share_), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    if (settings_.cookies_enabled) curl_share_setopt(static_cast<CURLSH*>(share_), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    if (settings_.concurrent_requests < 1) settings_.concurrent_requests = 1;
    if (settings_.concurrent_per_domain < 1) settings_.concurrent_per_domain = 1;
    if (settings_.robots_user_agent.empty()) settings_.robots_user_agent = settings_.user_agent;
    budget_.total = settings_.max_size_total ? settings_.max_size_total : UINT64_MAX;
    // Whole milliseconds, as libcurl took them (none below one, as libcurl took 0; none past
    // about thirty years, which no transfer reaches).
    double timeout_ms = settings_.download_timeout * 1000;
    if (timeout_ms >= 1 && timeout_ms < 1e12) timeout_ = std::chrono::milliseconds(static_cast<int64_t>(timeout_ms));
    // What it makes again goes too if a signal ends the process before its caller removes it.
    if (settings_.remake_spill_folder) watch_remade(&remade_);
}

Engine::~Engine() {
    unwatch_remade(&remade_);
    close();
    for (void* h : spare_handles_) curl_easy_cleanup(static_cast<CURL*>(h));
    if (jar_) curl_easy_cleanup(static_cast<CURL*>(jar_));
    if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
    if (share_) curl_share_cleanup(static_cast<CURLSH*>(share_));
}

std::string Engine::fingerprint(const std::string& method, const std::string& url, const std::string& body) {
    std::string data = method + '\n' + canonicalize_url(url) + '\n' + body;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha1(), nullptr);
    return std::string(reinterpret_cast<char*>(md), len);
}

std::string Engine::slot_key(const std::string& url) const {
    auto s = urlsplit(url);
    return s ? s->hostname() : std::string();
}

void Engine::fail(uint64_t id, const std::string& url, const std::string& kind, const std::string& message) {
    drop(id, url, kind, message);
    events_.back().kind = CrawlEvent::Failure;
    ++stats_.failures;
}

void Engine::drop(uint64_t id, const std::string& url, const std::string& kind, const std::string& message) {
    CrawlEvent e;
    e.kind = CrawlEvent::Dropped;
    e.id = id;
    e.url = url;
    e.error_kind = kind;
    e.message = message;
    emit(std::move(e));
}

void Engine::emit(CrawlEvent e) {
    if (!payloads_.empty()) {
        auto it = payloads_.find(e.id);
        if (it != payloads_.end()) {
            e.payload = std::move(it->second);
            payloads_.erase(it);
        }
    }
    events_.push_back(std::move(e));
}

Admission Engine::submit(CrawlRequest request) {
    Pending p;
    p.req = std::move(request);
    return admit(std::move(p), false);
}

Admission Engine::filter(const CrawlRequest& request, bool remember) { return check(request, false, remember); }

Admission Engine::check(const CrawlRequest& r, bool from_redirect, bool remember, std::string* fp_out) {
    auto split = urlsplit(r.url);
    std::string scheme = split ? split->scheme : "";
    if (scheme != "http" && scheme != "https") {
        std::string msg = "Unsupported URL scheme '" + scheme + "': only http and https URLs are fetched";
        if (from_redirect) fail(r.id, r.url, "scheme", msg);
        return Admission::Refused;
    }
    if (settings_.depth_limit > 0 && r.depth > settings_.depth_limit) {
        log::debug(kLogger, "Ignoring link (depth > " + std::to_string(settings_.depth_limit) + "): " + redact_url(r.url));
        return Admission::TooDeep;
    }
    if (!r.dont_filter && !settings_.allowed_domains.empty() &&
        !host_in_domains(split->hostname(), settings_.allowed_domains)) {
        ++stats_.offsite;
        log::debug(kLogger, "Filtered offsite request to '" + split->hostname() + "': " + describe(r.method, r.url));
        if (from_redirect) drop(r.id, r.url, "offsite", "offsite redirect");
        return Admission::Offsite;
    }
    if (!r.dont_filter) {
        std::string fp = fingerprint(r.method, r.url, r.body);
        bool fresh;
        try {
            fresh = remember && !fp_out ? seen_.insert(fp) : !seen_.contains(fp);
        } catch (const std::exception& e) {
            // The filter's files cannot be written or read: met as a full disk queue is.
            note_filter_failure(e);
            if (from_redirect) drop(r.id, r.url, "disk", filter_failure_);
            return Admission::Failed;
        }
        if (!fresh) {
            ++stats_.duplicates;
            log::debug(kLogger, "Filtered duplicate request: " + describe(r.method, r.url));
            if (from_redirect) drop(r.id, r.url, "duplicate", "duplicate redirect");
            return Admission::Duplicate;
        }
        if (fp_out) *fp_out = std::move(fp);
    }
    return Admission::Queued;
}

const std::string& Engine::spill_failure() const {
    if (!filter_failure_.empty()) return filter_failure_;
    static const std::string none;
    return store_ ? store_->failure() : none;
}

SpillStore& Engine::store() {
    if (!store_)
        store_ = std::make_unique<SpillStore>(settings_.spill_folder, settings_.spill_budget,
                                              settings_.remake_spill_folder ? &remade_ : nullptr);
    return *store_;
}

void Engine::note_filter_failure(const std::exception& e) {
    if (!filter_failure_.empty()) return;
    filter_failure_ = std::string("the duplicate filter's files failed: ") + e.what();
    log::error(kLogger, "The crawl's " + filter_failure_ + ": it takes no new request");
}

Admission Engine::admit(Pending p, bool from_redirect) {
    CrawlRequest& r = p.req;
    // The fingerprint is remembered once the request is taken: one the disk queue refuses leaves
    // none behind, so the filter stops growing once the crawl takes no more.
    std::string fp;
    auto remember = [&] {
        if (fp.empty()) return true;
        try {
            seen_.insert(fp);
        } catch (const std::exception& e) {
            note_filter_failure(e);
            return false;
        }
        return true;
    };
    Admission a = check(r, from_redirect, true, &fp);
    if (a != Admission::Queued) return a;
    if (!from_redirect && !filter_failure_.empty()) return Admission::Failed;
    auto split = urlsplit(r.url);
    if (!split) return Admission::Refused;
    if (settings_.robots_obey && !r.dont_obey_robots && !p.robots_fetch) {
        std::string origin = origin_of(*split);
        auto it = robots_.find(origin);
        if (it == robots_.end()) {
            Robots& rb = robots_[origin];
            if (!remember() && !from_redirect) return Admission::Failed;
            rb.waiting.push_back(std::move(p));
            ++waiting_robots_;
            Pending fetch;
            fetch.robots_fetch = true;
            fetch.origin = origin;
            fetch.req.url = origin + "/robots.txt";
            fetch.req.dont_filter = true;
            fetch.req.priority = 1000000;
            enqueue(std::move(fetch));
            return Admission::Queued;
        }
        if (it->second.state == Robots::Fetching) {
            if (!remember() && !from_redirect) return Admission::Failed;
            it->second.waiting.push_back(std::move(p));
            ++waiting_robots_;
            return Admission::Queued;
        }
        if (!it->second.rules.allowed(settings_.robots_user_agent, r.url)) {
            remember();
            ++stats_.robots_forbidden;
            log::debug(kLogger, "Forbidden by robots.txt: " + describe(r.method, r.url));
            drop(r.id, r.url, "robots", "Forbidden by robots.txt");
            return Admission::Queued;
        }
    }
    Admission refusal = Admission::Queued;
    if (!enqueue(std::move(p), !from_redirect, &refusal)) return refusal;
    remember();  // a failure here refuses the requests after this one, not this one
    return Admission::Queued;
}

bool Engine::enqueue(Pending p, bool refusable, Admission* refusal) {
    std::string key = slot_key(p.req.url);
    auto [it, fresh] = slots_.try_emplace(key);
    Slot& s = it->second;
    if (fresh) {
        s.delay = settings_.autothrottle ? std::max(settings_.download_delay, settings_.autothrottle_start_delay)
                                         : settings_.download_delay;
        s.key = &it->first;
        s.turn = ++turns_;
    }
    const int64_t prio = p.req.priority;
    Fifo& f = s.queue[prio];
    // Behind requests of its line on disk, a request waits on disk too; so does every request
    // while the caller's memory hold is full. robots.txt fetches never wait there.
    if (!p.robots_fetch && (f.on_disk > 0 || spilling_) && !settings_.spill_folder.empty()) {
        std::string record;
        encode_pending(p, record);
        if (refusable) {
            // A new request the disk queue can no longer take is refused before the caller lets go
            // of it. (The first one the budget stops is the one its push finds the store full: it
            // waits in memory.)
            Admission why = Admission::Queued;
            if (!filter_failure_.empty() || store().failed()) why = Admission::Failed;
            else if (spill_full_) why = Admission::Full;
            if (why != Admission::Queued) {
                if (refusal) *refusal = why;
                forget_if_empty(s, prio);
                return false;
            }
        }
        if (spill_to_disk(f, p, record)) {
            if (f.items.empty() || f.items.back().on_disk == 0) f.items.emplace_back();
            ++f.items.back().on_disk;
            ++f.on_disk;
            f.disk_ids.push_back(p.req.id);
            ++on_disk_;
            ++stats_.spilled;
            ++s.size;
            ++queued_;
            if (s.place != Slot::Ready || s.ready.priority != s.queue.begin()->first) place(s, Clock::now());
            return true;
        }
    }
    // A request that cannot wait on disk (a retry, a redirect, one the caller keeps, one the disk
    // queue no longer takes) waits in memory, behind the line's earlier requests wherever they
    // wait: nothing the crawl has taken is dropped.
    f.items.emplace_back().pending = std::move(p);
    ++s.size;
    ++queued_;
    if (s.place != Slot::Ready || s.ready.priority != s.queue.begin()->first) place(s, Clock::now());
    return true;
}

void Engine::place(Slot& s, Clock::time_point now) {
    if (s.place == Slot::Ready) ready_.erase(s.ready);
    if (s.place == Slot::Waiting) waiting_.erase({s.next_start, &s});
    s.place = Slot::Idle;
    if (!s.size || s.active >= settings_.concurrent_per_domain) return;
    if (now < s.next_start) {
        waiting_.emplace(s.next_start, &s);
        s.place = Slot::Waiting;
        return;
    }
    s.ready = ReadyKey{s.queue.begin()->first, s.active, s.turn, &s};
    ready_.insert(s.ready);
    s.place = Slot::Ready;
}

bool Engine::spill_to_disk(Fifo& f, Pending& p, std::string& record) {
    std::string payload;
    if (auto it = payloads_.find(p.req.id); it != payloads_.end()) {
        payload = std::move(it->second);
        payloads_.erase(it);
    } else {
        std::optional<std::string> given = spill_hook ? spill_hook(p.req.id) : std::nullopt;
        if (!given) return false;  // the caller keeps the request: it waits in memory
        payload = std::move(*given);
    }
    put_u64(record, payload.size());
    record += payload;
    if (!f.has_line) {
        f.line = store().open_line();
        f.has_line = true;
    }
    SpillStore::Push pushed = store().push(f.line, record);
    if (pushed == SpillStore::Push::Stored) return true;
    // Past the budget, the caller's new requests are refused from now on.
    if (pushed == SpillStore::Push::Full) spill_full_ = true;
    // The caller has let go of the request: its record goes with the request's next event.
    payloads_[p.req.id] = std::move(payload);
    return false;
}

void Engine::encode_pending(const Pending& p, std::string& out) {
    const CrawlRequest& r = p.req;
    put_u64(out, kRecordVersion);
    put_u64(out, r.id);
    put_str(out, r.url);
    put_str(out, r.method);
    put_str(out, r.body);
    put_u64(out, r.headers.size());
    for (const auto& [k, v] : r.headers) {
        put_str(out, k);
        put_str(out, v);
    }
    put_u64(out, r.cookies.size());
    for (const auto& c : r.cookies) {
        put_str(out, c.name);
        put_str(out, c.value);
        put_str(out, c.domain);
        put_str(out, c.path);
    }
    put_u64(out, (r.dont_filter ? 1u : 0u) | (r.dont_redirect ? 2u : 0u) | (r.dont_retry ? 4u : 0u) |
                     (r.dont_obey_robots ? 8u : 0u) | (r.external ? 16u : 0u) | (p.left_origin ? 32u : 0u));
    put_u64(out, static_cast<uint64_t>(r.priority));
    put_u64(out, static_cast<uint64_t>(static_cast<int64_t>(r.depth)));
    put_u64(out, static_cast<uint64_t>(static_cast<int64_t>(p.retries)));
    put_u64(out, static_cast<uint64_t>(static_cast<int64_t>(p.redirects)));
}

bool Engine::decode_pending(std::string_view record, Pending& p, std::string& payload) {
    RecordReader in{record};
    if (in.u64() != kRecordVersion) return false;
    CrawlRequest& r = p.req;
    r.id = in.u64();
    r.url = in.str();
    r.method = in.str();
    r.body = in.str();
    uint64_t n = in.u64();
    // Each header takes at least 16 bytes: a count past what is left is damage.
    if (!in.ok || n > in.rest.size() / 16) return false;
    for (uint64_t i = 0; i < n && in.ok; ++i) {
        std::string k = in.str();
        std::string v = in.str();
        r.headers.emplace_back(std::move(k), std::move(v));
    }
    n = in.u64();
    if (!in.ok || n > in.rest.size() / 32) return false;
    for (uint64_t i = 0; i < n && in.ok; ++i) {
        RequestCookie c;
        c.name = in.str();
        c.value = in.str();
        c.domain = in.str();
        c.path = in.str();
        r.cookies.push_back(std::move(c));
    }
    uint64_t flags = in.u64();
    r.dont_filter = flags & 1u;
    r.dont_redirect = flags & 2u;
    r.dont_retry = flags & 4u;
    r.dont_obey_robots = flags & 8u;
    r.external = flags & 16u;
    p.left_origin = flags & 32u;
    r.priority = in.i64();
    r.depth = in.i32();
    p.retries = in.i32();
    p.redirects = in.i32();
    payload = in.str();
    return in.ok && in.rest.empty();
}

std::optional<Engine::Pending> Engine::take_first(Slot& s, Fifo& f) {
    --s.size;
    --queued_;
    if (f.items.front().on_disk == 0) {
        Pending p = std::move(f.items.front().pending);
        f.items.pop_front();
        return p;
    }
    const uint64_t lost_before = store().lost();
    std::optional<std::string> record = store().pop(f.line);
    uint64_t lost = store().lost() - lost_before;
    Pending p;
    std::string payload;
    bool read = record && decode_pending(*record, p, payload);
    if (record && !read) ++lost;
    // The records that left the line: the one read and those passed over; once the line says it
    // is empty, whatever the count still held.
    uint64_t gone = std::min<uint64_t>(f.on_disk, lost + (read ? 1 : 0));
    if (!record) gone = f.on_disk;
    f.on_disk -= gone;
    on_disk_ -= gone;
    // Those passed over are lost; the one read is the last to leave.
    for (uint64_t i = 0; i < gone && f.disk_head < f.disk_ids.size(); ++i) {
        uint64_t id = f.disk_ids[f.disk_head++];
        if (!(read && i + 1 == gone)) lost_ids_.push_back(id);
    }
    if (f.on_disk == 0 || f.disk_head == f.disk_ids.size()) {
        // the line holds no more records than it counts
        lost_ids_.insert(lost_ids_.end(), f.disk_ids.begin() + static_cast<std::ptrdiff_t>(f.disk_head),
                         f.disk_ids.end());
        f.disk_ids.clear();
        f.disk_head = 0;
    } else if (f.disk_head > 1024 && f.disk_head * 2 > f.disk_ids.size()) {
        // what was taken goes once it is the larger part
        f.disk_ids.erase(f.disk_ids.begin(), f.disk_ids.begin() + static_cast<std::ptrdiff_t>(f.disk_head));
        f.disk_head = 0;
    }
    // They leave the runs on disk in order; the requests in memory between them stay.
    for (uint64_t left = gone; left > 0;) {
        auto run = std::find_if(f.items.begin(), f.items.end(), [](const Fifo::Item& i) { return i.on_disk > 0; });
        const uint64_t n = std::min(left, run->on_disk);
        run->on_disk -= n;
        left -= n;
        if (run->on_disk == 0) f.items.erase(run);
    }
    if (gone > 1) {
        s.size -= gone - 1;
        queued_ -= gone - 1;
    }
    if (lost) {
        // A block of records that cannot be read back: those requests are lost, the crawl goes on.
        stats_.spill_lost += lost;
        fail(0, "", "disk",
             std::to_string(lost) + " requests waiting on disk could not be read back and were not crawled");
    }
    if (!read) return std::nullopt;
    if (!payload.empty()) payloads_[p.req.id] = std::move(payload);
    return p;
}

void Engine::forget_if_empty(Slot& s, int64_t prio) {
    auto q = s.queue.find(prio);
    if (q == s.queue.end() || !q->second.empty()) return;
    if (q->second.has_line && store_) store_->drop_line(q->second.line);
    s.queue.erase(q);
}

void Engine::release_robots(const std::string& origin) {
    Robots& rb = robots_[origin];
    rb.state = Robots::Ready;
    std::vector<Pending> waiting = std::move(rb.waiting);
    rb.waiting.clear();
    waiting_robots_ -= waiting.size();
    for (auto& p : waiting) {
        if (!rb.rules.allowed(settings_.robots_user_agent, p.req.url)) {
            ++stats_.robots_forbidden;
            log::debug(kLogger, "Forbidden by robots.txt: " + describe(p.req.method, p.req.url));
            drop(p.req.id, p.req.url, "robots", "Forbidden by robots.txt");
            continue;
        }
        enqueue(std::move(p));
    }
}

double Engine::slot_delay(Slot& s) {
    if (s.delay <= 0) return 0;
    if (!settings_.randomize_delay) return s.delay;
    std::uniform_real_distribution<double> d(0.5 * s.delay, 1.5 * s.delay);
    return d(rng_);
}

void Engine::fill() {
    if (held_) return;
    // Hosts whose delay has passed are ready again.
    auto now = Clock::now();
    while (!waiting_.empty() && waiting_.begin()->first <= now) place(*waiting_.begin()->second, now);
    while (active_total_ < static_cast<size_t>(settings_.concurrent_requests) && queued_ > 0 && !ready_.empty()) {
        // While the bodies in flight use up their budget, nothing more starts (it would only wait).
        if (budget_.in_memory >= budget_.total && !transfers_.empty()) return;
        now = Clock::now();
        // Higher priority first, then the host with the fewest downloads in progress.
        Slot& best = *ready_.begin()->slot;
        auto q = best.queue.begin();
        std::optional<Pending> taken = take_first(best, q->second);
        forget_if_empty(best, q->first);
        if (!taken) {  // a record lost on disk (counted and reported)
            place(best, now);
            continue;
        }
        Pending p = std::move(*taken);
        double d = slot_delay(best);
        if (d > 0) best.next_start = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(d));
        best.turn = ++turns_;
        start(std::move(p), best, *best.key);
        place(best, now);
    }
}

namespace {

// A count with its thousands marked ("1,048,576").
std::string grouped(size_t n) {
    std::string count = std::to_string(n);
    for (size_t mark = count.size(); mark > 3; mark -= 3) count.insert(mark - 3, ",");
    return count;
}

}  // namespace

std::string shown_name(std::string_view name) {
    constexpr size_t kShownCharacters = 100;
    size_t at = 0, characters = 0, cut = name.size();
    while (at < name.size()) {
        if (characters == kShownCharacters) cut = at;
        host::next_code_point(name, at);
        ++characters;
    }
    std::string shown = host::repr_str(name.substr(0, cut));
    if (cut == name.size()) return shown;
    return shown + "\u2026 (" + grouped(characters) + " characters)";
}

std::string shown_names(const std::vector<std::string>& names) {
    constexpr size_t kShownBytes = 1000;
    std::string joined;
    size_t shown = 0;
    for (const auto& n : names) {
        std::string one = shown_name(n);
        if (shown > 0 && joined.size() + 2 + one.size() > kShownBytes) break;
        joined += (shown > 0 ? ", " : "") + one;
        ++shown;
    }
    if (shown < names.size()) joined += " and " + grouped(names.size() - shown) + " more";
    return joined;
}

std::string Engine::unsendable(const CrawlRequest& r) const {
    auto fault = [&](const std::string& which, const std::string& name, const std::string& value) -> std::string {
        bool in_name = breaks_header_line(name);
        if (!in_name && !breaks_header_line(value)) return {};
        return which + " " + shown_name(name) + " holds a line break or NUL in its " + (in_name ? "name" : "value") +
               ", which a header line cannot carry";
    };
    auto named = [&](const std::string& name) {
        for (const auto& [k, v] : r.headers)
            if (lower(k) == lower(name)) return true;
        return false;
    };
    // The method goes out in the request line as it is: only a token may stand there.
    static constexpr std::string_view kTokenMarks = "!#$%&'*+-.^_`|~";
    if (r.method.empty() || !std::all_of(r.method.begin(), r.method.end(), [](unsigned char c) {
            return std::isalnum(c) || kTokenMarks.find(static_cast<char>(c)) != std::string_view::npos;
        }))
        return "the method " + shown_name(r.method) + " is not a token, which a request line cannot carry";
    for (const auto& [k, v] : r.headers)
        if (std::string why = fault("header", k, v); !why.empty()) return why;
    for (const auto& [k, v] : settings_.default_headers)
        if (std::string why = named(k) ? "" : fault("default header", k, v); !why.empty()) return why;
    return named("User-Agent") ? "" : fault("default header", "User-Agent", settings_.user_agent);
}

void Engine::start(Pending p, Slot& slot, const std::string& key) {
    ++slot.active;
    ++active_total_;
    ++stats_.requests;
    if (p.req.external) {
        CrawlEvent e;
        e.kind = CrawlEvent::Dispatch;
        e.id = p.req.id;
        e.url = p.req.url;
        emit(std::move(e));
        uint64_t id = p.req.id;
        external_[id] = External{key, Clock::now(), std::move(p)};
        return;
    }
    auto t = std::make_unique<Transfer>();
    t->pending = std::move(p);
    const CrawlRequest& r = t->pending.req;
    // Request headers: the request's own, then the defaults it does not name.
    auto named = [&](const std::string& name) {
        for (const auto& [k, v] : r.headers)
            if (lower(k) == lower(name)) return true;
        return false;
    };
    // A Cookie header (the request's, else the defaults') is not sent as a line of its own: its
    // pairs join the request's cookies, and the jar's, in the one Cookie line libcurl writes.
    // A line that would break the head is never sent (submit refuses requests that hold one; the
    // engine's own robots.txt fetches go without such a default).
    std::vector<std::string_view> cookie_headers;
    curl_slist* list = nullptr;
    for (const auto& [k, v] : r.headers) {
        if (breaks_header_line(k) || breaks_header_line(v)) continue;
        if (is_cookie_header(k)) cookie_headers.push_back(v);
        else list = curl_slist_append(list, (k + ": " + v).c_str());
    }
    for (const auto& [k, v] : settings_.default_headers) {
        if (named(k) || (t->pending.left_origin && is_credential(k))) continue;
        if (breaks_header_line(k) || breaks_header_line(v)) continue;
        if (is_cookie_header(k)) cookie_headers.push_back(v);
        else list = curl_slist_append(list, (k + ": " + v).c_str());
    }
    std::vector<std::string> replaced, names;
    t->cookies = cookie_line(r.cookies, r.url, cookie_headers, replaced, names);
    if (!replaced.empty()) {
        log::warning(kLogger, "The Cookie header of " + describe(r.method, r.url) + " names " + shown_names(replaced) +
                                  ", which the request's own cookies set: their values are sent instead");
    }
    if (!named("User-Agent") && !breaks_header_line(settings_.user_agent))
        list = curl_slist_append(list, ("User-Agent: " + settings_.user_agent).c_str());
    // A cookie of the jar named like one of the request's own would go first in the line, and the
    // server would read its value: the request goes with a copy of the jar that leaves such
    // cookies out (the jar keeps them), and what its response changes in the copy is written back
    // to the jar when it ends.
    if (settings_.cookies_enabled && !names.empty()) {
        if (!jar_) {
            utils::NoForkInside curl;
            jar_ = curl_easy_init();
            curl_easy_setopt(static_cast<CURL*>(jar_), CURLOPT_SHARE, static_cast<CURLSH*>(share_));
        }
        std::vector<std::string> lines = jar_lines(static_cast<CURL*>(jar_));
        auto renamed = [&](const std::string& line) {
            auto f = jar_fields(line);
            return f.size() == 7 && std::find(names.begin(), names.end(), f[5]) != names.end();
        };
        if (std::any_of(lines.begin(), lines.end(), renamed)) {
            t->own_jar = true;
            lines.erase(std::remove_if(lines.begin(), lines.end(), renamed), lines.end());
            t->jar_before = std::move(lines);
        }
    }
    CURL* h;
    if (t->own_jar) {
        utils::NoForkInside curl;
        h = curl_easy_init();  // never given a jar of its own back to the spare handles
    } else if (!spare_handles_.empty()) {
        h = static_cast<CURL*>(spare_handles_.back());
        spare_handles_.pop_back();
        curl_easy_reset(h);
    } else {
        utils::NoForkInside curl;  // libcurl's set-up lock
        h = curl_easy_init();
    }
    t->easy = h;
    t->key = key;
    t->max_size = settings_.max_size;
    t->budget = &budget_;
    t->seq = next_seq_++;
    if (transfers_.empty()) budget_.lead = t->seq;
    t->started = Clock::now();
    curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(h, CURLOPT_PRIVATE, t.get());
    if (!t->own_jar) curl_easy_setopt(h, CURLOPT_SHARE, static_cast<CURLSH*>(share_));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t->error);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    // The download timeout counts only the time the transfer may run, not the time it waits
    // paused for room in the budget: the loop enforces it (see expire), not libcurl's wall clock.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::min(settings_.dns_timeout, settings_.download_timeout) * 1000));
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings_.max_size));
    if (settings_.compression_enabled) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    if (t->own_jar) {
        for (const auto& line : t->jar_before) curl_easy_setopt(h, CURLOPT_COOKIELIST, line.c_str());
        t->jar_before = jar_lines(h);  // as libcurl holds them, to be told apart from what changes
    }
    if (settings_.cookies_enabled) curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, t.get());
    if (!t->cookies.empty()) {
        curl_easy_setopt(h, CURLOPT_COOKIE, t->cookies.c_str());
        if (settings_.cookies_enabled) {
            curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &on_debug);
            curl_easy_setopt(h, CURLOPT_DEBUGDATA, t.get());
            curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
        }
    }
    t->header_list = list;
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
    if (r.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (r.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
        if (r.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    curl_multi_add_handle(static_cast<CURLM*>(multi_), h);
    transfers_[h] = std::move(t);
}

void Engine::requeue_retry(Pending p, const std::string& reason) {
    ++p.retries;
    ++stats_.retries;
    log::debug(kLogger, "Retrying " + describe(p.req.method, p.req.url) + " (failed " + std::to_string(p.retries) +
                            " times): " + reason);
    p.req.priority = shifted(p.req.priority, -1);
    enqueue(std::move(p));
}

bool Engine::retryable_status(long status) const {
    return std::find(settings_.retry_http_codes.begin(), settings_.retry_http_codes.end(), status) !=
           settings_.retry_http_codes.end();
}

bool Engine::retry(Pending& p, const std::string& reason) {
    if (p.retries < settings_.retry_times) {
        requeue_retry(std::move(p), reason);
        return true;
    }
    log::error(kLogger, "Gave up retrying " + describe(p.req.method, p.req.url) + " (failed " +
                            std::to_string(p.retries + 1) + " times): " + reason);
    return false;
}

void Engine::adjust_throttle(const std::string& key, double latency, long status) {
    if (!settings_.autothrottle) return;
    auto it = slots_.find(key);
    if (it == slots_.end()) return;
    Slot& s = it->second;
    double target = latency / std::max(settings_.autothrottle_target, 1e-9);
    double nd = std::max(target, (s.delay + target) / 2.0);
    nd = std::min(std::max(settings_.download_delay, nd), settings_.autothrottle_max_delay);
    if (status != 200 && nd <= s.delay) return;
    s.delay = nd;
}

void Engine::finish(Transfer* t, int code) {
    Pending& p = t->pending;
    CrawlRequest& r = p.req;
    double latency = seconds_since(t->started);
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    auto slot = slots_.find(t->key);
    if (slot != slots_.end()) {
        --slot->second.active;
        place(slot->second, Clock::now());
    }
    --active_total_;
    if (!t->sent_head.empty() && !cookies_sent(t->sent_head, t->cookies))
        log::warning(kLogger, "The request's own cookies (cookies and Cookie header) of " + describe(r.method, r.url) +
                                  " were not sent: the cookie jar's cookies for the URL fill the Cookie line");

    std::string reason;
    if (code != CURLE_OK) {
        std::string what = t->error[0] ? t->error : curl_easy_strerror(static_cast<CURLcode>(code));
        std::string kind = "network";
        if (t->too_big || t->out_of_memory || code == CURLE_FILESIZE_EXCEEDED) {
            std::string msg =
                t->out_of_memory && !t->too_big
                    ? "Cancelling download of " + redact_url(r.url) + ": no memory left to hold its body (" +
                          std::to_string(t->body.size()) + " bytes held)"
                    : "Cancelling download of " + redact_url(r.url) + ": response size larger than download max size (" +
                          std::to_string(settings_.max_size) + ")";
            log::warning(kLogger, msg);
            if (p.robots_fetch) {
                release_robots(p.origin);
                return;
            }
            fail(r.id, r.url, "maxsize", msg);
            return;
        }
        if (code == CURLE_OPERATION_TIMEDOUT) kind = "timeout";
        else if (code == CURLE_COULDNT_RESOLVE_HOST) kind = "dns";
        else if (code == CURLE_COULDNT_CONNECT) kind = "connect";
        reason = what;
        bool may_retry = settings_.retry_enabled && !r.dont_retry && code != CURLE_UNSUPPORTED_PROTOCOL &&
                         code != CURLE_URL_MALFORMAT;
        if (may_retry) {
            if (p.retries < settings_.retry_times) adjust_throttle(t->key, latency, 0);
            if (retry(p, reason)) return;
        }
        if (p.robots_fetch) {  // robots.txt that cannot be had allows everything
            release_robots(p.origin);
            return;
        }
        fail(r.id, r.url, kind, what);
        return;
    }
    ++stats_.responses;
    ++stats_.status_counts[status];
    stats_.bytes += t->body.size();
    adjust_throttle(t->key, latency, status);

    // Redirects.
    if (settings_.redirect_enabled && !r.dont_redirect &&
        (status == 301 || status == 302 || status == 303 || status == 307 || status == 308)) {
        const std::string* location = nullptr;
        for (const auto& [k, v] : t->headers)
            if (lower(k) == "location") location = &v;
        if (location) {
            std::string target = safe_url(urljoin(r.url, *location));
            if (p.redirects >= settings_.redirect_max_times) {
                log::debug(kLogger, "Discarding " + describe(r.method, r.url) + ": max redirections reached");
                if (p.robots_fetch) release_robots(p.origin);
                else drop(r.id, r.url, "redirects", "max redirections reached");
                return;
            }
            ++stats_.redirects;
            log::debug(kLogger, "Redirecting (" + std::to_string(status) + ") to " + describe(r.method, target) +
                                    " from " + describe(r.method, r.url));
            Pending next = std::move(p);
            ++next.redirects;
            if ((status == 301 || status == 302 || status == 303) && next.req.method != "HEAD") {
                next.req.method = "GET";
                next.req.body.clear();
            }
            if (!(request_origin(target) == request_origin(next.req.url))) {
                // Leaving the origin: the credentials set for it do not follow (the cookie jar
                // sends the new host only its own cookies).
                auto& hs = next.req.headers;
                hs.erase(std::remove_if(hs.begin(), hs.end(), [](const auto& h) { return is_credential(h.first); }),
                         hs.end());
                next.req.cookies.clear();
                next.left_origin = true;
            }
            next.req.url = target;
            next.req.priority = shifted(next.req.priority, 2);
            if (next.robots_fetch) {
                auto s = urlsplit(target);
                if (!s || (s->scheme != "http" && s->scheme != "https")) {
                    release_robots(next.origin);
                    return;
                }
                enqueue(std::move(next));
                return;
            }
            admit(std::move(next), true);
            return;
        }
    }
    // Retries of answers that say "try again".
    if (retryable_status(status) && settings_.retry_enabled && !r.dont_retry) {
        if (retry(p, std::to_string(status) + " status")) return;
    }
    if (p.robots_fetch) {
        Robots& rb = robots_[p.origin];
        if (status >= 200 && status < 300) rb.rules = RobotsTxt::parse(t->body.join());
        release_robots(p.origin);
        return;
    }
    CrawlEvent e;
    e.kind = CrawlEvent::Response;
    e.id = r.id;
    e.url = r.url;
    e.status = status;
    e.headers = std::move(t->headers);
    e.body = std::move(t->body);
    e.latency = latency;
    emit(std::move(e));
}

void Engine::resume_paused() {
    if (budget_.paused == 0) return;
    std::vector<Transfer*> waiting;
    for (const auto& [h, t] : transfers_)
        if (t->paused) waiting.push_back(t.get());
    std::sort(waiting.begin(), waiting.end(), [](const Transfer* a, const Transfer* b) { return a->seq < b->seq; });
    for (Transfer* t : waiting) {
        if (t->seq != budget_.lead && budget_.in_memory >= budget_.total) continue;
        t->paused = false;
        t->waited += Clock::now() - t->paused_at;
        --budget_.paused;
        // libcurl hands over the piece it kept at once: the callback may pause the transfer again.
        curl_easy_pause(t->easy, CURLPAUSE_CONT);
    }
}

void Engine::retire(void* handle, int code) {
    CURL* h = static_cast<CURL*>(handle);
    auto it = transfers_.find(h);
    std::unique_ptr<Transfer> t = std::move(it->second);
    transfers_.erase(it);
    budget_.in_memory -= t->counted;
    if (t->paused) --budget_.paused;  // ended while it waited
    if (t->seq == budget_.lead) {
        budget_.lead = next_seq_;
        for (const auto& [other, ot] : transfers_) budget_.lead = std::min(budget_.lead, ot->seq);
    }
    if (t->own_jar) keep_jar_changes(static_cast<CURL*>(jar_), h, t->jar_before);
    finish(t.get(), code);
    curl_slist_free_all(t->header_list);
    if (!t->own_jar && spare_handles_.size() < 256) spare_handles_.push_back(h);
    else curl_easy_cleanup(h);
}

Clock::duration Engine::Transfer::ran(Clock::time_point now) const {
    return (paused ? paused_at : now) - started - waited;
}

void Engine::expire() {
    if (timeout_ == Clock::duration::zero()) return;
    auto now = Clock::now();
    std::vector<void*> over;
    for (const auto& [h, t] : transfers_)
        if (t->ran(now) >= timeout_) over.push_back(h);
    for (void* handle : over) {
        CURL* h = static_cast<CURL*>(handle);
        Transfer& t = *transfers_.at(handle);
        Clock::duration ran = t.ran(now);
        curl_off_t received = 0, expected = -1;
        curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &received);
        curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
        curl_multi_remove_handle(static_cast<CURLM*>(multi_), h);
        // Worded as libcurl words its own timeout.
        std::string what = "Operation timed out after " +
                           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(ran).count()) +
                           " milliseconds with " + std::to_string(received) +
                           (expected >= 0 ? " out of " + std::to_string(expected) : std::string()) + " bytes received";
        what.resize(std::min<size_t>(what.size(), CURL_ERROR_SIZE - 1));
        std::copy(what.begin(), what.end(), t.error);
        t.error[what.size()] = '\0';
        retire(handle, CURLE_OPERATION_TIMEDOUT);
    }
}

Clock::duration Engine::until_expiry() const {
    auto first = Clock::duration::max();
    if (timeout_ == Clock::duration::zero()) return first;
    auto now = Clock::now();
    for (const auto& [h, t] : transfers_)
        if (!t->paused) first = std::min(first, timeout_ - t->ran(now));
    return first;
}

std::vector<CrawlEvent> Engine::poll(int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    CURLM* m = static_cast<CURLM*>(multi_);
    while (true) {
        fill();
        if (!transfers_.empty()) {
            int running = 0;
            curl_multi_perform(m, &running);
            CURLMsg* msg;
            int left = 0;
            while ((msg = curl_multi_info_read(m, &left))) {
                if (msg->msg != CURLMSG_DONE) continue;
                CURL* h = msg->easy_handle;
                int code = msg->data.result;
                curl_multi_remove_handle(m, h);
                retire(h, code);
            }
            expire();
            resume_paused();
            fill();
        }
        if (!events_.empty()) break;
        auto now = Clock::now();
        if (now >= deadline) break;
        if (transfers_.empty() && (queued_ == 0 || held_)) break;  // nothing the loop could wait for
        long wait = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
        if (transfers_.empty()) {
            // Only delayed slots are left: sleep until the first may start.
            auto first = deadline;
            if (!ready_.empty()) first = now;
            if (!waiting_.empty()) first = std::min(first, waiting_.begin()->first);
            if (active_total_ >= static_cast<size_t>(settings_.concurrent_requests)) first = deadline;
            wait = std::max<long>(1, std::chrono::duration_cast<std::chrono::milliseconds>(first - now).count());
            wait = std::min<long>(wait, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1);
        } else if (auto first = until_expiry(); first != Clock::duration::max()) {
            // Wake for the first transfer that may reach its timeout (libcurl keeps no timer for it).
            wait = std::min<long>(wait, std::max<long>(1, std::chrono::ceil<std::chrono::milliseconds>(first).count()));
        }
        int fds = 0;
        curl_multi_poll(m, nullptr, 0, static_cast<int>(std::min<long>(wait, 1000)), &fds);
    }
    std::vector<CrawlEvent> out;
    out.swap(events_);
    return out;
}

bool Engine::external_done(uint64_t id, long status, double latency, const std::string& failure) {
    auto it = external_.find(id);
    if (it == external_.end()) return false;
    External done = std::move(it->second);
    external_.erase(it);
    auto slot = slots_.find(done.key);
    if (slot != slots_.end()) {
        --slot->second.active;
        place(slot->second, Clock::now());
    }
    --active_total_;
    ++stats_.responses;
    if (status) ++stats_.status_counts[status];
    adjust_throttle(done.key, latency > 0 ? latency : seconds_since(done.started), status);
    const CrawlRequest& r = done.pending.req;
    if (!settings_.retry_enabled || r.dont_retry) return false;
    if (status == 0) return !failure.empty() && retry(done.pending, failure);
    return retryable_status(status) && retry(done.pending, std::to_string(status) + " status");
}

bool Engine::idle() const { return queued_ == 0 && waiting_robots_ == 0 && active_total_ == 0 && events_.empty(); }

void Engine::close() {
    CURLM* m = static_cast<CURLM*>(multi_);
    for (auto& [h, t] : transfers_) {
        curl_multi_remove_handle(m, static_cast<CURL*>(h));
        curl_slist_free_all(t->header_list);
        curl_easy_cleanup(static_cast<CURL*>(h));
    }
    transfers_.clear();
    budget_.in_memory = 0;
    budget_.paused = 0;
    ready_.clear();
    waiting_.clear();
    slots_.clear();
    robots_.clear();
    external_.clear();
    payloads_.clear();
    store_.reset();  // its files have no name: closing them frees their space
    on_disk_ = 0;
    queued_ = waiting_robots_ = active_total_ = 0;
}

}  // namespace orvant::crawl
