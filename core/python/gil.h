// Letting the host's GIL go for C++ work, and taking it back, in a process that may be ending.
//
// Once the interpreter finalises, any thread but the finalising one that asks for the GIL is ended
// by the runtime (pthread_exit), which unwinds its C++ frames by force: a destructor or a catch-all
// on the way turns that into an abort, and a frame whose state other threads share (a walk of the
// page pool) goes from under them. So the core asks a gate first. Every function of the module
// goes through it (gate_module, run once the module is bound: no binding opts in or can be left
// out), as does a thread that takes the GIL back (ReleasedGil) or takes it for a callback
// (HeldGil). An exit hook, run before the interpreter starts finalising (the host's atexit),
// closes the gate, lets the GIL go, runs the hooks given to on_host_exit (they stop work in
// flight), and waits a few seconds at most until every thread already through the gate is done
// with the GIL. From then on every thread but the one that closed it is refused: a call into the
// module raises RuntimeError, a thread holding no GIL that wants it for a callback gets
// HostExiting (a plain C++ exception, which ends the C++ work the usual way), and a thread coming
// back from C++ work to return to the host waits there for the process to end, as the runtime
// would end it anyway. A thread still inside when the wait is over (a caller's callback that
// blocks) is not waited for: the process ends then, its output flushed. When the interpreter is
// done and threads are still at C++ work, the process ends before the C++ runtime and the
// libraries tear down the static state that work uses. A child of fork() starts with a gate of its
// own: the threads inside in its parent are not in it.
#pragma once

#include <Python.h>

#include <exception>

#include <pybind11/pybind11.h>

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
    int through_;  // times this thread was through the gate (a call, HeldGil) when it let go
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

// Puts every function reachable from `root` (its submodules, their classes, methods and
// properties) through the gate. Run once, when every binding is made.
void gate_module(pybind11::module_& root);

// Runs `hook` when the process starts to end, before the gate waits (on the thread that closes the
// gate, the GIL let go): for stopping C++ work in flight on other threads.
void on_host_exit(void (*hook)());

}  // namespace orvant::pybind
