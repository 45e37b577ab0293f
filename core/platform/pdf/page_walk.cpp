#include "platform/pdf/page_walk.h"

#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <utility>

namespace orvant::pdf {

namespace {

// More threads than this gain nothing on one file's pages and cost a MuPDF context each.
constexpr unsigned kMaxThreads = 16;

unsigned usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return unsigned(n);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

std::atomic<long long> g_pages{0};

class Pool {
public:
    Pool() : size_(std::clamp(usable_cores(), 1u, kMaxThreads)), pid_(getpid()) {}

    unsigned size() const { return size_; }
    pid_t pid() const { return pid_; }
    std::mutex m;

    void add(detail::Walk& w) {
        std::lock_guard<std::mutex> lock(m);
        start_threads();
        walks_.push_back(&w);
        wake(std::min(w.max_slots, w.limit));
    }

    void wake(int n) {
        if (idle_ == 0) return;
        if (n <= 0 || n >= int(size_)) work_.notify_all();
        else
            for (int i = 0; i < n; ++i) work_.notify_one();
    }

    void finish(detail::Walk& w, std::unique_lock<std::mutex>& lock) {
        w.stopped = true;  // nothing more is handed out: the threads inside close their slots
        work_.notify_all();
        w.changed.wait(lock, [&] { return w.running == 0 && w.slots == 0; });
        walks_.erase(std::find(walks_.begin(), walks_.end(), &w));
    }

private:
    void start_threads() {
        if (!threads_.empty()) return;
        for (unsigned i = 0; i < size_; ++i) {
            threads_.emplace_back([this] { work(); });
            threads_.back().detach();
        }
    }

    // The next walk with a page to hand out, in turn after the last one served; a walk this
    // thread is not part of yet only while it wants more threads.
    detail::Walk* pick(const std::vector<std::pair<detail::Walk*, std::unique_ptr<detail::WalkSlot>>>& mine) {
        const size_t n = walks_.size();
        for (size_t k = 0; k < n; ++k) {
            detail::Walk* w = walks_[(turn_ + k) % n];
            if (!w->open()) continue;
            bool member = std::any_of(mine.begin(), mine.end(), [&](const auto& s) { return s.first == w; });
            if (!member && w->slots >= w->max_slots) continue;
            turn_ = (turn_ + k + 1) % n;
            return w;
        }
        return nullptr;
    }

    void work() {
        std::vector<std::pair<detail::Walk*, std::unique_ptr<detail::WalkSlot>>> mine;
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            // Slots of walks that hand out no more pages are closed here, on the thread that
            // opened them; the walk may end as soon as its last slot is closed.
            bool closed = false;
            for (size_t k = 0; k < mine.size();) {
                if (!mine[k].first->exhausted()) {
                    ++k;
                    continue;
                }
                detail::Walk* w = mine[k].first;
                std::unique_ptr<detail::WalkSlot> slot = std::move(mine[k].second);
                mine.erase(mine.begin() + long(k));
                lock.unlock();
                slot.reset();
                lock.lock();
                --w->slots;
                w->changed.notify_all();
                closed = true;
                // While the lock was let go, a walk checked earlier in this pass may have been
                // stopped (its wake-up missed, this thread not waiting): check them all again.
                k = 0;
            }
            if (closed && mine.empty()) {
                // Idle: what MuPDF keeps of the closed files goes too, and once no walk is left
                // the memory the page threads freed goes back to the system (else it stays held
                // by their allocator arenas while the caller goes on with the records).
                const bool last = walks_.empty() || std::none_of(walks_.begin(), walks_.end(), [](detail::Walk* x) {
                    return !x->exhausted();
                });
                lock.unlock();
                release_thread_caches();
                if (last) malloc_trim(0);
                lock.lock();
                continue;
            }
            detail::Walk* w = pick(mine);
            if (!w) {
                ++idle_;
                work_.wait(lock);
                --idle_;
                continue;
            }
            const int pos = w->next++;
            ++w->running;
            detail::WalkSlot* slot = nullptr;
            for (auto& s : mine)
                if (s.first == w) slot = s.second.get();
            const bool opening = slot == nullptr;
            if (opening) {
                ++w->slots;
                mine.emplace_back(w, nullptr);
            }
            std::unique_ptr<detail::WalkSlot>* own = opening ? &mine.back().second : nullptr;
            lock.unlock();
            std::exception_ptr error;
            bool ok = false;
            try {
                if (opening) {
                    *own = w->open_slot();
                    slot = own->get();
                }
                ok = w->run(*slot, pos);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            --w->running;
            if (error) {
                if (!w->error) w->error = error;
                w->stopped = true;
            } else {
                w->ring[size_t(pos) % w->ring.size()] = ok ? 1 : 2;
            }
            if (w->exhausted()) work_.notify_all();  // members asleep close their slots
            w->changed.notify_all();
        }
    }

    const unsigned size_;
    const pid_t pid_;
    std::condition_variable work_;
    std::vector<detail::Walk*> walks_;
    size_t turn_ = 0;
    int idle_ = 0;  // threads waiting for work
    std::vector<std::thread> threads_;
};

// The pool lives as long as the process (its threads are never joined: a thread still reading at
// exit must not hold the exit up). A child made by fork has none of its parent's threads: it gets
// a pool of its own (the parent's, whose lock a thread may have held at the fork, is left alone).
Pool& pool() {
    static std::atomic<Pool*> current{nullptr};
    static std::mutex making;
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

unsigned page_pool_threads() { return pool().size(); }

long long pages_walked() { return g_pages.load(); }

namespace detail {

std::mutex& pool_mutex() { return pool().m; }
void pool_add(Walk& walk) { pool().add(walk); }
void pool_wake(int n) { pool().wake(n); }
void pool_finish(Walk& walk, std::unique_lock<std::mutex>& lock) { pool().finish(walk, lock); }
void count_page() { g_pages.fetch_add(1, std::memory_order_relaxed); }

}  // namespace detail

}  // namespace orvant::pdf
