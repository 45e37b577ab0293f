/*
 * Holds the one installed interrupt test in an atomic, so it may be set on one thread and read on
 * any other.
 */
#include "utils/host_interrupt.h"

#include <atomic>

namespace orvant {

namespace {
std::atomic<HostInterruptTest> g_test{nullptr};
}  // namespace

void set_host_interrupt_test(HostInterruptTest test) { g_test.store(test); }

bool is_host_interrupt(const std::exception_ptr& failure) {
    const HostInterruptTest test = g_test.load();
    // A null failure, or no installed test, gives false.
    return failure && test && test(failure);
}

void rethrow_if_host_interrupt() {
    std::exception_ptr failure = std::current_exception();
    if (is_host_interrupt(failure)) std::rethrow_exception(failure);
}

}  // namespace orvant
