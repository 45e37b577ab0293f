// Reading the pages of PDF files on one process-wide pool of page threads.
//
// The pool has one thread per core the process may run on (bounded), made on first use and shared
// by every walk of every caller thread, so several loads at once share the cores instead of each
// starting threads of its own. Each pool thread has its own MuPDF context (the page model's
// per-thread context) while it has walks, and lets it go when it has none left, so an idle pool
// holds no MuPDF memory; a thread that takes part in a walk opens the file itself (a Document
// belongs to the thread that opened it) and keeps it, with its own reusable State, for every page
// of that walk it reads, until the walk hands out no more pages. Opening costs a thread the file's
// fonts again, so a walk takes threads by its size (walk_threads), and a thread stays with the
// walks it opened while they have pages for it.
//
// The calling thread takes part in its own walk with the file it opened to count the pages: when no
// page is ready to hand over it reads the next one itself, so a small file is read on the calling
// thread alone, with no other thread opening it again and no handing over between threads. It
// receives the pages' results in page order, a run of done pages at a time, while the pool reads
// on. Pages are started at most a window ahead of the last one handed over, so the results
// waiting for an earlier slow page stay few.
//
// A page that cannot be read (PageError) is skipped with a warning naming it; when no page of a
// whole-file walk can be read the walk throws DamagedFile. Kids of the page tree left out (see
// page_tree.h) are told in one warning per walk. Any other failure stops the walk and is
// rethrown on the calling thread, as is a failure of the receiver.
//
// A thread that the runtime ends inside a walk (pthread_exit, which unwinds its frames by force) is
// let go: that unwinding is never caught and kept, and it leaves the walk first (a calling thread
// waits for the pool's threads to be out of its walk; a pool thread closes its slots).
#pragma once

#include <cxxabi.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/logging/log.h"
#include "platform/pdf/page_model.h"
#include "utils/reading_context.h"

namespace orvant::pdf {

// The pages of one walk that could not be read: each is logged as it fails; none read at all
// makes the file damaged.
class SkippedPages {
public:
    explicit SkippedPages(const std::string& path) : path_(path) {}
    void add(const PageError& e) {
        log::warning("orvant.platform.pdf", "PDF '" + path_ + "': " + e.what() + "; the page is skipped");
        std::lock_guard<std::mutex> lock(m_);
        if (count_++ == 0) first_ = e.what();
    }
    // Throws DamagedFile when every one of `page_count` pages failed.
    void check(int page_count) const {
        std::lock_guard<std::mutex> lock(m_);
        if (page_count > 0 && count_ >= page_count)
            throw DamagedFile("Damaged PDF '" + path_ + "': no page can be read (" + first_ + ")");
    }

private:
    std::string path_;
    mutable std::mutex m_;
    int count_ = 0;
    std::string first_;
};

// What f() gives for page `page` (0-based), a number on the page too large or not a number for
// what it sizes (a rounding that does not fit, a conversion of NaN) failing only that page: as a
// PageError.
template <class F>
auto with_page_values(int page, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const std::overflow_error& e) {
        throw PageError("Cannot read page " + std::to_string(page + 1) + ": a number is out of range (" + e.what() + ")");
    } catch (const std::domain_error& e) {
        throw PageError("Cannot read page " + std::to_string(page + 1) + ": a number is out of range (" + e.what() + ")");
    }
}

namespace detail {
inline thread_local bool t_left_out_told = false;
}  // namespace detail

// While one lives on a thread, the walks the thread starts do not warn of the page tree's kids left
// out (page_tree.h): for a load that reads a file a second time after a walk that warned of them.
class LeftOutTold {
public:
    LeftOutTold() : was_(detail::t_left_out_told) { detail::t_left_out_told = true; }
    ~LeftOutTold() { detail::t_left_out_told = was_; }
    LeftOutTold(const LeftOutTold&) = delete;
    LeftOutTold& operator=(const LeftOutTold&) = delete;

private:
    bool was_;
};

