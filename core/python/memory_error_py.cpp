// Allocation failures anywhere in the core reach Python as MemoryError saying what was being read.
#include <new>

#include "python/module.h"
#include "utils/reading_context.h"

namespace py = pybind11;

ORVANT_BINDINGS(memory_error, 0) {
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const std::bad_alloc& e) {
            PyErr_SetString(PyExc_MemoryError, orvant::out_of_memory_message(e).c_str());
        }
    });
}
