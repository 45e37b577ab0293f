#include "platform/pdf/page_walk.h"

#include <cxxabi.h>
#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "utils/fork_safety.h"

namespace orvant::pdf {

namespace {

// More threads than this gain nothing on one file's pages and cost a MuPDF context each.
constexpr unsigned kMaxThreads = 16;

// The caller is woken for a run of this many done pages (fewer at the end of a walk), and a
// thread waiting for the window once this many pages may start: one wake-up per run, not per page.
constexpr int kRun = 8;

// Memory the page threads free stays in their allocator arenas, out of reach of the caller's
// thread, until it is given back (malloc_trim). Giving it back costs the next pages faulting it in
// again, so the pool does it when it goes idle and the process grew by this much since it last
// did: once per large file or per several small ones, not after every walk.
constexpr long kTrimGrowth = 32L << 20;

unsigned usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return unsigned(n);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

// Resident size of the process in bytes (0 when unknown).
long resident_bytes() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    long pages = 0, resident = 0;
    const int got = std::fscanf(f, "%ld %ld", &pages, &resident);
    std::fclose(f);
    return got == 2 ? resident * sysconf(_SC_PAGESIZE) : 0;
}

// How long stop_walks waits for the walks' callers to be out.
constexpr std::chrono::milliseconds kStopWait{5000};

std::atomic<long long> g_pages{0};
std::atomic<long long> g_trims{0};

using detail::Walk;

class Pool {
public:
    Pool() : size_(std::clamp(usable_cores(), 1u, kMaxThreads)), pid_(getpid()), trimmed_at_(resident_bytes()) {}

    unsigned size() const { return size_; }
    pid_t pid() const { return pid_; }

    // The calling side of a walk: adds it, reads pages itself while none is ready to hand over,
    // hands over its pages in order, and waits until no pool thread is inside it any more.
    void run(Walk& w) {
        // The process's size at rest: growth past it is what the page threads may give back.
        const long at_start = resident_bytes();
        std::unique_lock<std::mutex> lock(m_);
        trimmed_at_ = std::min(trimmed_at_, at_start);
        if (w.max_slots > 0) start_threads();
        walks_.push_back(&w);
        invite(w);
        std::exception_ptr delivery_error;
        const int window = int(w.ring.size());
        int done = 0;
        int gathered = 0;  // pages delivered since caught_up() last ran
        std::vector<unsigned char> states;
        auto catch_up = [&] {
            gathered = 0;
            lock.unlock();
            try {
                w.caught_up();
            } catch (abi::__forced_unwind&) {
                lock.lock();
                leave(w, lock);
                throw;
            } catch (...) {
                delivery_error = std::current_exception();
            }
            lock.lock();
        };
        while (done < w.count && !w.stopped) {
            // The run of done pages from `done` on (a window of them at most between catch-ups).
            int n = 0;
            while (done + n < w.count && n < window - gathered && w.ring[size_t(done + n) % size_t(window)] != 0) ++n;
            if (n == 0) {
                if (w.open() && gathered < kRun) {
                    // Nothing to hand over yet: read the next page here.
                    const int pos = w.next++;
                    ++w.running;
                    lock.unlock();
                    std::exception_ptr error;
                    bool ok = false;
                    try {
                        ok = w.run(*w.own, pos);
                    } catch (abi::__forced_unwind&) {
                        lock.lock();
                        --w.running;
                        leave(w, lock);
                        throw;
                    } catch (...) {
                        error = std::current_exception();
                    }
                    lock.lock();
                    --w.running;
                    finish_page(w, pos, ok, error);
                    continue;
                }
                if (gathered) {
                    catch_up();
                    if (delivery_error) break;
                    continue;  // pages may have been done meanwhile
                }
                if (w.limit > w.next) invite(w);  // a thread may be waiting for the window
                w.await_from = done;
                w.await_to = std::min(w.count, done + kRun);
                w.changed.wait(lock, [&] { return w.stopped || run_done(w); });
                w.await_from = w.await_to = 0;
                continue;
            }
            states.assign(size_t(n), 0);
            for (int k = 0; k < n; ++k) states[size_t(k)] = w.ring[size_t(done + k) % size_t(window)];
            lock.unlock();
            int handed = 0;
            for (; handed < n; ++handed) {
                if (states[size_t(handed)] != 1) continue;
                try {
                    w.deliver(done + handed);
                } catch (abi::__forced_unwind&) {
                    lock.lock();
                    leave(w, lock);
                    throw;
                } catch (...) {
                    delivery_error = std::current_exception();
                    break;
                }
            }
            lock.lock();
            if (delivery_error) break;
            for (int k = 0; k < n; ++k) w.ring[size_t(done + k) % size_t(window)] = 0;
            done += n;
            gathered += n;
            if (w.limit < w.count) {
                w.limit = std::min(w.count, w.limit + n);
                if (w.limit - w.next >= kRun || w.limit == w.count) invite(w);
            }
            if (gathered >= window) {
                catch_up();
                if (delivery_error) break;
            }
        }
        if (gathered && !w.stopped && !delivery_error) catch_up();
        leave(w, lock);
        const bool trim = trim_due();
        lock.unlock();
        // The calling thread's own file closes here, and what its MuPDF context kept of it goes.
        w.own.reset();
        release_thread_caches();
        if (trim) give_back();
        if (w.error) std::rethrow_exception(w.error);
        if (delivery_error) std::rethrow_exception(delivery_error);
    }