// A walk stopped from outside: the process is ending (stop_walks).
struct WalkStopped : std::runtime_error {
    WalkStopped() : std::runtime_error("the page walk was stopped: the process is ending") {}
};

// Stops every walk in flight: no page is started any more, the pool's threads go idle once their
// pages are read, and each walk's caller gets WalkStopped. Waits a few seconds at most for the
// callers to be out of their walks. For a process that is ending.
void stop_walks();

// Threads of the process-wide pool (made on first use).
unsigned page_pool_threads();

// Threads a walk of `pages` pages may take at most, the calling thread included: one per
// kPagesPerThread pages, so each thread's start-up (opening the file, loading its fonts) stays a
// small share of its work, a small file is read on the calling thread alone, and several walks at
// once share the pool instead of each taking all of it.
unsigned walk_threads(int pages);

// Pages read by walks since the process started (pages skipped included).
long long pages_walked();

// Times the pool gave the memory its threads freed back to the system (see page_walk.cpp).
long long page_pool_trims();

// Whether the pool has no walk and each of its threads waits for one: none reads a page or lets
// go of what it kept of the last walk (its MuPDF context goes just after the walk ends).
bool page_pool_idle();

// Pages each pool thread of a walk is given at least.
inline constexpr int kPagesPerThread = 128;

// Pages that may wait, done, for the one before them to be handed over.
inline constexpr int kPageWindow = 32;

namespace detail {

// What a pool thread keeps for one walk (its Document and State).
struct WalkSlot {
    virtual ~WalkSlot() = default;
};

// One walk as the pool sees it. Fields below the virtuals are guarded by the pool's mutex.
class Walk {
public:
    virtual ~Walk() = default;
    // On a pool thread: opens this thread's slot, then reads position `pos` into the result ring.
    // Returns false for a skipped page. What they throw stops the walk.
    virtual std::unique_ptr<WalkSlot> open_slot() = 0;
    virtual bool run(WalkSlot& slot, int pos) = 0;
    // On the calling thread, the lock not held: hands over (and drops) the result of position
    // `pos`, read and not skipped; and what caught_up() of walk_pages_in_order does.
    virtual void deliver(int pos) = 0;
    virtual void caught_up() = 0;

    int count = 0;      // positions to read
    int next = 0;       // the next position to hand out
    int limit = 0;      // positions below it may start
    int max_slots = 1;  // pool threads that may take part
    std::unique_ptr<WalkSlot> own;  // the calling thread's slot
    int slots = 0;      // slots open on pool threads
    int running = 0;    // pages being read
    int await_from = 0, await_to = 0;  // the run of positions the caller waits for
    bool stopped = false;
    std::exception_ptr error;
    std::vector<unsigned char> ring;  // per position modulo the window: 0 pending, 1 done, 2 skipped
    std::condition_variable changed;  // the caller waits on it

    bool exhausted() const { return stopped || next >= count; }
    bool open() const { return !stopped && next < count && next < limit; }
};

// Runs `walk` on the pool, delivering on the calling thread in order; rethrows what stopped it.
void run_walk(Walk& walk);
// Counts pages read.
void count_page();

}  // namespace detail

