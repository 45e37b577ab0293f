// Letting the host's GIL go for C++ work, and taking it back, in a process that may be ending.
//
// Once the interpreter finalises, any thread but the finalising one that asks for the GIL is ended
// by the runtime (pthread_exit), which unwinds its C++ frames by force: a destructor or a catch-all
// on the way turns that into an abort, and a frame whose state other threads share (a walk of the
// page pool) goes from under them. So the core asks a gate first. Every function of the module
// goes through it (gate_module, run once the module is bound, and again as the exit starts for the
// classes the binding library made since, such as iterators: no binding opts in or can be left
// out), as does a thread that takes the GIL back (ReleasedGil) or takes it for a callback
// (HeldGil). The caller's own code that the core runs (an enricher, a splitter, a logging handler:
// host_code) is outside the gate, as C++ work is: the exit does not wait for it, and a thread that
// the runtime ends in it, the interpreter finalising, stops there before any C++ frame of the core
// unwinds and waits for the process to end.
//
// The exit hook (the host's atexit, registered as the module is made) closes the gate, lets the GIL
// go and runs the hooks given to on_host_exit (they stop work in flight). From then on every thread
// but the one that closed it is refused: a call into the module raises RuntimeError, a thread
// holding no GIL that wants it for a callback gets HostExiting (a plain C++ exception, which ends
// the C++ work the usual way), and a thread coming back from C++ work or from the caller's code to
// return to the host waits there for the process to end, as the runtime would end it anyway. Once
// every exit hook has run, those registered before the core was imported included, the exit waits
// a few seconds at most until every thread still through the gate is done with the GIL; then the
// interpreter finalises and ends with the status the program asked for. A thread still inside past
// that wait (the caller's code that a binding runs while it reads its arguments, when it blocks)
// cannot be let into a finalising interpreter: the process ends then, its output flushed, with the
// status known before the interpreter finalises. When the interpreter is done and threads are still
// at C++ work or in the caller's code, the process ends with its status before the C++ runtime and
// the libraries tear down the static state that work uses. A child of fork() starts with a gate of
// its own: the threads inside in its parent are not in it.
#pragma once

#include <Python.h>

#include <exception>
#include <type_traits>
#include <utility>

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

// Runs the caller's own code from the core: `run(data)` calls the host's C API (a callback of the
// caller's, a method of an object of the caller's) and returns its new reference, or null with the
// host's error set. The GIL held. While it runs this thread is outside the gate (the exit does not
// wait for it); when the interpreter finalises meanwhile and the runtime ends this thread as it
// takes the GIL back, the thread stops here, no C++ frame below unwound, and waits for the process
// to end. Coming back once the exit has closed the gate, it waits there too.
PyObject* run_host_code(PyObject* (*run)(void*), void* data);

// The same for a function object that makes no C++ object with a destructor, only calls the C API
// (pybind11's objects would be freed without the GIL if they unwound).
template <class F>
PyObject* run_host_code(F&& f) {
    using Fn = std::remove_reference_t<F>;
    return run_host_code([](void* d) -> PyObject* { return (*static_cast<Fn*>(d))(); }, &f);
}

// The same, its result as an object; throws error_already_set.
template <class F>
pybind11::object host_code(F&& f) {
    PyObject* r = run_host_code(std::forward<F>(f));
    if (!r) throw pybind11::error_already_set();
    return pybind11::reinterpret_steal<pybind11::object>(r);
}

// Calls the caller's `fn` with `args` (positional) through host_code.
template <class... Args>
pybind11::object call_host(pybind11::handle fn, Args&&... args) {
    pybind11::tuple a = pybind11::make_tuple(std::forward<Args>(args)...);
    return host_code([&] { return PyObject_Call(fn.ptr(), a.ptr(), nullptr); });
}

// Puts every function reachable from `root` (its submodules, their classes, methods and
// properties) through the gate, and registers the exit hook. Run once, when every binding is made
// (the exit puts the classes the binding library made since through the gate too).
void gate_module(pybind11::module_& root);

// Runs `hook` when the process starts to end, before the gate waits (on the thread that closes the
// gate, the GIL let go): for stopping C++ work in flight on other threads.
void on_host_exit(void (*hook)());

}  // namespace orvant::pybind
