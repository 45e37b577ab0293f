#include "utils/fork_safety.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace orvant::utils {

namespace {

struct Hold {
    void (*lock)();
    void (*parent)();
    void (*child)();
};

constexpr size_t kMaxHolds = 32;

// Filled by static initializers (one thread, before any fork the core takes part in); read by the
// fork handlers.
std::array<Hold, kMaxHolds> holds{};
std::atomic<size_t> count{0};

// ---- NoForkInside: a counter per thread, all of them listed, and a flag the fork raises.

std::mutex threads_mutex;  // guards the list; held by the forking thread across the fork
std::vector<std::atomic<int>*>& threads() {
    static auto* list = new std::vector<std::atomic<int>*>();  // never destroyed: threads end late
    return *list;
}
std::atomic<bool> forking{false};

// This thread's count of NoForkInside alive, once it has one (listed while the thread lives).
thread_local std::atomic<int>* t_depth = nullptr;

struct ThreadDepth {
    std::atomic<int> depth{0};
    ThreadDepth() {
        std::lock_guard<std::mutex> lock(threads_mutex);
        threads().push_back(&depth);
        t_depth = &depth;
    }
    ~ThreadDepth() {
        std::lock_guard<std::mutex> lock(threads_mutex);
        auto& list = threads();
        list.erase(std::find(list.begin(), list.end(), &depth));
        t_depth = nullptr;
    }
};

std::atomic<int>& my_depth() {
    if (t_depth) return *t_depth;
    thread_local ThreadDepth mine;
    return mine.depth;
}

// Keeps new NoForkInside from starting and waits until none is alive (but the forking thread's
// own). Each side writes its own flag, then reads the other's (both sequentially consistent): a
// thread either sees the fork coming and steps back, or is seen inside and waited for.
void wait_until_no_call_inside() {
    threads_mutex.lock();
    forking.store(true, std::memory_order_seq_cst);
    for (std::atomic<int>* depth : threads()) {
        if (depth == t_depth) continue;
        while (depth->load(std::memory_order_seq_cst) != 0) std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
}

void let_calls_in() {
    forking.store(false, std::memory_order_seq_cst);
    threads_mutex.unlock();
}

// ---- the fork handlers

void before_fork() {
    wait_until_no_call_inside();  // first: a call inside may take the locks below
    const size_t n = count.load(std::memory_order_acquire);
    for (size_t i = 0; i < n; ++i) holds[i].lock();
}

void after_fork_in_parent() {
    for (size_t i = count.load(std::memory_order_acquire); i-- > 0;) holds[i].parent();
    let_calls_in();
}

void after_fork_in_child() {
    for (size_t i = count.load(std::memory_order_acquire); i-- > 0;) holds[i].child();
    let_calls_in();
}

std::mutex time_zone;

void lock_time_zone() { time_zone.lock(); }
void unlock_time_zone() { time_zone.unlock(); }

}  // namespace

bool hold_across_fork(void (*lock)(), void (*parent)(), void (*child)()) {
    static const int installed = pthread_atfork(&before_fork, &after_fork_in_parent, &after_fork_in_child);
    (void)installed;
    const size_t n = count.load(std::memory_order_relaxed);
    if (n >= kMaxHolds) std::abort();  // a fixed set of locks, known at build time
    holds[n] = Hold{lock, parent, child};
    count.store(n + 1, std::memory_order_release);
    return true;
}

std::mutex& time_zone_lock() { return time_zone; }

NoForkInside::NoForkInside() {
    std::atomic<int>& depth = my_depth();
    const int n = depth.load(std::memory_order_relaxed);
    if (n > 0) {
        depth.store(n + 1, std::memory_order_relaxed);
        return;
    }
    for (;;) {
        depth.store(1, std::memory_order_seq_cst);
        if (!forking.load(std::memory_order_seq_cst)) return;
        depth.store(0, std::memory_order_seq_cst);
        while (forking.load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

NoForkInside::~NoForkInside() {
    std::atomic<int>& depth = *t_depth;
    depth.store(depth.load(std::memory_order_relaxed) - 1, std::memory_order_seq_cst);
}

namespace {
const bool time_zone_held = hold_across_fork(&lock_time_zone, &unlock_time_zone, &unlock_time_zone);
}  // namespace

}  // namespace orvant::utils
