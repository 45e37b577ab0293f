// The crawl's download engine: one libcurl multi handle and one event loop, a scheduler with a
// global and a per-host concurrency limit, per-host delays (fixed or adaptive), the duplicate
// filter by request fingerprint, offsite and depth filtering, robots.txt, redirects and retries.
// It downloads; the caller (the Python crawler) hands requests in and takes finished events out.
#pragma once

#include "platform/crawl/fingerprint_set.h"
#include "platform/crawl/robots.h"
#include "platform/crawl/spill_store.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace orvant::crawl {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A response body as it arrives: pieces that grow geometrically up to a cap, so a body never
// needs a block twice its size while it grows, nor a copy to grow.
class Body {
public:
    void append(const char* data, size_t len);
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const std::vector<std::string>& pieces() const { return pieces_; }
    // The pieces, handed over one at a time (each freed once `take` has copied it).
    void drain(const std::function<void(std::string_view)>& take);
    std::string join() const;
    void clear() {
        pieces_.clear();
        size_ = 0;
    }

private:
    std::vector<std::string> pieces_;
    size_t size_ = 0;
};

struct EngineSettings {
    int concurrent_requests = 16;
    int concurrent_per_domain = 8;
    double download_timeout = 180;
    double dns_timeout = 60;
    double download_delay = 0;
    bool randomize_delay = true;
    int retry_times = 2;
    bool retry_enabled = true;
    std::vector<long> retry_http_codes{500, 502, 503, 504, 522, 524, 408, 429};
    bool redirect_enabled = true;
    int redirect_max_times = 20;
    bool robots_obey = false;
    std::string user_agent = "orvant-crawl";
    std::string robots_user_agent;  // empty: the user agent
    bool cookies_enabled = true;
    bool compression_enabled = true;
    uint64_t max_size = 1024ull * 1024 * 1024;
    // The budget of body bytes all downloads in progress hold together (decoded bytes, counted as
    // they arrive). Reaching it makes transfers wait (paused, or not started) until bodies finish;
    // it cancels none. The oldest transfer in flight always proceeds, so a body larger than the
    // budget still completes and the budget never deadlocks. 0: no budget.
    uint64_t max_size_total = 1024ull * 1024 * 1024;
    std::vector<std::string> allowed_domains;  // empty: no offsite filtering
    int depth_limit = 0;                       // 0: none
    bool autothrottle = false;
    double autothrottle_start_delay = 5;
    double autothrottle_max_delay = 60;
    double autothrottle_target = 1;
    Headers default_headers;
    // Where the queue's requests past the memory hold and the duplicate filter's fingerprints past
    // its memory wait, in files without a name; empty: in memory, however many.
    std::string spill_folder;
    // The caller named the folder (and made it when it was missing): found missing as a file is
    // opened there, it is made again (another crawl that made it removes it as it closes, and it
    // looks empty to that crawl while this one still uses it: the files have no name).
    bool remake_spill_folder = false;
    // The most bytes of disk the requests waiting there take (0: no bound); past it the caller's new requests
    // are refused (Admission::Full).
    uint64_t spill_budget = 0;
};

// A cookie the request itself carries: sent with it to the URLs its domain and path match (all
// when they are empty), never after a redirect that leaves the request's origin.
struct RequestCookie {
    std::string name, value, domain, path;
};

struct CrawlRequest {
    uint64_t id = 0;
    std::string url;
    std::string method = "GET";
    std::string body;
    Headers headers;
    std::vector<RequestCookie> cookies;
    bool dont_filter = false;
    bool dont_redirect = false;
    bool dont_retry = false;
    bool dont_obey_robots = false;
    bool external = false;  // downloaded by a handler of the caller: the engine only schedules it
    int64_t priority = 0;
    int depth = 0;
};

// Full: the request would wait on disk and the disk queue holds its budget; Failed: it would wait
// on disk and the disk queue can no longer write (Engine::spill_failure says why). Neither leaves
// the request's fingerprint behind.
enum class Admission : int { Queued = 0, Duplicate = 1, Offsite = 2, TooDeep = 3, Refused = 4, Full = 5, Failed = 6 };