    // Stops every walk: the callers get WalkStopped once the pool's threads are out. Waits, up to
    // `wait`, until every caller is out of its walk (no pool thread reads a page for one then).
    void stop_all(std::chrono::milliseconds wait) {
        std::unique_lock<std::mutex> lock(m_);
        for (Walk* w : walks_) {
            if (w->stopped) continue;
            w->stopped = true;
            if (!w->error) w->error = std::make_exception_ptr(WalkStopped());
            wake_members(*w);
            w->changed.notify_all();
        }
        walks_left_.wait_for(lock, wait, [&] { return walks_.empty(); });
    }

    // No walk, and every thread waits for one (a thread just started does not yet).
    bool idle() {
        std::lock_guard<std::mutex> lock(m_);
        return walks_.empty() && std::all_of(workers_.begin(), workers_.end(), [](const auto& t) { return t->idle; });
    }

private:
    struct Worker {
        std::condition_variable cv;
        bool woken = false;
        bool idle = false;
        std::vector<std::pair<Walk*, std::unique_ptr<detail::WalkSlot>>> mine;  // walks it opened

        bool member(const Walk* w) const {
            return std::any_of(mine.begin(), mine.end(), [&](const auto& s) { return s.first == w; });
        }
    };

    // The calling thread's way out of its walk `w`: nothing more is handed out, the threads
    // inside close their slots, and the walk is no more the pool's. The lock held.
    void leave(Walk& w, std::unique_lock<std::mutex>& lock) {
        w.stopped = true;
        wake_members(w);
        w.changed.wait(lock, [&] { return w.running == 0 && w.slots == 0; });
        walks_.erase(std::find(walks_.begin(), walks_.end(), &w));
        walks_left_.notify_all();
    }

    // Records how reading position `pos` ended and wakes who waits for it. The lock held.
    void finish_page(Walk& w, int pos, bool ok, const std::exception_ptr& error) {
        if (error) {
            if (!w.error) w.error = error;
            w.stopped = true;
        } else {
            w.ring[size_t(pos) % w.ring.size()] = ok ? 1 : 2;
        }
        if (w.exhausted()) wake_members(w);
        if (w.stopped || (pos >= w.await_from && pos < w.await_to && run_done(w))) w.changed.notify_all();
    }