// Reads pages of `path` on the pool: work(document, page_index, state) -> Result runs on a pool
// thread or the calling one (State is default constructed once per thread taking part), and deliver(page_index,
// Result&&) runs on the calling thread, pages in order; skipped pages are not delivered. `pages`
// (ascending page indexes) limits the walk to those pages; without it every page is read and a
// file none of whose pages can be read is damaged. Returns the file's page count (the pages its
// page tree leads to, see page_tree.h).
//
// caught_up() runs on the calling thread after a run of pages was delivered (at most a window of
// them), when the next page is not done yet (before waiting for it) and after the last: a
// receiver can hand over what it gathered in one go (the records of several pages crossing into
// the host at once).
template <class State, class Work, class Deliver, class CaughtUp>
int walk_pages_in_order(const std::string& path, Work&& work, Deliver&& deliver, const std::vector<int>* pages,
                        CaughtUp&& caught_up) {
    using Result = decltype(work(std::declval<const Document&>(), 0, std::declval<State&>()));
    Document first(path);
    const int n = first.page_count();
    const bool whole = pages == nullptr;
    if (pages) {
        for (int p : *pages)
            if (p < 0 || p >= n) throw PageOutOfRange("page " + std::to_string(p) + " out of range");
    }
    if (!first.pages_left_out().empty() && !detail::t_left_out_told)
        log::warning("orvant.platform.pdf", "PDF '" + path + "': " + first.pages_left_out());
    const int count = pages ? int(pages->size()) : n;
    if (count == 0) return n;

    struct Slot : detail::WalkSlot {
        explicit Slot(const std::string& path) : doc(path) {}
        explicit Slot(Document&& opened) : doc(std::move(opened)) {}
        Document doc;
        State state{};
    };
    struct Impl : detail::Walk {
        Impl(const std::string& path, Work& work, Deliver& deliver, CaughtUp& caught, const std::vector<int>* pages,
             int count)
            : path(path), what("'" + path + "'"), work(work), deliver_to(deliver), caught(caught), pages(pages),
              skipped(path), results(size_t(std::min(count, kPageWindow))) {}
        const std::string& path;
        const std::string what;
        Work& work;
        Deliver& deliver_to;
        CaughtUp& caught;
        const std::vector<int>* pages;
        SkippedPages skipped;
        std::vector<std::optional<Result>> results;

        int page_at(int pos) const { return pages ? (*pages)[size_t(pos)] : pos; }
        std::unique_ptr<detail::WalkSlot> open_slot() override {
            try {
                ReadingScope reading(what);
                return std::make_unique<Slot>(path);
            } catch (abi::__forced_unwind&) {
                throw;
            } catch (...) {
                std::rethrow_exception(with_reading_context(std::current_exception()));
            }
        }
        bool run(detail::WalkSlot& s, int pos) override {
            Slot& slot = static_cast<Slot&>(s);
            const int page = page_at(pos);
            detail::count_page();
            try {
                ReadingScope reading(what);
                reading.set_page(page + 1);
                results[size_t(pos) % results.size()].emplace(
                    with_page_values(page, [&] { return work(slot.doc, page, slot.state); }));
                return true;
            } catch (const PageError& e) {
                skipped.add(e);
                return false;
            } catch (abi::__forced_unwind&) {
                throw;
            } catch (...) {
                std::rethrow_exception(with_reading_context(std::current_exception()));
            }
        }
        void deliver(int pos) override {
            std::optional<Result>& r = results[size_t(pos) % results.size()];
            Result taken = std::move(*r);
            r.reset();
            deliver_to(page_at(pos), std::move(taken));
        }
        void caught_up() override { caught(); }
    } walk(path, work, deliver, caught_up, pages, count);
    walk.count = count;
    walk.limit = int(walk.results.size());
    walk.ring.assign(walk.results.size(), 0);
    walk.own = std::make_unique<Slot>(std::move(first));
    walk.max_slots = int(walk_threads(count)) - 1;
    detail::run_walk(walk);
    if (whole) walk.skipped.check(count);
    return n;
}

template <class State, class Work, class Deliver>
int walk_pages_in_order(const std::string& path, Work&& work, Deliver&& deliver,
                        const std::vector<int>* pages = nullptr) {
    return walk_pages_in_order<State>(path, std::forward<Work>(work), std::forward<Deliver>(deliver), pages, [] {});
}

// Calls work(document, page_index, state) once for every page of `path` on the pool, in no given
// order (State is default constructed once per thread taking part). Returns the page count.
template <class State, class Work>
int walk_pages(const std::string& path, Work&& work) {
    return walk_pages_in_order<State>(
        path,
        [&](const Document& doc, int i, State& state) {
            work(doc, i, state);
            return true;
        },
        [](int, bool) {});
}

}  // namespace orvant::pdf
