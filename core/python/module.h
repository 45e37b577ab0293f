// How binding files join the extension module orvant._core.
//
// Each *_py.cpp file registers one binder with ORVANT_BINDINGS(name, order). The module's init
// runs every binder in ascending order (then by name), so a file that uses a class bound
// elsewhere asks for a larger order number. Orders in use:
//   0   value and record types (model)
//   10  shared utilities (host rules, JSON, renderer, file helpers, logging)
//   20  platform layers (PDF page model, OOXML, text splitter, HTTP, stores, ...)
//   30  components (loaders, parsers, chunkers, indexers)
// Binders put their names into submodules of _core (see submodule()).
#pragma once

#include <pybind11/pybind11.h>

namespace orvant::pybind {

using Binder = void (*)(pybind11::module_& m);

struct Registration {
    Registration(const char* name, int order, Binder binder);
};

// _core.<dotted> (created on first use, shared by every binder that asks for it).
pybind11::module_ submodule(pybind11::module_& root, const char* dotted);

}  // namespace orvant::pybind

#define ORVANT_BINDINGS(NAME, ORDER)                                                                  \
    static void orvant_bind_##NAME(pybind11::module_& m);                                            \
    static const ::orvant::pybind::Registration orvant_registration_##NAME(#NAME, ORDER,             \
                                                                          &orvant_bind_##NAME);      \
    static void orvant_bind_##NAME(pybind11::module_& m)
