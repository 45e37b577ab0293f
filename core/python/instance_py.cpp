#include "python/instance.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

namespace py = pybind11;

namespace orvant::pybind {

namespace {

// The binding library makes up the C++ object of an instance that has none through its type's
// operator_new hook, which is given only the size to allocate. Each guarded type gets a hook of
// its own from this table, which knows the type to name.
constexpr size_t kHooks = 256;
std::array<PyTypeObject*, kHooks> g_hooked{};
size_t g_hook_count = 0;

template <size_t I>
void* refuse_unbuilt(size_t) {
    throw_unbuilt(g_hooked[I]);
}

// For types past the table (not one today): the same refusal, without the class's name.
void* refuse_unbuilt_unnamed(size_t) {
    throw_unbuilt(nullptr);
}

template <size_t... I>
constexpr std::array<void* (*)(size_t), sizeof...(I)> hook_table(std::index_sequence<I...>) {
    return {&refuse_unbuilt<I>...};
}

constexpr auto kHookTable = hook_table(std::make_index_sequence<kHooks>());

void* (*hook_for(PyTypeObject* type))(size_t) {
    if (g_hook_count == kHooks) return &refuse_unbuilt_unnamed;
    g_hooked[g_hook_count] = type;
    return kHookTable[g_hook_count++];
}

extern "C" void untracked_dealloc(PyObject* self) {
    if (PyType_IS_GC(Py_TYPE(self))) PyObject_GC_UnTrack(self);
    py::detail::pybind11_object_dealloc(self);
}

// The `__new__` that CPython gives a type defining tp_new, made for `type` from the common base's.
void own_new(PyTypeObject* type) {
    auto* base = reinterpret_cast<PyTypeObject*>(py::detail::get_internals().instance_base);
    PyObject* base_new = PyDict_GetItemString(base->tp_dict, "__new__");  // borrowed
    if (!base_new || !PyCFunction_Check(base_new) || PyDict_GetItemString(type->tp_dict, "__new__")) return;
    PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(base_new)->m_ml;
    py::object fresh = py::reinterpret_steal<py::object>(PyCFunction_NewEx(def, reinterpret_cast<PyObject*>(type), nullptr));
    if (!fresh || PyDict_SetItemString(type->tp_dict, "__new__", fresh.ptr()) < 0) throw py::error_already_set();
    PyType_Modified(type);
}

void guard(PyTypeObject* type) {
    for (py::detail::type_info* tinfo : py::detail::all_type_info(type))
        if (tinfo->type == type && !tinfo->operator_new) tinfo->operator_new = hook_for(type);
    type->tp_dealloc = &untracked_dealloc;
    own_new(type);
}

}  // namespace

void set_unbuilt_error(PyTypeObject* type) {
    if (type)
        PyErr_Format(PyExc_TypeError, "'%.100s' object was never initialised (its __init__ did not run)",
                     _PyType_Name(type));
    else
        PyErr_SetString(PyExc_TypeError, "an object of the core was never initialised (its __init__ did not run)");
}

void throw_unbuilt(PyTypeObject* type) {
    set_unbuilt_error(type);
    throw py::error_already_set();
}

std::vector<PyTypeObject*> bound_types() {
    std::vector<PyTypeObject*> out;
    for (const auto& entry : py::detail::get_internals().registered_types_cpp) out.push_back(entry.second->type);
    for (const auto& entry : py::detail::get_local_internals().registered_types_cpp) out.push_back(entry.second->type);
    return out;
}

void guard_type(PyTypeObject* type) { guard(type); }

void guard_types_bound_since(const std::vector<PyTypeObject*>& before) {
    for (PyTypeObject* type : bound_types())
        if (std::find(before.begin(), before.end(), type) == before.end()) guard(type);
}

}  // namespace orvant::pybind
