// Letting the host's GIL go for C++ work, and taking it back, in a process that may be ending.
//
// Once the interpreter finalises, any thread but the finalising one that asks for the GIL is ended
// by the runtime (pthread_exit), which unwinds its C++ frames by force: a destructor or a catch-all
// on the way turns that into an abort, and a frame whose state other threads share (a walk of the
// page pool) goes from under them. So the core asks a gate first. An exit hook, run before the
// interpreter starts finalising (the host's atexit), closes the gate, lets the GIL go, runs the
// hooks given to on_host_exit (they stop work in flight), and waits until every thread already
// through the gate is done with the GIL. From then on every thread but the one that closed it is
// refused: a thread holding no GIL that wants it for a callback gets HostExiting (a plain C++
// exception, which ends the C++ work the usual way), and a thread coming back from C++ work to
// return to the host waits there for the process to end, as the runtime would end it anyway.
// When the interpreter is done and threads are still at C++ work, the process ends before the C++
// runtime and the libraries tear down the static state that work uses.
#pragma once

#include <Python.h>

#include <exception>

#include "python/convert.h"

namespace orvant::pybind {

// The process is ending: the GIL cannot be taken.
struct HostExiting : std::exception {
    const char* what() const noexcept override;
};

// Lets the GIL go for C++ work and takes it back at the end of the scope. The collector, when this
// thread's CollectorPause turned it off, runs meanwhile: other threads run while the GIL is let go.
class ReleasedGil {
public:
    ReleasedGil();
    ~ReleasedGil();
    ReleasedGil(const ReleasedGil&) = delete;
    ReleasedGil& operator=(const ReleasedGil&) = delete;

private:
    PyThreadState* saved_;
    CollectorPause* pause_;
    int through_;  // times this thread was through the gate (HeldGil, HostCalls) when it let go
};

// Holds the GIL for a callback on a thread that may not hold it (C++ work under ReleasedGil, or a
// thread of the core's own). Throws HostExiting when the process is ending.
class HeldGil {
public:
    HeldGil();
    ~HeldGil();
    HeldGil(const HeldGil&) = delete;
    HeldGil& operator=(const HeldGil&) = delete;

    // Holds the GIL when the process is not ending; tells whether it does instead of throwing.
    struct Try {};
    explicit HeldGil(Try);
    explicit operator bool() const { return held_; }

private:
    PyGILState_STATE state_{};
    bool held_ = false;
};

// For a binding that runs host code (imports, calls of host functions, the host's objects made and
// dropped) from its own C++ frames with the GIL held. The runtime may end a thread wherever such
// code lets the GIL go and asks for it again, unwinding the frames without the GIL: their host
// objects would be dropped by a thread that does not hold it. While one lives the exit waits for
// this thread (to return, or to let the GIL go for C++ work under ReleasedGil); once the process is
// ending it throws HostExiting, before the binding has made anything.
class HostCalls {
public:
    HostCalls();
    ~HostCalls();
    HostCalls(const HostCalls&) = delete;
    HostCalls& operator=(const HostCalls&) = delete;
};

// Runs `hook` when the process starts to end, before the gate waits (on the thread that closes the
// gate, the GIL let go): for stopping C++ work in flight on other threads.
void on_host_exit(void (*hook)());

}  // namespace orvant::pybind
