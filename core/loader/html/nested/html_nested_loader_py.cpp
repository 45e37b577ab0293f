// _core.loader.html.nested: the nested HTML loader, its walk, leaf handlers, container records and
// dictionary helpers.
#include <cxxabi.h>
#include <optional>
#include <string>

#include "loader/html/utils/string_utils.h"
#include "loader/html/utils/removed_components_py.h"
#include "loader/html/html_loader_py.h"
#include "loader/html/nested/html_nested_base_handler.h"
#include "platform/html/html_document_py.h"
#include "python/convert.h"
#include "python/gil.h"
#include "python/module.h"

namespace py = pybind11;

namespace orvant::loader::html::nested {
namespace {

using namespace orvant::loader::html::pybind;
using orvant::pybind::to_py;

constexpr const char* info_prefix = "Failed to get info from response: ";

// An empty selection gives a NodeRef whose node is null.
NodeRef first_node(const Nodes& n) { return NodeRef{&n.doc, n.nodes.empty() ? nullptr : n.nodes.front()}; }

// An empty optional becomes Python None, and a record becomes a converted dict.
py::object record_or_none(const std::optional<Dict>& d) { return d ? to_py(Value(*d)) : py::object(py::none()); }

py::list values(const std::vector<Value>& items) {
    py::list out;
    for (const auto& v : items) out.append(to_py(v));
    return out;
}

py::list load(py::handle url, py::handle html_content, py::handle removed_components, py::handle element_metadata) {
    install_failure_text_hook();
    py::object response;
    RemovedTest removed;
    // Only a native filter lets the walk run with the GIL released, because a Python filter would
    // need the GIL for each call.
    bool native = false;  // the filter never calls back: the walk runs without the GIL
    Dict head;
    try {
        // The walk reads each table row once: the page keeps its plain rows packed until then.
        response = orvant::html::pybind::make_response(url, py::reinterpret_borrow<py::object>(html_content),
                                                       py::str("utf-8"), true);
        py::object filter = removed_components.is_none() ? default_removed_components()
                                                         : py::reinterpret_borrow<py::object>(removed_components);
        removed = removed_test(filter);
        native = orvant::loader::html::pybind::native_removal_rules(filter);
        head = page_head(response, element_metadata);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // Any failure while building the response, the filter or the head is rethrown wrapped with
        // info_prefix.
        throw_wrapped_current(info_prefix);
    }
    const auto& doc = response.cast<const orvant::html::pybind::PyResponse&>().response.document();
    std::vector<Value> body;
    try {
        const Value* source = head.find("source");
        // The page name in warnings is the head's "source" entry when it is a string, and empty
        // otherwise.
        const std::string_view page = source && source->is_str() ? std::string_view(source->as_str()) : std::string_view();
        std::optional<orvant::pybind::ReleasedGil> unlocked;
        // The GIL stays released only for the scope of this try block, so the conversion below
        // runs with it held.
        if (native) unlocked.emplace();
        // The page is this load's own: each table row's nodes go once read.
        body = get_element_content(doc, body_elements(*doc), removed, page, true);
    } catch (WalkError& e) {
        // A walk failure keeps its own level and page, and has info_prefix applied through wrap_in
        // before it is rethrown.
        e.wrap_in(info_prefix);
        throw;
    }
    // The result must be a container whose content list has at least one item; anything else
    // raises IndexError through the same wrapping as setup failures.
    Value* content = body.empty() ? nullptr : body.front().as_dict().find("content");
    if (!content || !content->is_list() || content->as_list().items.empty()) {
        try {
            throw py::index_error("list index out of range");
        } catch (...) {
            throw_wrapped_current(info_prefix);
        }
    }
    // The head metadata is attached to the first item of the body's content, not to the body
    // record itself.
    content->as_list().items.front().as_dict().set("metadata", Value(std::move(head)));
    orvant::pybind::CollectorPause pause;
    orvant::pybind::SharedTexts texts;  // a table's cells repeat their short texts
    // The tree is given up as it goes to the host: each list's items go once converted.
    return to_py(std::move(*content));
}

}  // namespace
}  // namespace orvant::loader::html::nested

