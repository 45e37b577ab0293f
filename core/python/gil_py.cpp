#include "python/gil.h"

#include <cxxabi.h>
#include <csignal>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unordered_set>
#include <vector>

#include "python/module.h"

namespace py = pybind11;

namespace orvant::pybind {

namespace {

// How long the exit, its hooks run, waits for the threads inside the gate.
constexpr std::chrono::seconds kExitWait{3};

// The gate. Its state is a few atomics (a forked child resets them, whatever another thread was
// doing in the parent); the exit polls the count, so no lock is shared with the threads.
std::atomic<bool> closed{false};
std::atomic<std::thread::id> closer{};
std::atomic<int> inside{0};   // times threads are let through and not done with the GIL yet
std::atomic<int> working{0};  // threads at C++ work under ReleasedGil or in the caller's code (run_host_code)

// Times this thread is through the gate (nested: a callback that calls into the module again), and
// whether it is at C++ work.
thread_local int t_inside = 0;
thread_local int t_working = 0;

// Filled while the module is made (the GIL held, one thread); read by the exit.
std::vector<void (*)()>& hooks() {
    static auto* h = new std::vector<void (*)()>();  // never destroyed: read while the process ends
    return *h;
}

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
// before (the exit waits for those). Counted first, then checked: the exit, which closes first and
// then reads the count, either sees this thread or is seen by it.
bool enter(int times = 1) {
    inside.fetch_add(times);
    if (closed.load() && t_inside == 0 && std::this_thread::get_id() != closer.load()) {
        inside.fetch_sub(times);
        return false;
    }
    t_inside += times;
    return true;
}

void leave(int times = 1) {
    t_inside -= times;
    inside.fetch_sub(times);
}

// A thread that may not take the GIL back waits here for the process to end.
[[noreturn]] void wait_for_the_end() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// A forked child has only the thread that forked: the others' passes through the gate, and their
// C++ work, stayed in the parent.
void fresh_gate_in_child() {
    closed.store(false);
    closer.store(std::thread::id());
    inside.store(t_inside);
    working.store(t_working);
}

// Ends the process while threads are still inside the gate, the host's own output written first,
// with the status the interpreter would give as far as it is known before it finalises: the end of
// an interrupt for a KeyboardInterrupt that ended the main program, 1 for any other uncaught
// exception (the host printed it and kept it as sys.last_value), else 0 (the status of a
// sys.exit() is gone by then). The GIL held.
[[noreturn]] void end_now() {
    PyObject* last = PySys_GetObject("last_value");  // borrowed; no error set when absent
    const bool failed = last && last != Py_None;
    const bool interrupted = failed && PyErr_GivenExceptionMatches(last, PyExc_KeyboardInterrupt);
    for (const char* name : {"stdout", "stderr"}) {
        PyObject* stream = PySys_GetObject(name);
        if (!stream || stream == Py_None) continue;
        PyObject* r = PyObject_CallMethod(stream, "flush", nullptr);
        if (r) Py_DECREF(r);
        else PyErr_Clear();
    }
    std::fflush(nullptr);
    if (interrupted) {
        // As the interpreter ends after an interrupt: by the signal itself, so that the parent
        // sees it (the status below only if the signal did not end the process).
        sigset_t sigint;
        sigemptyset(&sigint);
        sigaddset(&sigint, SIGINT);
        std::signal(SIGINT, SIG_DFL);
        pthread_sigmask(SIG_UNBLOCK, &sigint, nullptr);
        std::raise(SIGINT);
        std::_Exit(128 + SIGINT);
    }
    std::_Exit(failed ? 1 : 0);
}

// The full name of the root module, for telling its submodules from modules it merely refers to.
std::string& root_name() {
    static auto* name = new std::string();  // never destroyed: read while the process ends
    return *name;
}

void gate_made_classes();

// The host's atexit hook, registered as the module is made: runs with the GIL held, before the
// exit hooks registered earlier. Closes the gate and stops work in flight.
void close_gate() {
    if (closed.load()) return;
    gate_made_classes();
    closer.store(std::this_thread::get_id());
    closed.store(true);
    on_exit(&end_now_if_working, nullptr);
    Py_BEGIN_ALLOW_THREADS
    for (auto hook : hooks()) hook();
    Py_END_ALLOW_THREADS
}

// Runs when the host lets its exit hooks go, once every one of them has run (the hook's argument is
// freed then, before the interpreter finalises), on the exiting thread with the GIL held: waits
// for the threads inside the gate, and ends the process at once when some are still inside.
void after_exit_hooks(PyObject*) {
    if (!closed.load() || closer.load() != std::this_thread::get_id()) return;  // the hooks were dropped, not run
    try {
        gate_made_classes();
    } catch (const std::exception&) {
        PyErr_Clear();  // the classes made since the gate closed stay as they are
    }
    bool all_out;
    Py_BEGIN_ALLOW_THREADS
    const auto until = std::chrono::steady_clock::now() + kExitWait;
    while (!(all_out = inside.load() == 0) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Py_END_ALLOW_THREADS
    if (!all_out) end_now();
}

// The caller's code, run so that a thread the runtime ends in it stops here (run_host_code).
PyObject* run_stopping_here(PyObject* (*run)(void*), void* data) {
    try {
        return run(data);
    } catch (abi::__forced_unwind&) {
        // The interpreter finalises and ends this thread, which was taking the GIL back in the
        // caller's code: the frames below hold host objects and state other threads share, and
        // must not unwind. Never rethrown: the thread waits here for the process to end.
        wait_for_the_end();
    }
}

// ---- every function of the module through the gate ----------------------------------------

// The binding library's own entry to every function it makes, and the gate's entry in its place.
struct Dispatch : py::cpp_function {
    static PyCFunction binding_library() {
        return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&Dispatch::dispatcher));
    }
    static PyObject* through_the_gate(PyObject* self, PyObject* args, PyObject* kwargs) {
        if (!enter()) {
            PyErr_SetString(PyExc_RuntimeError, "the interpreter is exiting");
            return nullptr;
        }
        struct Out {
            ~Out() { leave(); }
        } out;
        return dispatcher(self, args, kwargs);
    }
    static PyCFunction gated() {
        return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&Dispatch::through_the_gate));
    }
};

