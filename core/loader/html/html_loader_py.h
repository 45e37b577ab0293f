// What the bindings of both HTML loaders share: nodes from the document layer's Python objects,
// the removed-component test of a Python filter object, and the failures they end with.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

#include "loader/html/html_walk.h"
#include "model/record.h"
#include "platform/html/html_document.h"
#include "value/value.h"

namespace orvant::loader::html::pybind {

namespace py = pybind11;

// A node handle from Python: a Selector, a SelectorList (its members; the name and attributes are
// those of the first) or an HtmlResponse (its root element).
struct Nodes {
    orvant::html::DocumentPtr doc;
    std::vector<_xmlNode*> nodes;
    bool valid = false;  // false for anything that is not a node handle (none, a string, ...)
};
Nodes nodes_of(py::handle obj);

// The removed-component test of a filter object: none removes nothing; the library's own
// RemovedComponents is tested without calling back; any other object is asked through its three
// getters on every test, in the documented order.
RemovedTest removed_test(py::handle removed_components);
// A new default filter object (the loaders' choice when the caller gives none).
py::object default_removed_components();

// The page metadata of a response as a dict value (extract_html_head), and the title records
// (extract_html_title_tag).
Dict page_head(py::handle response, py::handle element_metadata);
model::Records title_records(const Dict& head);

// Ends a load with the failure now being handled wrapped once in `prefix`: a WalkError outside the
// walk (HtmlLoadException(prefix + its text) caused by it, for the host).
[[noreturn]] void throw_wrapped_current(const char* prefix);

// Installs the hook that shows a Python exception as str() in walk messages (once).
void install_failure_text_hook();

// Element metadata as a dict value.
Dict metadata_dict(py::handle metadata);

}  // namespace orvant::loader::html::pybind