// A name or value of a request (a header's name, a cookie's, a method) as a refusal or a log line
// shows it: quoted and escaped as the host's repr shows a str (no line break or control character
// of it gets out raw, a byte that is not UTF-8 shows as \xNN), and, past its first 100 characters,
// cut there, its full length given after ("'aaaa'… (1,048,576 characters)").
std::string shown_name(std::string_view name);
// Names as one log line lists them: each as shown_name shows it, in order, joined by ", ", as many
// as fit in a fixed bound of about a thousand bytes (the first whatever its length), then how many
// more there are ("'a', 'b' and 1,998 more").
std::string shown_names(const std::vector<std::string>& names);

// Every name the engine gives the cause of a failed or dropped request (CrawlEvent::error_kind).
inline constexpr std::string_view kFailureKinds[] = {"timeout", "dns",       "connect", "network",   "maxsize", "scheme",
                                                     "robots",  "redirects", "offsite", "duplicate", "disk"};

struct CrawlEvent {
    enum Kind : int { Response = 0, Failure = 1, Dispatch = 2, Dropped = 3 };
    Kind kind = Response;
    uint64_t id = 0;
    std::string url;  // final URL
    long status = 0;
    Headers headers;
    Body body;
    std::string error_kind;  // one of kFailureKinds; empty for an event that is no failure
    std::string message;
    double latency = 0;
    // The caller's own record of a request that waited on disk (what `spill_hook` gave for it),
    // handed back with the request's first event since; empty for a request the caller holds.
    std::string payload;
};

struct EngineStats {
    uint64_t requests = 0, responses = 0, retries = 0, redirects = 0, duplicates = 0, offsite = 0,
             robots_forbidden = 0, failures = 0, bytes = 0, spilled = 0, spill_lost = 0;
    std::map<long, uint64_t> status_counts;
};

class Engine {
public:
    explicit Engine(EngineSettings settings);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    Admission submit(CrawlRequest request);
    // Why `request` cannot be sent as given, for the caller to refuse it ("" when it can): a name or
    // value of one of its headers, or of a default header it does not name, holds CR, LF or NUL,
    // which would end the header line early.
    std::string unsendable(const CrawlRequest& request) const;
    // The filters a submitted request first meets (scheme, depth, offsite, duplicate), without
    // queueing it: Queued when it passed them, its fingerprint then counting as seen.
    // With `remember` false, a request that passed leaves no fingerprint behind (one the caller
    // will not queue).
    Admission filter(const CrawlRequest& request, bool remember = true);
    // Runs the loop for at most `timeout_ms` (returns earlier once events are ready).
    std::vector<CrawlEvent> poll(int timeout_ms);
    // A request handed out with a Dispatch event has finished, with a response of `status` or
    // (status 0) failing with `failure`, the reason to retry it (empty: a failure not worth
    // retrying). Frees its slot. The retry rules are those of the engine's own downloads: true
    // when the request was queued again, and another Dispatch event of the same id follows.
    bool external_done(uint64_t id, long status, double latency, const std::string& failure = "");
    // Nothing queued, waiting for robots.txt or in flight.
    bool idle() const;
    size_t queued() const { return queued_; }
    // While held, nothing queued starts (downloads in progress go on): the caller's back pressure.
    void hold(bool held) { held_ = held; }
    bool held() const { return held_; }
    // While spilling (the caller's memory hold is full), requests that are queued wait on disk; a
    // line of a host and priority that has requests on disk queues behind them whatever this says,
    // so the order is the one the queue gives in memory.
    void spill(bool on) { spilling_ = on; }
    bool spilling() const { return spilling_; }
    // Asked for the caller's record of a request (by id) it hands over to the disk queue: the
    // caller no longer holds the request, and gets the record back with its next event. Nothing:
    // the caller keeps it, and so it waits in memory.
    std::function<std::optional<std::string>(uint64_t)> spill_hook;
    // Requests waiting on disk, and why the disk queue writes no more ("" while it does).
    size_t on_disk() const { return on_disk_; }
    const std::string& spill_failure() const;
    size_t in_flight() const { return active_total_; }
    // Body bytes the downloads in progress hold.
    uint64_t bodies_in_memory() const { return budget_.in_memory; }
    // Downloads in progress that wait for room in the budget of body bytes.
    size_t paused() const { return budget_.paused; }
    // Aborts everything in flight and drops the queue.
    void close();
    const EngineStats& stats() const { return stats_; }
    // The folders made again for the files there, in the order made (kept after close): the
    // caller removes them once empty, as it does those it made.
    const std::vector<MadeFolder>& remade_folders() const { return remade_; }
    // The ids of the requests whose records were lost on disk since the last call (each lost
    // block is also reported as one failure event of kind "disk"); the caller lets go of what it
    // kept for them.
    std::vector<uint64_t> take_lost_ids() { return std::exchange(lost_ids_, {}); }

