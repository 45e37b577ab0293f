/*
 * Exposes generate_cache_key to Python in platform.cache_store, converting both arguments to UTF-8
 * strings before hashing.
 */
#include "platform/cache_store/cache_key.h"
#include "python/convert.h"
#include "python/module.h"

namespace py = pybind11;

ORVANT_BINDINGS(cache_key, 20) {
    auto sub = orvant::pybind::submodule(m, "platform.cache_store");
    sub.def("generate_cache_key", [](py::handle source, py::handle prefix) {
        return orvant::cache_store::generate_cache_key(orvant::pybind::to_utf8(source), orvant::pybind::to_utf8(prefix));
    });
}
