// What the bindings of both HTML loaders share: nodes from the document layer's Python objects,
// the removed-component test of a Python filter object, and the failures they raise.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

#include "loader/html/html_walk.h"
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
// (extract_html_title_tag) as element record values.
Dict page_head(py::handle response, py::handle element_metadata);
std::vector<Value> title_records(const Dict& head);

// The HtmlLoadException class.
py::object html_load_exception();
// Raises the walk's failure: one HtmlLoadException per level, each the cause of the next, the
// innermost caused by the original failure; `outer_prefix` adds one more level around it.
[[noreturn]] void raise_walk_error(const WalkError& e, const char* outer_prefix = nullptr);
// Raises HtmlLoadException(prefix + str(cause)) from the Python exception now being handled.
[[noreturn]] void raise_wrapped_current(const char* prefix);

// Installs the hook that shows a Python exception as str() in walk messages (once).
void install_failure_text_hook();

// Element metadata as a dict value.
Dict metadata_dict(py::handle metadata);

}  // namespace orvant::loader::html::pybind
