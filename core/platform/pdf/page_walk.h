// Reading the pages of PDF files on one process-wide pool of page threads.
//
// The pool has one thread per core the process may run on (bounded), made on first use and shared
// by every walk of every caller thread, so several loads at once share the cores instead of each
// starting threads of its own. Each pool thread has its own MuPDF context (the page model's
// per-thread context); a thread that takes part in a walk opens the file itself (a Document
// belongs to the thread that opened it) and keeps it, with its own reusable State, for every page
// of that walk it reads, until the walk hands out no more pages.
//
// The calling thread does no page work: it receives each page's result in page order as soon as
// that page and the ones before it are done, while the pool reads on. Pages are started at most a
// window ahead of the last one handed over, so the results waiting for an earlier slow page stay
// few. Walks take pages from the pool in turn.
//
// A page that cannot be read (PageError) is skipped with a warning naming it; when no page of a
// whole-file walk can be read the walk throws DamagedFile. Any other failure stops the walk and is
// rethrown on the calling thread, as is a failure of the receiver.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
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

// Threads of the process-wide pool (made on first use).
unsigned page_pool_threads();

// Pages read by walks since the process started (pages skipped included).
long long pages_walked();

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

    int count = 0;      // positions to read
    int next = 0;       // the next position to hand out
    int limit = 0;      // positions below it may start
    int max_slots = 1;  // pool threads that may take part
    int slots = 0;      // slots open on pool threads
    int running = 0;    // pages being read
    bool stopped = false;
    std::exception_ptr error;
    std::vector<unsigned char> ring;  // per position modulo the window: 0 pending, 1 done, 2 skipped
    std::condition_variable changed;  // the caller waits on it

    bool exhausted() const { return stopped || next >= count; }
    bool open() const { return !stopped && next < count && next < limit; }
};

// The pool's lock, for the caller side of a walk.
std::mutex& pool_mutex();
// Adds a walk (the lock not held) and wakes threads for it.
void pool_add(Walk& walk);
// Wakes `n` idle pool threads (all when n <= 0); the lock held.
void pool_wake(int n);
// Waits (the lock held) until no pool thread is inside the walk any more, then removes it.
void pool_finish(Walk& walk, std::unique_lock<std::mutex>& lock);
// Counts pages read.
void count_page();

}  // namespace detail

// Pages that may wait, done, for the one before them to be handed over.
inline constexpr int kPageWindow = 32;

// Reads pages of `path` on the pool: work(document, page_index, state) -> Result runs on a pool
// thread (State is default constructed once per thread taking part), and deliver(page_index,
// Result&&) runs on the calling thread, pages in order; skipped pages are not delivered. `pages`
// (ascending page indexes) limits the walk to those pages; without it every page is read and a
// file none of whose pages can be read is damaged. Returns the file's page count.
//
// caught_up() runs on the calling thread after a run of pages was delivered (at most a window of
// them), when the next page is not done yet (before waiting for it) and after the last: a receiver can hand over what it
// gathered in one go (the records of several pages crossing into the host at once).
template <class State, class Work, class Deliver, class CaughtUp>
int walk_pages_in_order(const std::string& path, Work&& work, Deliver&& deliver, const std::vector<int>* pages,
                        CaughtUp&& caught_up) {
    using Result = decltype(work(std::declval<const Document&>(), 0, std::declval<State&>()));
    int n = 0;
    {
        Document first(path);
        n = first.page_count();
    }
    std::vector<int> all;
    if (pages) {
        for (int p : *pages)
            if (p < 0 || p >= n) throw std::out_of_range("page " + std::to_string(p) + " out of range");
    }
    const int count = pages ? int(pages->size()) : n;
    if (count == 0) return n;
    auto page_at = [&](int pos) { return pages ? (*pages)[size_t(pos)] : pos; };

    SkippedPages skipped(path);
    std::vector<std::optional<Result>> results(size_t(std::min(count, kPageWindow)));
    const std::string what = "'" + path + "'";

    struct Slot : detail::WalkSlot {
        Slot(const std::string& path) : doc(path) {}
        Document doc;
        State state{};
    };
    struct Impl : detail::Walk {
        const std::string* path;
        const std::string* what;
        Work* work;
        SkippedPages* skipped;
        std::vector<std::optional<Result>>* results;
        decltype(page_at)* at;
        std::unique_ptr<detail::WalkSlot> open_slot() override {
            try {
                ReadingScope reading(*what);
                return std::make_unique<Slot>(*path);
            } catch (...) {
                std::rethrow_exception(with_reading_context(std::current_exception()));
            }
        }
        bool run(detail::WalkSlot& s, int pos) override {
            Slot& slot = static_cast<Slot&>(s);
            const int page = (*at)(pos);
            detail::count_page();
            try {
                ReadingScope reading(*what);
                reading.set_page(page + 1);
                (*results)[size_t(pos) % results->size()].emplace((*work)(slot.doc, page, slot.state));
                return true;
            } catch (const PageError& e) {
                skipped->add(e);
                return false;
            } catch (...) {
                std::rethrow_exception(with_reading_context(std::current_exception()));
            }
        }
    } walk;
    walk.path = &path;
    walk.what = &what;
    walk.work = &work;
    walk.skipped = &skipped;
    walk.results = &results;
    walk.at = &page_at;
    walk.count = count;
    walk.limit = int(results.size());
    walk.ring.assign(results.size(), 0);
    // A thread opens the file once for its share: a few pages each at least.
    walk.max_slots = int(std::clamp<unsigned>(unsigned(count + 3) / 4, 1u, page_pool_threads()));

    detail::pool_add(walk);
    std::exception_ptr delivery_error;
    {
        std::unique_lock<std::mutex> lock(detail::pool_mutex());
        int gathered = 0;  // pages delivered since caught_up() last ran
        auto catch_up = [&] {
            gathered = 0;
            lock.unlock();
            try {
                caught_up();
            } catch (...) {
                delivery_error = std::current_exception();
            }
            lock.lock();
        };
        for (int done = 0; done < count;) {
            const size_t r = size_t(done) % results.size();
            if (gathered && !walk.stopped && (walk.ring[r] == 0 || gathered >= kPageWindow)) {
                catch_up();
                if (delivery_error) {
                    walk.stopped = true;
                    break;
                }
            }
            walk.changed.wait(lock, [&] { return walk.stopped || walk.ring[r] != 0; });
            if (walk.stopped) break;
            const bool ok = walk.ring[r] == 1;
            lock.unlock();
            if (ok) {
                try {
                    deliver(page_at(done), std::move(*results[r]));
                } catch (...) {
                    delivery_error = std::current_exception();
                }
            }
            results[r].reset();
            lock.lock();
            walk.ring[r] = 0;
            if (delivery_error) {
                walk.stopped = true;
                break;
            }
            ++done;
            ++gathered;
            if (walk.limit < count) {
                ++walk.limit;
                detail::pool_wake(0);  // a thread of this walk may be waiting for the window
            }
        }
        if (gathered && !walk.stopped) {
            catch_up();
            if (delivery_error) walk.stopped = true;
        }
        detail::pool_finish(walk, lock);
    }
    if (walk.error) std::rethrow_exception(walk.error);
    if (delivery_error) std::rethrow_exception(delivery_error);
    if (!pages) skipped.check(n);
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
