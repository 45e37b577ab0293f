/*
 * Connects the HTML loaders to Python: it turns the document layer's Python objects into raw
 * nodes, wraps a Python filter object as a RemovedTest, calls the library's Python helpers for the
 * page head and title records, and gives Python exceptions a text in walk messages. Each helper is
 * found by importing its module at the call. The failure-text hook has to be installed before a
 * WalkError is built for a Python exception to show its str() rather than what().
 */
#include "loader/html/html_loader_py.h"

#include <libxml/tree.h>

#include "loader/html/utils/string_utils.h"
#include "loader/html/utils/removed_components_py.h"
#include "platform/html/html_document_py.h"
#include "python/convert.h"
#include "python/module.h"
#include "utils/host_interrupt.h"

namespace orvant::loader::html::pybind {

namespace {

py::object import_attr(const char* module, const char* name) { return py::module_::import(module).attr(name); }

}  // namespace

Nodes nodes_of(py::handle obj) {
    Nodes out;
    if (py::isinstance<orvant::html::Selector>(obj)) {
        const auto& s = obj.cast<const orvant::html::Selector&>();
        // A Selector with no node gives an invalid result with no document.
        if (!s.node()) return out;
        out.doc = s.document();
        out.nodes.push_back(s.node());
        out.valid = true;
    } else if (py::isinstance<orvant::html::SelectorList>(obj)) {
        const auto& l = obj.cast<const orvant::html::SelectorList&>();
        // A list is valid even when none of its members has a node; then no nodes and no document
        // come back.
        out.valid = true;
        for (const auto& s : l) {
            if (!s.node()) continue;
            // The document is taken from the first member that has a node.
            if (!out.doc) out.doc = s.document();
            out.nodes.push_back(s.node());
        }
    } else if (py::isinstance<orvant::html::pybind::PyResponse>(obj)) {
        const auto& r = obj.cast<const orvant::html::pybind::PyResponse&>();
        out.doc = r.response.document();
        out.nodes.push_back(out.doc->root());
        out.valid = true;
    }
    return out;
}

py::object default_removed_components() {
    return import_attr("orvant.loader.html.utils.removed_components", "RemovedComponents")();
}

RemovedTest removed_test(py::handle removed_components) {
    std::shared_ptr<RemovalRules> rules = removal_rules(removed_components);
    if (!rules) return {};
    // The lambda holds the rules by shared_ptr, so the test stays usable after this call returns;
    // with no rules the returned RemovedTest is empty.
    return [rules](const char* tag, const std::optional<std::string>& cls) {
        // A null tag and an absent class become nullopt; the views borrow from `tag` and `*cls`
        // for this call only.
        std::optional<std::string_view> t, c;
        if (tag) t = tag;
        if (cls) c = *cls;
        return is_removed_component(t, c, rules.get());
    };
}

Dict page_head(py::handle response, py::handle element_metadata) {
    py::object head = import_attr("orvant.loader.html.utils.html_utils", "extract_html_head")(response, element_metadata);
    return metadata_dict(head);
}

model::Records title_records(const Dict& head) {
    py::object md = import_attr("orvant.model.element_metadata", "ElementMetadata");
    py::object element = import_attr("orvant.model.element", "Element");
    // The head dict goes back to Python and into ElementMetadata as keyword arguments, one per
    // key.
    py::object head_obj = md(**orvant::pybind::to_py(Value(head)));
    py::object titles = import_attr("orvant.loader.html.utils.html_utils", "extract_html_title_tag")(head_obj);
    py::object records = element.attr("to_list_dict")(titles);
    return model::records_from_value(orvant::pybind::to_value(records));
}

void throw_wrapped_current(const char* prefix) {
    // An interrupt leaves before any wrapping; otherwise the failure is wrapped at level 0, so the
    // message is the prefix and the cause text alone.
    rethrow_if_host_interrupt();
    auto e = std::current_exception();
    throw WalkError(prefix, 0, e, failure_text(e));
}

void install_failure_text_hook() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    set_failure_text_hook([](const std::exception_ptr& e) -> std::optional<std::string> {
        try {
            // Rethrowing is how the exception's kind is learned; a non-Python failure gives
            // nullopt, so failure_text falls back to its own cases.
            std::rethrow_exception(e);
        } catch (py::error_already_set& x) {
            std::string text = orvant::pybind::to_utf8(py::str(x.value()));
            // A Python exception whose str() is empty shows its type's name instead.
            if (text.empty()) text = Py_TYPE(x.value().ptr())->tp_name;
            return text;
        } catch (...) {
            return std::nullopt;
        }
    });
}

Dict metadata_dict(py::handle metadata) {
    // Calls the object's dict() method; a result that does not convert to a dict value gives an
    // empty Dict.
    Value v = orvant::pybind::to_value(metadata.attr("dict")());
    return v.is_dict() ? std::move(v.as_dict()) : Dict();
}

}  // namespace orvant::loader::html::pybind
