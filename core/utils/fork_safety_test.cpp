#include "utils/fork_safety.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "model/metadata_keys.h"

namespace orvant::utils {
namespace {

// The exit status of a forked child that runs `f` and exits 0, or is ended by its alarm after
// `bound_seconds` (a child stuck on a lock held at the fork).
template <class F>
int run_forked(F&& f, unsigned bound_seconds = 10) {
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(bound_seconds);
        f();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// A thread that is inside for a while when the fork is asked for: the fork waits for it.
TEST(ForkSafety, AForkWaitsForTheCallsInsideOtherThreads) {
    std::atomic<bool> entered{false}, left{false};
    std::thread t([&] {
        {
            NoForkInside inside;
            entered = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            left = true;
        }
    });
    while (!entered) std::this_thread::yield();
    const pid_t pid = fork();
    if (pid == 0) _exit(left ? 0 : 1);
    const bool left_at_fork = left;
    int status = 0;
    waitpid(pid, &status, 0);
    t.join();
    EXPECT_TRUE(left_at_fork);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The child, and this process after the fork, may go in again (nested too).
    EXPECT_EQ(run_forked([] {
                  NoForkInside a;
                  NoForkInside b;
              }),
              0);
    NoForkInside again;
}

// A lock held across forks is free in the child, whatever another thread was doing with it.
std::mutex held;
const bool registered = hold_across_fork([] { held.lock(); }, [] { held.unlock(); }, [] { held.unlock(); });

TEST(ForkSafety, ALockHeldAcrossForksIsFreeInTheChild) {
    ASSERT_TRUE(registered);
    std::atomic<bool> stop{false};
    std::thread t([&] {
        while (!stop) {
            std::lock_guard<std::mutex> lock(held);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    int stuck = 0;
    for (int i = 0; i < 30; ++i)
        if (run_forked([] { std::lock_guard<std::mutex> lock(held); }) != 0) ++stuck;
    stop = true;
    t.join();
    EXPECT_EQ(stuck, 0);
}

// A child forked while another thread adds metadata key names adds names of its own.
TEST(ForkSafety, AChildForkedWhileKeysAreInternedInternsKeys) {
    std::atomic<bool> stop{false};
    std::thread t([&] {
        for (int i = 0; !stop && i < 200000; ++i) keys::intern("fork test key " + std::to_string(i));
    });
    int stuck = 0;
    for (int i = 0; i < 100; ++i)
        if (run_forked([] { keys::intern("a key of the child"); }) != 0) ++stuck;
    stop = true;
    t.join();
    EXPECT_EQ(stuck, 0);
}

}  // namespace
}  // namespace orvant::utils