    struct Transfer;  // one download in flight (public for libcurl's callbacks)
    // The body bytes in memory against their budget, shared by the transfers' callbacks.
    struct Budget {
        uint64_t total = 0;
        uint64_t in_memory = 0;
        uint64_t lead = 0;  // the sequence number of the oldest transfer in flight: it never waits
        size_t paused = 0;
    };

    // Fingerprint of a request for the duplicate filter (20 bytes).
    static std::string fingerprint(const std::string& method, const std::string& url, const std::string& body);

private:
    struct Pending {
        CrawlRequest req;
        int retries = 0;
        int redirects = 0;
        bool robots_fetch = false;
        bool left_origin = false;  // redirected away from the origin: credentials dropped for good
        std::string origin;        // for robots fetches
    };
    // The requests of one host and priority, first in, first out, whatever part waits where: runs
    // of requests in memory and runs of records in the line of the disk queue, in the order given.
    struct Fifo {
        struct Item {
            Pending pending;
            uint64_t on_disk = 0;  // more than 0: a run of that many records of the line, not a request
        };
        std::deque<Item> items;
        uint64_t on_disk = 0;  // all runs on disk together
        // The request ids of the records on disk, in the line's order, from disk_head on (a vector
        // allocates nothing for the many lines that never wait on disk)
        std::vector<uint64_t> disk_ids;
        size_t disk_head = 0;
        SpillStore::Line line = 0;
        bool has_line = false;
        bool empty() const { return items.empty(); }
    };
    struct Slot;
    // A host's place among those that may start a request now: higher priority first, then fewer
    // downloads in progress, then the one whose last start is the oldest.
    struct ReadyKey {
        int64_t priority = 0;
        int active = 0;
        uint64_t turn = 0;
        Slot* slot = nullptr;
        bool operator<(const ReadyKey& o) const {
            if (priority != o.priority) return priority > o.priority;
            if (active != o.active) return active < o.active;
            if (turn != o.turn) return turn < o.turn;
            return slot < o.slot;
        }
    };
    struct Slot {
        std::map<int64_t, Fifo, std::greater<int64_t>> queue;
        int active = 0;
        double delay = 0;
        std::chrono::steady_clock::time_point next_start{};
        size_t size = 0;
        const std::string* key = nullptr;  // its key in slots_
        uint64_t turn = 0;                 // when it last started a request (or was made)
        enum Place { Idle, Ready, Waiting } place = Idle;
        ReadyKey ready;  // its key in ready_, while Ready
    };
    struct Robots {
        enum State { Fetching, Ready } state = Fetching;
        RobotsTxt rules;
        std::vector<Pending> waiting;
    };
    Admission admit(Pending p, bool from_redirect);
    // Notes that the duplicate filter's files failed: the crawl takes no new request from then on.
    void note_filter_failure(const std::exception& e);
    // The filters; `fp` gets the fingerprint of a request that passed them and is still to be
    // remembered (empty when it was, or when it has none).
    Admission check(const CrawlRequest& r, bool from_redirect, bool remember, std::string* fp = nullptr);
    // Queues `p` in its host's line; false only when `refusable` and it would wait on disk but the
    // disk queue cannot take it (the request is then not queued, and `refusal` says why).
    bool enqueue(Pending p, bool refusable = false, Admission* refusal = nullptr);
    // Writes `p` (its fields in `record`) to its line on disk; false when it cannot, and it then
    // waits in memory.
    bool spill_to_disk(Fifo& f, Pending& p, std::string& record);
    // Takes the first request of a line of `s` (from disk when none is left in memory); nothing
    // when the records on disk could not be read back (reported as a failure event).
    std::optional<Pending> take_first(Slot& s, Fifo& f);
    void forget_if_empty(Slot& s, int64_t prio);
    // Puts the host where it now belongs: among those ready to start a request, those waiting for
    // their delay to pass (by the time it does), or neither (nothing queued, or its downloads at
    // the host's limit).
    void place(Slot& s, std::chrono::steady_clock::time_point now);
    // A request as a record of the disk queue (the caller's record follows it) and back.
    static void encode_pending(const Pending& p, std::string& out);
    static bool decode_pending(std::string_view record, Pending& p, std::string& payload);
    void emit(CrawlEvent e);
    SpillStore& store();
    void release_robots(const std::string& origin);
    void fill();
    void start(Pending p, Slot& slot, const std::string& key);
    void finish(Transfer* t, int curl_code);
    // Lets paused transfers go on, oldest first, while the budget has room (the lead always).
    void resume_paused();
    // Takes a transfer that left the multi handle out of the engine, frees its part of the budget
    // and finishes it with libcurl's result `code`.
    void retire(void* handle, int code);
    // Fails as timed out the transfers that have run for the download timeout (the time they
    // spent paused left out).
    void expire();
    // The time until the first transfer that runs may reach its timeout (max: none may).
    std::chrono::steady_clock::duration until_expiry() const;
    void requeue_retry(Pending p, const std::string& reason);
    // Queues `p` again when it may be retried once more (true); else logs that retrying gave up.
    bool retry(Pending& p, const std::string& reason);
    bool retryable_status(long status) const;
    void adjust_throttle(const std::string& key, double latency, long status);
    void fail(uint64_t id, const std::string& url, const std::string& kind, const std::string& message);
    void drop(uint64_t id, const std::string& url, const std::string& kind, const std::string& message);
    std::string slot_key(const std::string& url) const;
    double slot_delay(Slot& s);