    // Gives the memory freed by this process's threads back to the system. The lock not held.
    void give_back() {
        malloc_trim(0);
        g_trims.fetch_add(1, std::memory_order_relaxed);
        const long now = resident_bytes();
        std::lock_guard<std::mutex> lock(m_);
        trimmed_at_ = now;
    }

    static bool run_done(const Walk& w) {
        for (int p = w.await_from; p < w.await_to; ++p)
            if (w.ring[size_t(p) % w.ring.size()] == 0) return false;
        return true;
    }

    void start_threads() {
        if (!workers_.empty()) return;
        for (unsigned i = 0; i < size_; ++i) {
            workers_.push_back(std::make_unique<Worker>());
            std::thread([this, me = workers_.back().get()] { work(*me); }).detach();
        }
    }

    void wake(Worker& t) {
        t.idle = false;
        t.woken = true;
        t.cv.notify_one();
    }

    // Wakes the idle threads `w` has work for: its own members, then, while it may take more
    // threads, others. The lock held.
    void invite(Walk& w) {
        if (!w.open()) return;
        int joining = w.max_slots - w.slots;
        for (auto& t : workers_) {
            if (!t->idle) continue;
            if (t->member(&w)) {
                wake(*t);
            } else if (joining > 0) {
                --joining;
                wake(*t);
            }
        }
    }

    // Wakes the idle members of `w`, which hands out no more pages, to close their slots.
    void wake_members(Walk& w) {
        for (auto& t : workers_)
            if (t->idle && t->member(&w)) wake(*t);
    }

    // The walk a thread reads its next page of: one it is part of already, else, in turn after the
    // last one joined, one that may take another thread (first those with fewer threads than
    // their share of the pool).
    Walk* pick(const Worker& me) {
        for (const auto& s : me.mine)
            if (s.first->open()) return s.first;
        const size_t n = walks_.size();
        int wanting = 0;
        for (Walk* w : walks_)
            if (w->open() && w->slots < w->max_slots) ++wanting;
        if (wanting == 0) return nullptr;
        const int share = std::max(1, int(size_) / wanting);
        for (int pass = 0; pass < 2; ++pass)
            for (size_t k = 0; k < n; ++k) {
                Walk* w = walks_[(turn_ + k) % n];
                if (!w->open() || w->slots >= w->max_slots) continue;
                if (pass == 0 && w->slots >= share) continue;
                turn_ = (turn_ + k + 1) % n;
                return w;
            }
        return nullptr;
    }

    // Whether the memory freed by page threads should go back to the system now: no walk has
    // pages left to hand out or a page still being read (whose memory, freed later, a trim now
    // would miss until the process grew again), and the process grew enough since the last time.
    // The lock held.
    bool trim_due() {
        for (Walk* w : walks_)
            if (!w->exhausted() || w->running > 0) return false;
        const long now = resident_bytes();
        if (now - trimmed_at_ < kTrimGrowth) return false;
        trimmed_at_ = now;  // claimed: no other thread trims for the same growth
        return true;
    }

