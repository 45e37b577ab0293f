// Instances of the bound classes in every state Python can hold them in.
//
// An instance of a bound class exists before any __init__ has made its C++ object: from
// cls.__new__(cls), inside a subclass's __init__ before it calls the base's, and after that call
// failed. The binding library would make up the C++ object of such an instance the first time a
// function reads it, out of memory that no constructor ran on. Here every such read raises
// TypeError naming the class, for every class the module binds: its methods, properties and
// dunders, and any cast of the instance in the core.
//
// Each bound class also gets
//   - a dealloc that takes the instance out of the collector's sight before anything is freed:
//     freeing the C++ object and clearing weak references run Python code (a weak reference's
//     callback, a field's finaliser) that may start a collection, which must not meet an object
//     half freed;
//   - a `__new__` of its own, so that copyreg's reduction for the older pickle protocols stops at
//     the class (and says it cannot pickle it) instead of building the binding library's common
//     base, which has no C++ type and would end the process.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

namespace orvant::pybind {

// The C++ object of bound type `tinfo` behind instance `o`, or null while no __init__ has made
// it. The collector may meet an instance whose layout is not made yet (the first instance of a
// new subclass allocates while the binding library makes it): there is nothing to read then.
inline void* built_value(PyObject* o, const pybind11::detail::type_info* tinfo) {
    auto* inst = reinterpret_cast<pybind11::detail::instance*>(o);
    if (inst->simple_layout) return inst->simple_holder_constructed ? inst->simple_value_holder[0] : nullptr;
    if (!inst->nonsimple.values_and_holders) return nullptr;
    auto v_h = inst->get_value_and_holder(tinfo, false);
    if (!v_h.vh || !v_h || !v_h.holder_constructed()) return nullptr;
    return v_h.value_ptr();
}

// Sets TypeError: an instance of `type` (null: of a class not named) was used before an __init__
// made it. throw_unbuilt raises it as pybind11::error_already_set.
void set_unbuilt_error(PyTypeObject* type);
[[noreturn]] void throw_unbuilt(PyTypeObject* type);

// Every bound type registered so far, the module's own local ones included.
std::vector<PyTypeObject*> bound_types();

// Gives the guards above to every bound type registered since `before` was taken.
void guard_types_bound_since(const std::vector<PyTypeObject*>& before);

// Gives them to one bound type made later (by the binding library, on first use).
void guard_type(PyTypeObject* type);

}  // namespace orvant::pybind
