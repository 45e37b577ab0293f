/*
 * Binders that files register through static Registration objects are gathered in a registry, then
 * the module's init runs a sorted copy of them on the root module. Every type bound while they run
 * is then guarded, and the module is put through the gate last. submodule() lets binders share
 * _core.<dotted> modules, making each missing level once.
 */
#include "python/module.h"

#include "python/gil.h"
#include "python/instance.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

namespace py = pybind11;

namespace orvant::pybind {

namespace {
struct Entry {
    std::string name;
    int order;
    Binder binder;
};
std::vector<Entry>& registry() {
    // A function-local static, so that Registration objects built during other files' static
    // initialisation find the vector made, whatever order those files initialise in.
    static std::vector<Entry> entries;
    return entries;
}
}  // namespace

Registration::Registration(const char* name, int order, Binder binder) {
    registry().push_back({name, order, binder});
}

py::module_ submodule(py::module_& root, const char* dotted) {
    py::module_ current = root;
    std::string path(dotted);
    size_t start = 0;
    // Walks the dotted path one part at a time: "a.b" looks up or makes "a" on the root, then "b"
    // on it.
    while (start <= path.size()) {
        size_t dot = path.find('.', start);
        std::string part = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (py::hasattr(current, part.c_str()))
            current = current.attr(part.c_str()).cast<py::module_>();
        else
            current = current.def_submodule(part.c_str());
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return current;
}

}  // namespace orvant::pybind

PYBIND11_MODULE(_core, m) {
    m.doc() = "orvant's native core";
    // A copy: the registry keeps its order of registration.
    auto entries = orvant::pybind::registry();
    // Stable, ordered by order and then by name, so two binders with the same order run
    // alphabetically by name.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return std::tie(a.order, a.name) < std::tie(b.order, b.name);
    });
    // Taken before any binder runs, so only the types the binders register get guarded.
    const auto before = orvant::pybind::bound_types();
    for (const auto& e : entries) e.binder(m);
    orvant::pybind::guard_types_bound_since(before);
    orvant::pybind::gate_module(m);
}