class Gating {
public:
    Gating() : prefix_(root_name() + ".") {}

    void walk(PyObject* o) {
        if (!o || !seen_.insert(o).second) return;
        if (PyCFunction_Check(o)) {
            PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(o)->m_ml;
            if (def->ml_meth == Dispatch::binding_library()) def->ml_meth = Dispatch::gated();
        } else if (PyInstanceMethod_Check(o)) {
            walk(PyInstanceMethod_GET_FUNCTION(o));
        } else if (PyMethod_Check(o)) {
            walk(PyMethod_GET_FUNCTION(o));
        } else if (PyObject_TypeCheck(o, &PyStaticMethod_Type) || PyObject_TypeCheck(o, &PyClassMethod_Type)) {
            walk_attr(o, "__func__");
        } else if (PyObject_TypeCheck(o, &PyProperty_Type)) {
            for (const char* a : {"fget", "fset", "fdel"}) walk_attr(o, a);
        } else if (PyModule_Check(o)) {
            const char* name = PyModule_GetName(o);
            if (!name) throw py::error_already_set();
            // Only the module's own submodules: a module it merely refers to is not ours to change.
            if (name == root_name() || std::string(name).rfind(prefix_, 0) == 0) walk_items(PyModule_GetDict(o));
        } else if (PyType_Check(o)) {
            walk_items(reinterpret_cast<PyTypeObject*>(o)->tp_dict);
        } else if (PyDict_Check(o)) {
            walk_items(o);
        } else if (PyList_Check(o) || PyTuple_Check(o)) {
            py::list items = py::reinterpret_steal<py::list>(PySequence_List(o));
            if (!items) throw py::error_already_set();
            for (py::handle item : items) walk(item.ptr());
        }
    }

private:
    void walk_attr(PyObject* o, const char* name) {
        py::object v = py::reinterpret_steal<py::object>(PyObject_GetAttrString(o, name));
        if (!v) throw py::error_already_set();
        keep_.push_back(v);
        walk(v.ptr());
    }

