#include "utils/fork_safety.h"

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdlib>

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

void before_fork() {
    const size_t n = count.load(std::memory_order_acquire);
    for (size_t i = 0; i < n; ++i) holds[i].lock();
}

void after_fork_in_parent() {
    for (size_t i = count.load(std::memory_order_acquire); i-- > 0;) holds[i].parent();
}

void after_fork_in_child() {
    for (size_t i = count.load(std::memory_order_acquire); i-- > 0;) holds[i].child();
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

namespace {
const bool time_zone_held = hold_across_fork(&lock_time_zone, &unlock_time_zone, &unlock_time_zone);
}  // namespace

}  // namespace orvant::utils
