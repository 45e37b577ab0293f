// Conversions between host objects and core Values, used by every binding file.
//
// Exact built-in types map to their kinds (bool, int, float, str, list, tuple, dict, None);
// anything else, subclasses included (but for those of str and the containers in a caller's tree,
// tree_value), becomes an Opaque handle that holds the very object and gives it back unchanged; a
// host number among them carries its exact value when it has one (host_number). Strings cross as UTF-8; lone surrogates
// survive the round trip.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>
#include <vector>

#include "utils/text_grid.h"
#include "value/value.h"

namespace orvant::pybind {

Value to_value(pybind11::handle obj);
// A caller's tree (a loaded page, a node of one): the same, but subclasses of str, list, tuple and
// dict are read as their base; with a `grid_key`, the value of every dict entry so keyed that is a
// non-empty list of lists of str is read as a grid (see value.h).
Value tree_value(pybind11::handle obj, std::string_view grid_key = {});
pybind11::object to_py(const Value& v);
// The same for a value given up: every list's and tuple's items are freed as soon as they are in
// the host, so a large value's core copy shrinks as the host's grows. `v` is left none.
pybind11::object to_py(Value&& v);
// A grid of texts as a list of rows, each a list of str (texts shared as to_py shares them).
pybind11::object to_py(const TextGrid& grid);

// The hash of maps keyed by std::string that are searched with a std::string_view, without
// making a string for each search (with std::equal_to<>).
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Host str <-> UTF-8 (surrogates kept).
std::string to_utf8(pybind11::handle str);
pybind11::str from_utf8(std::string_view s);

// A host str's UTF-8 read where the host keeps it (no copy), or, for a str with surrogates, an
// encoded copy. The view lives as long as this and the str.
class Utf8View {
public:
    explicit Utf8View(pybind11::handle str);
    std::string_view view() const { return view_; }

private:
    std::string copy_;
    std::string_view view_;
};

// Keeps the host's cyclic garbage collector off while a large batch of new objects is built (new
// records cannot form cycles); restores its state afterwards. The collector is the whole
// interpreter's: while this thread lets the GIL go (ReleasedGil, python/gil.h) it runs again for
// the others, and is off again once the GIL is back.
struct CollectorPause {
    CollectorPause() : was_enabled(PyGC_Disable()), outer(innermost) { innermost = this; }
    ~CollectorPause() {
        innermost = outer;
        if (was_enabled) PyGC_Enable();
    }
    CollectorPause(const CollectorPause&) = delete;
    CollectorPause& operator=(const CollectorPause&) = delete;

    int was_enabled;  // this pause turned the collector off (and turns it on again)
    CollectorPause* outer;
    // The innermost pause of this thread.
    static inline thread_local CollectorPause* innermost = nullptr;
};

// While one lives on this thread, to_py makes each short text once and shares it between the values
// it builds (the sources, font names and structures of a batch of records repeat). Nested scopes
// share the outermost one's texts.
class SharedTexts {
public:
    SharedTexts();
    ~SharedTexts();
    SharedTexts(const SharedTexts&) = delete;
    SharedTexts& operator=(const SharedTexts&) = delete;
    // The shared host str for s (a new one when s is long).
    pybind11::object get(std::string_view s);

    struct Impl;

private:
    Impl* impl_;
    Impl* outer_;
};

// What the core knows of `obj` (HostNumber) when it is a number the core has no kind for (an int
// or float subclass, an instance of numbers.Real such as numpy's numbers or a Fraction, a
// decimal.Decimal, numpy's bool and 0-d arrays); null for any other object. The host rules make it
// (host_rules_py.cpp).
std::shared_ptr<const HostNumber> host_number(PyObject* obj);

// The host object behind an Opaque handle (new reference).
pybind11::object opaque_object(const Opaque& o);
Opaque make_opaque(pybind11::handle obj);

}  // namespace orvant::pybind
