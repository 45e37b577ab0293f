// The host's interrupts: a failure that no layer of the core may wrap, log, swallow or turn into
// another error, but lets pass as it is. In the Python host these are the exceptions that are not
// an Exception (KeyboardInterrupt, SystemExit, GeneratorExit), raised by a caller's callback or
// by a signal while the core called back. The binding layer installs the test; without it (C++
// tests) no failure is one.
#pragma once

#include <exception>

namespace orvant {

using HostInterruptTest = bool (*)(const std::exception_ptr&);
void set_host_interrupt_test(HostInterruptTest test);
bool is_host_interrupt(const std::exception_ptr& failure);

// Inside a catch block: rethrows the failure being handled when it is a host interrupt.
void rethrow_if_host_interrupt();

}  // namespace orvant