    void work(Worker& me) {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            // Slots of walks that hand out no more pages are closed here, on the thread that
            // opened them; the walk may end as soon as its last slot is closed.
            bool closed = false;
            for (size_t k = 0; k < me.mine.size();) {
                if (!me.mine[k].first->exhausted()) {
                    ++k;
                    continue;
                }
                Walk* w = me.mine[k].first;
                std::unique_ptr<detail::WalkSlot> slot = std::move(me.mine[k].second);
                me.mine.erase(me.mine.begin() + long(k));
                const bool idle = me.mine.empty();
                const bool trim = idle && trim_due();
                lock.unlock();
                slot.reset();
                if (trim) {
                    // Before the slot counts as closed, so the walk ends with the memory given
                    // back; this thread's MuPDF context and all it keeps go first.
                    drop_thread_context();
                    give_back();
                }
                lock.lock();
                --w->slots;
                w->changed.notify_all();
                if (idle && !trim) {
                    // With no walk left, this thread's MuPDF context goes, off the walk's time: its
                    // store's table and the fonts it loaded are memory an idle pool would hold
                    // for nothing (making a new one for the next walk costs less than a page).
                    lock.unlock();
                    drop_thread_context();
                    lock.lock();
                }
                closed = true;
                // While the lock was let go, a walk checked earlier in this pass may have been
                // stopped (its wake-up missed, this thread not waiting): check them all again.
                k = 0;
            }
            if (closed) continue;
            Walk* w = pick(me);
            if (!w) {
                me.idle = true;
                me.woken = false;
                me.cv.wait(lock, [&] { return me.woken; });
                continue;
            }
            const int pos = w->next++;
            ++w->running;
            detail::WalkSlot* slot = nullptr;
            for (auto& s : me.mine)
                if (s.first == w) slot = s.second.get();
            const bool opening = slot == nullptr;
            if (opening) {
                ++w->slots;
                me.mine.emplace_back(w, nullptr);
            }
            std::unique_ptr<detail::WalkSlot>* own = opening ? &me.mine.back().second : nullptr;
            lock.unlock();
            std::exception_ptr error;
            bool ok = false;
            try {
                if (opening) {
                    *own = w->open_slot();
                    slot = own->get();
                }
                ok = w->run(*slot, pos);
            } catch (abi::__forced_unwind&) {
                // This thread is being ended: it stops the walk and leaves every walk it is in,
                // so no caller waits for it.
                lock.lock();
                --w->running;
                w->stopped = true;
                if (!w->error) w->error = std::make_exception_ptr(WalkStopped());
                for (auto& [walk, kept] : me.mine) {
                    kept.reset();
                    --walk->slots;
                    walk->changed.notify_all();
                }
                me.mine.clear();
                throw;
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            --w->running;
            finish_page(*w, pos, ok, error);
        }
    }

    const unsigned size_;
    const pid_t pid_;
    std::mutex m_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<Walk*> walks_;
    std::condition_variable walks_left_;  // a walk left the pool
    size_t turn_ = 0;
    long trimmed_at_;  // resident size after the last trim, or less at the start of a walk since
};

// The pool lives as long as the process (its threads are never joined: a thread still reading at
// exit must not hold the exit up). A child made by fork has none of its parent's threads: it gets
// a pool of its own (the parent's, whose lock a thread may have held at the fork, is left alone);
// the lock that makes one is held across forks.
std::atomic<Pool*> current{nullptr};
std::mutex making;
void hold_making() { making.lock(); }
void let_go_making() { making.unlock(); }
const bool making_held_across_fork = utils::hold_across_fork(&hold_making, &let_go_making, &let_go_making);

Pool& pool() {
    Pool* p = current.load(std::memory_order_acquire);
    if (p && p->pid() == getpid()) return *p;
    std::lock_guard<std::mutex> lock(making);
    p = current.load(std::memory_order_acquire);
    if (!p || p->pid() != getpid()) {
        p = new Pool();
        current.store(p, std::memory_order_release);
    }
    return *p;
}

}  // namespace

void stop_walks() {
    Pool* p = current.load(std::memory_order_acquire);
    if (p && p->pid() == getpid()) p->stop_all(kStopWait);
}

unsigned page_pool_threads() { return pool().size(); }

unsigned walk_threads(int pages) {
    const int wanted = (std::max(pages, 1) + kPagesPerThread - 1) / kPagesPerThread;
    return std::clamp(unsigned(wanted), 1u, page_pool_threads());
}

long long pages_walked() { return g_pages.load(); }

long long page_pool_trims() { return g_trims.load(); }

bool page_pool_idle() { return pool().idle(); }

namespace detail {

void run_walk(Walk& walk) { pool().run(walk); }
void count_page() { g_pages.fetch_add(1, std::memory_order_relaxed); }

}  // namespace detail

}  // namespace orvant::pdf