    EngineSettings settings_;
    void* multi_ = nullptr;
    void* share_ = nullptr;
    void* jar_ = nullptr;  // a handle on the shared cookie jar, to read and write it between transfers
    std::vector<void*> spare_handles_;
    std::unordered_map<std::string, Slot> slots_;
    std::set<ReadyKey> ready_;
    std::set<std::pair<std::chrono::steady_clock::time_point, Slot*>> waiting_;
    uint64_t turns_ = 0;
    std::unordered_map<std::string, Robots> robots_;
    std::vector<MadeFolder> remade_;  // before the two that note what they make in it
    FingerprintSet seen_;
    struct External {
        std::string key;
        std::chrono::steady_clock::time_point started;
        Pending pending;
    };
    std::unordered_map<uint64_t, External> external_;
    std::unordered_map<void*, std::unique_ptr<Transfer>> transfers_;
    std::unique_ptr<SpillStore> store_;
    // The caller's records of the requests back from disk, until an event hands each over.
    std::unordered_map<uint64_t, std::string> payloads_;
    size_t on_disk_ = 0;
    std::vector<uint64_t> lost_ids_;
    bool spilling_ = false;
    bool spill_full_ = false;  // a request found the disk queue at its budget
    std::string filter_failure_;  // why the duplicate filter could not keep its fingerprints
    std::vector<CrawlEvent> events_;
    size_t queued_ = 0;
    size_t waiting_robots_ = 0;
    size_t active_total_ = 0;
    Budget budget_;
    std::chrono::steady_clock::duration timeout_{};  // a transfer's download timeout; zero: none
    uint64_t next_seq_ = 0;
    bool held_ = false;
    EngineStats stats_;
    std::mt19937 rng_{12345};
};

}  // namespace orvant::crawl
