// The removal rules of a Python filter object (RemovedComponents or a subclass), for the bindings
// of the HTML loaders: None gives no rules; an object whose three getters are RemovedComponents'
// own (not overridden by a subclass, nor replaced on its class or on the object) gives the
// built-in rules without calling back into Python; any other object is asked through its three
// getters on every test (their errors propagate as Python errors).
#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "loader/html/utils/removed_components.h"

namespace orvant::loader::html::pybind {

std::unique_ptr<RemovalRules> removal_rules(pybind11::handle removed_components);
// Whether removal_rules gives rules that never call back into Python (a walk may then run without
// the GIL).
bool native_removal_rules(pybind11::handle removed_components);

}  // namespace orvant::loader::html::pybind