// Registers the nested loader's functions on three submodules: the loader itself, the element
// handler and the dictionary helpers.
ORVANT_BINDINGS(html_nested_loader, 35) {
    using namespace orvant::loader::html::nested;
    using namespace orvant::loader::html::pybind;
    using orvant::pybind::to_py;
    using orvant::Dict;
    using orvant::Value;
    using orvant::loader::html::RemovedTest;
    auto sub = orvant::pybind::submodule(m, "loader.html.nested");
    auto element = orvant::pybind::submodule(m, "loader.html.nested.element_handler");
    auto dicts = orvant::pybind::submodule(m, "loader.html.nested.dictionary_utils");

    // A None removed_components is replaced by the default filter inside load.
    sub.def("load_from_html_string_to_nested", &load, py::arg("url"), py::arg("html_content"),
            py::arg("removed_components") = py::none(), py::arg("element_metadata") = py::none());
    sub.def(
        "get_element_content",
        [](py::handle sel, py::handle removed_components) {
            install_failure_text_hook();
            Nodes n = nodes_of(sel);
            // This entry point passes no page name and own_page false, so no table rows are freed;
            // removed_components goes to removed_test as given, with no None substitution.
            return values(get_element_content(n.doc, n.nodes, removed_test(removed_components)));
        },
        py::arg("content_selector"), py::arg("removed_components"));
    sub.def(
        "is_base_element",
        [](py::handle sel, py::handle removed_components) {
            // None, a plain string, and a selection that is not valid all count as leaves without
            // consulting the filter.
            if (sel.is_none() || py::isinstance<py::str>(sel)) return true;
            Nodes n = nodes_of(sel);
            if (!n.valid) return true;
            return is_base_element(first_node(n), removed_test(removed_components));
        },
        py::arg("content_selector"), py::arg("removed_components"));
    sub.def(
        "handle_base_element",
        [](py::handle sel, py::handle removed_components) -> py::list {
            // None gives an empty list, and a string becomes one text record of its cleaned text.
            if (sel.is_none()) return py::list();
            if (py::isinstance<py::str>(sel)) {
                py::list out;
                out.append(to_py(Value(create_text_dict(orvant::loader::html::clean_text(orvant::pybind::to_utf8(sel))))));
                return out;
            }
            Nodes n = nodes_of(sel);
            return values(handle_base_element(first_node(n), removed_test(removed_components)));
        },
        py::arg("content_selector"), py::arg("removed_components"));
    sub.def(
        "create_text_dict", [](py::handle message) {
            py::dict d;
            d["tag"] = "text";
            d["content"] = message;
            return d;
        },
        py::arg("message"));
    struct Named {
        const char* name;
        LeafKind kind;
    };
    // Audio and video share _handle_media through the Audio kind; handle_leaf treats both alike
    // and takes the tag from the element itself.
    static const Named handlers[] = {{"_handle_table", LeafKind::Table}, {"_handle_img", LeafKind::Img},
                                     {"_handle_input", LeafKind::Input}, {"_handle_svg", LeafKind::Svg},
                                     {"_handle_media", LeafKind::Audio}, {"_handle_iframe", LeafKind::Iframe},
                                     {"_handle_embed", LeafKind::Embed}, {"_handle_br", LeafKind::Br}};
    for (const auto& h : handlers) {
        LeafKind kind = h.kind;
        sub.attr(h.name) = py::cpp_function(
            [kind](py::handle sel) {
                Nodes n = nodes_of(sel);
                return record_or_none(handle_leaf(kind, first_node(n)));
            },
            py::name(h.name), py::arg("content_selector"));
    }
    sub.def(
        "_handle_source",
        [](py::handle sel) -> py::object {
            Nodes n = nodes_of(sel);
            Dict d = handle_source(first_node(n));
            // Returns None unless the first node has both a non-empty src and a non-empty type.
            if (!d.contains("src")) return py::none();
            return to_py(Value(std::move(d)));
        },
        py::arg("content_selector"));
    sub.def(
        "get_handler",
        [sub](py::handle tag) -> py::object {
            // Maps tag names to the names of the handlers registered above; a non-string or
            // unknown tag gives None.
            static const std::pair<const char*, const char*> table[] = {
                {"table", "_handle_table"}, {"img", "_handle_img"},       {"input", "_handle_input"},
                {"svg", "_handle_svg"},     {"audio", "_handle_media"},   {"video", "_handle_media"},
                {"iframe", "_handle_iframe"}, {"embed", "_handle_embed"}, {"br", "_handle_br"}};
            if (!py::isinstance<py::str>(tag)) return py::none();
            std::string t = orvant::pybind::to_utf8(tag);
            for (const auto& [k, v] : table)
                if (t == k) return sub.attr(v);
            return py::none();
        },
        py::arg("tag"));

    // ---- container records
    element.def(
        "get_element", [](py::handle sel) { return to_py(Value(get_element(first_node(nodes_of(sel))))); },
        py::arg("content_selector"));
    element.def(
        "_handle_a",
        [](py::handle sel) {
            Dict d;
            d.set("tag", Value("a"));
            // Unlike get_element, there is no "class" key, and an empty href is still stored.
            if (auto href = attribute(first_node(nodes_of(sel)), "href")) d.set("href", Value(*href));
            return to_py(Value(std::move(d)));
        },
        py::arg("content_selector"));
    element.def(
        "_handle_common",
        [](py::handle sel) {
            const char* tag = tag_name(first_node(nodes_of(sel)));
            py::dict d;
            d["tag"] = tag ? py::object(py::str(tag)) : py::object(py::none());
            return d;
        },
        py::arg("content_selector"));
    element.def(
        "get_handler",
        [element](py::handle tag) -> py::object {
            // Only the exact string "a" selects _handle_a; anything else, non-strings included,
            // gets _handle_common.
            if (py::isinstance<py::str>(tag) && orvant::pybind::to_utf8(tag) == "a") return element.attr("_handle_a");
            return element.attr("_handle_common");
        },
        py::arg("tag"));

    // ---- dictionary helpers (in place; each returns the mapping it was given)
    dicts.def(
        "add_or_skip_value",
        // Any mapping, through its own item protocol (an OrderedDict keeps its order book).
        [](py::object d, py::handle key, py::handle value) {
            // A None value leaves the mapping untouched, while an existing key is overwritten.
            if (!value.is_none() && PyObject_SetItem(d.ptr(), key.ptr(), value.ptr()) < 0)
                throw py::error_already_set();
            return d;
        },
        py::arg("dictionary"), py::arg("key"), py::arg("value"));
    dicts.def(
        "append_value",
        [](py::object d, py::handle key, py::handle value) {
            // Membership uses the mapping's own `in`. A key present with a None value is replaced
            // by a new one-item list, and any other existing value must have an append method.
            const int has = PySequence_Contains(d.ptr(), key.ptr());
            if (has < 0) throw py::error_already_set();
            py::object current = has ? py::object(d[key]) : py::object(py::none());
            if (current.is_none()) {
                py::list one;
                one.append(value);
                d[key] = one;
            } else {
                current.attr("append")(value);
            }
            return d;
        },
        py::arg("dictionary"), py::arg("key"), py::arg("value"));
    dicts.def(
        "put_key_to_bottom",
        [](py::object d, py::handle key) {
            const int has = PySequence_Contains(d.ptr(), key.ptr());
            if (has < 0) throw py::error_already_set();
            if (has) {
                py::object v = d[key];
                // Deleting and then reinserting moves the key to the end of an insertion-ordered
                // mapping; an absent key is a no-op.
                if (PyObject_DelItem(d.ptr(), key.ptr()) < 0) throw py::error_already_set();
                d[key] = v;
            }
            return d;
        },
        py::arg("dictionary"), py::arg("key"));
}
