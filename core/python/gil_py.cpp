#include "python/gil.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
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

// Threads at C++ work under ReleasedGil (not those waiting for the end).
std::atomic<int> working{0};

// Runs first of the C library's exit work (registered as the process starts to end): with threads
// still at C++ work, the process ends here, before the C++ runtime destroys static objects and the
// libraries tear down their globals (libxml2's parser state) that this work may be using.
void end_now_if_working(int status, void*) {
    if (working.load() == 0) return;
    std::fflush(nullptr);
    std::_Exit(status);
}

// Lets this thread through `times` times to take or hold the GIL (then leave() as often once done
// with it), unless the process is ending and this is not the thread ending it, nor one let through
// before (the gate waits for those).
bool enter(int times = 1) {
    Gate& g = gate();
    std::lock_guard<std::mutex> lock(g.m);
    if (g.closed && t_inside == 0 && std::this_thread::get_id() != g.closer) return false;
    g.inside += times;
    t_inside += times;
    return true;
}

void leave(int times = 1) {
    Gate& g = gate();
    std::lock_guard<std::mutex> lock(g.m);
    t_inside -= times;
    g.inside -= times;
    if (g.inside == 0 && g.closed) g.done.notify_all();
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
    on_exit(&end_now_if_working, nullptr);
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

ReleasedGil::ReleasedGil() : saved_(nullptr), pause_(nullptr), through_(t_inside) {
    for (CollectorPause* p = CollectorPause::innermost; p; p = p->outer)
        if (p->was_enabled) pause_ = p;
    if (pause_) PyGC_Enable();
    // The exit does not wait for C++ work: this thread is through the gate again when it comes back.
    if (through_) leave(through_);
    ++working;
    saved_ = PyEval_SaveThread();
}

ReleasedGil::~ReleasedGil() {
    --working;
    if (!enter(through_ + 1)) wait_for_the_end();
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

HostCalls::HostCalls() {
    if (!enter()) throw HostExiting();
}

HostCalls::~HostCalls() { leave(); }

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
