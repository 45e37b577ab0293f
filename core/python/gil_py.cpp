#include "python/gil.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "python/module.h"

namespace py = pybind11;

namespace orvant::pybind {

namespace {

struct Gate {
    std::mutex m;
    std::condition_variable done;
    bool closed = false;
    std::thread::id closer;
    int inside = 0;  // threads let through that are not done with the GIL yet
    std::vector<void (*)()> hooks;
};

Gate& gate() {
    static Gate* g = new Gate();  // never destroyed: threads may ask it while the process ends
    return *g;
}

// Times this thread is through the gate (nested: a callback that lets the GIL go again).
thread_local int t_inside = 0;

// Lets this thread through to take the GIL (then leave() once done with it), unless the process
// is ending and this is not the thread ending it, nor one let through before (the gate waits for
// those).
bool enter() {
    Gate& g = gate();
    std::lock_guard<std::mutex> lock(g.m);
    if (g.closed && t_inside == 0 && std::this_thread::get_id() != g.closer) return false;
    ++g.inside;
    ++t_inside;
    return true;
}

void leave() {
    Gate& g = gate();
    std::lock_guard<std::mutex> lock(g.m);
    --t_inside;
    if (--g.inside == 0 && g.closed) g.done.notify_all();
}

// A thread that may not take the GIL back waits here for the process to end.
[[noreturn]] void wait_for_the_end() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// The host's atexit hook: runs before the interpreter finalises, with the GIL held.
void close_gate() {
    Gate& g = gate();
    std::vector<void (*)()> hooks;
    {
        std::lock_guard<std::mutex> lock(g.m);
        if (g.closed) return;
        g.closed = true;
        g.closer = std::this_thread::get_id();
        hooks = g.hooks;
    }
    Py_BEGIN_ALLOW_THREADS
    for (auto hook : hooks) hook();
    {
        std::unique_lock<std::mutex> lock(g.m);
        g.done.wait(lock, [&] { return g.inside == 0; });
    }
    Py_END_ALLOW_THREADS
}

}  // namespace

const char* HostExiting::what() const noexcept { return "the interpreter is exiting"; }

ReleasedGil::ReleasedGil() : saved_(nullptr), pause_(nullptr) {
    for (CollectorPause* p = CollectorPause::innermost; p; p = p->outer)
        if (p->was_enabled) pause_ = p;
    if (pause_) PyGC_Enable();
    saved_ = PyEval_SaveThread();
}

ReleasedGil::~ReleasedGil() {
    if (!enter()) wait_for_the_end();
    PyEval_RestoreThread(saved_);
    leave();
    // Off again for the pause, unless something else turned it off meanwhile (then it stays off).
    if (pause_) pause_->was_enabled = PyGC_Disable();
}

HeldGil::HeldGil() : HeldGil(Try{}) {
    if (!held_) throw HostExiting();
}

HeldGil::HeldGil(Try) {
    // Through the gate even when the GIL is held already: whether it is cannot be asked of an
    // interpreter that is finalising.
    if (!enter()) return;
    state_ = PyGILState_Ensure();
    held_ = true;
}

HeldGil::~HeldGil() {
    if (!held_) return;
    PyGILState_Release(state_);
    leave();
}

void on_host_exit(void (*hook)()) {
    Gate& g = gate();
    std::lock_guard<std::mutex> lock(g.m);
    g.hooks.push_back(hook);
}

}  // namespace orvant::pybind

ORVANT_BINDINGS(gil_gate, 0) {
    (void)m;
    py::module_::import("atexit").attr("register")(py::cpp_function(&orvant::pybind::close_gate));
}