    void walk_items(PyObject* dict) {
        if (!dict) return;
        py::list values = py::reinterpret_steal<py::list>(PyDict_Values(dict));
        if (!values) throw py::error_already_set();
        for (py::handle v : values) {
            keep_.push_back(py::reinterpret_borrow<py::object>(v));
            walk(v.ptr());
        }
    }

    std::string prefix_;
    std::unordered_set<PyObject*> seen_;
    std::vector<py::object> keep_;  // what was seen stays alive while the walk goes on
};

// The classes the binding library made after the module (an iterator's class is made on the first
// call that makes one), and those of the module again: every class it made (not the host's
// subclasses of them, which it notes too). The GIL held.
void gate_made_classes() {
    std::vector<py::object> classes;
    for (const auto& [type, infos] : py::detail::get_internals().registered_types_py)
        if (infos.size() == 1 && infos.front()->type == type)
            classes.push_back(py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(type)));
    Gating gating;
    for (const auto& c : classes) gating.walk(c.ptr());
}

}  // namespace

const char* HostExiting::what() const noexcept { return "the interpreter is exiting"; }

ReleasedGil::ReleasedGil() : saved_(nullptr), pause_(nullptr), through_(t_inside) {
    for (CollectorPause* p = CollectorPause::innermost; p; p = p->outer)
        if (p->was_enabled) pause_ = p;
    if (pause_) PyGC_Enable();
    // The exit does not wait for C++ work: this thread is through the gate again when it comes back.
    if (through_) leave(through_);
    ++t_working;
    ++working;
    saved_ = PyEval_SaveThread();
}

ReleasedGil::~ReleasedGil() {
    --working;
    --t_working;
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

PyObject* run_host_code(PyObject* (*run)(void*), void* data) {
    // Out of the gate while the caller's code runs, as for C++ work.
    const int through = t_inside;
    if (through) leave(through);
    ++t_working;
    ++working;
    PyObject* r = run_stopping_here(run, data);
    if (through && !enter(through)) {
        // The exit closed the gate meanwhile (the interpreter is not finalising: this thread holds
        // the GIL). It goes no further, its C++ work below left as it is.
        PyEval_SaveThread();
        wait_for_the_end();
    }
    --working;
    --t_working;
    return r;
}

void on_host_exit(void (*hook)()) { hooks().push_back(hook); }

void gate_module(py::module_& root) {
    const char* name = PyModule_GetName(root.ptr());
    if (!name) throw py::error_already_set();
    root_name() = name;
    Gating gating;
    gating.walk(root.ptr());
    // The exit hook goes through the gate too. Its argument lives until the host lets its exit
    // hooks go, every one of them run.
    static char tag;
    py::object after = py::reinterpret_steal<py::object>(PyCapsule_New(&tag, "orvant exit gate", &after_exit_hooks));
    if (!after) throw py::error_already_set();
    py::cpp_function hook([](py::handle) { close_gate(); }, py::name("close_exit_gate"));
    gating.walk(hook.ptr());
    py::module_::import("atexit").attr("register")(hook, after);
}

}  // namespace orvant::pybind

ORVANT_BINDINGS(gil_gate, 0) {
    (void)m;
    static const bool once = pthread_atfork(nullptr, nullptr, &orvant::pybind::fresh_gate_in_child) == 0;
    (void)once;
}
