#include "loader/html/html_loader_py.h"

#include <libxml/tree.h>

#include <new>

#include "loader/html/utils/string_utils.h"
#include "loader/html/utils/removed_components_py.h"
#include "platform/html/html_document_py.h"
#include "python/convert.h"
#include "python/module.h"

namespace orvant::loader::html::pybind {

namespace {

py::object import_attr(const char* module, const char* name) { return py::module_::import(module).attr(name); }

// The Python exception a caught failure stands for.
py::object exception_object(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (py::error_already_set& x) {
        return x.value();
    } catch (const py::index_error& x) {
        return py::reinterpret_borrow<py::object>(PyExc_IndexError)(x.what());
    } catch (const TooDeep& x) {
        return py::reinterpret_borrow<py::object>(PyExc_RecursionError)(x.what());
    } catch (const std::bad_alloc&) {
        return py::reinterpret_borrow<py::object>(PyExc_MemoryError)();
    } catch (const std::exception& x) {
        return py::reinterpret_borrow<py::object>(PyExc_RuntimeError)(x.what());
    } catch (...) {
        return py::reinterpret_borrow<py::object>(PyExc_RuntimeError)("unknown error");
    }
}

py::object wrap(const py::object& cause, const std::string& message) {
    py::object exc = html_load_exception()(message);
    PyException_SetCause(exc.ptr(), cause.inc_ref().ptr());
    return exc;
}

[[noreturn]] void raise_object(const py::object& exc) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
    throw py::error_already_set();
}

}  // namespace

Nodes nodes_of(py::handle obj) {
    Nodes out;
    if (py::isinstance<orvant::html::Selector>(obj)) {
        const auto& s = obj.cast<const orvant::html::Selector&>();
        if (!s.node()) return out;
        out.doc = s.document();
        out.nodes.push_back(s.node());
        out.valid = true;
    } else if (py::isinstance<orvant::html::SelectorList>(obj)) {
        const auto& l = obj.cast<const orvant::html::SelectorList&>();
        out.valid = true;
        for (const auto& s : l) {
            if (!s.node()) continue;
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
    return [rules](const char* tag, const std::optional<std::string>& cls) {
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

std::vector<Value> title_records(const Dict& head) {
    py::object md = import_attr("orvant.model.element_metadata", "ElementMetadata");
    py::object element = import_attr("orvant.model.element", "Element");
    py::object head_obj = md(**orvant::pybind::to_py(Value(head)));
    py::object titles = import_attr("orvant.loader.html.utils.html_utils", "extract_html_title_tag")(head_obj);
    py::object records = element.attr("to_list_dict")(titles);
    return orvant::pybind::to_value(records).items();
}

py::object html_load_exception() { return import_attr("orvant.loader.html.exception", "HtmlLoadException"); }

void raise_walk_error(const WalkError& e, const char* outer_prefix) {
    py::object exc = exception_object(e.cause());
    std::string message = e.cause_text();
    for (size_t i = 0; i < e.levels(); ++i) {
        message.insert(0, e.prefix());
        exc = wrap(exc, message);
    }
    if (outer_prefix) exc = wrap(exc, outer_prefix + message);
    raise_object(exc);
}

void raise_wrapped_current(const char* prefix) {
    auto e = std::current_exception();
    raise_object(wrap(exception_object(e), prefix + failure_text(e)));
}

void install_failure_text_hook() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    set_failure_text_hook([](const std::exception_ptr& e) -> std::optional<std::string> {
        try {
            std::rethrow_exception(e);
        } catch (py::error_already_set& x) {
            return orvant::pybind::to_utf8(py::str(x.value()));
        } catch (...) {
            return std::nullopt;
        }
    });
}

Dict metadata_dict(py::handle metadata) {
    Value v = orvant::pybind::to_value(metadata.attr("dict")());
    return v.is_dict() ? std::move(v.as_dict()) : Dict();
}

}  // namespace orvant::loader::html::pybind
