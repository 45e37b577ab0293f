/*
 * Connects the chunkers to the Python host. Element lists are read into native Records, and any
 * model error is re-raised as the element model's own Python exception. Records are handed back as
 * host objects. A splitter becomes either a direct pointer to the native splitter or a callback
 * that takes the GIL. Settings are read from host objects as text, and the chunker submodule is
 * registered with the bindings.
 */
#include "chunker/chunker_py.h"

#include "host/host_rules.h"
#include "model/record_convert_py.h"
#include "python/convert.h"
#include "python/gil.h"
#include "python/module.h"

namespace orvant::chunker::pybind {

using orvant::pybind::from_utf8;
using orvant::pybind::to_py;
using orvant::pybind::to_utf8;
using orvant::pybind::to_value;

py::object element_class() { return py::module_::import("orvant.model.element").attr("Element"); }

namespace {

// Calls Element.from_list_dict on the same input so that the model raises its own exception. The
// value_error is thrown only if that call returns without raising.
[[noreturn]] void refused(py::handle elements, const char* what) {
    // Let the element model name the fault in its own terms.
    element_class().attr("from_list_dict")(elements);
    throw py::value_error(what);
}

}  // namespace

Records records_from_py(py::handle elements, std::span<const keys::KeyId> only,
                        std::span<const std::string_view> whole, const CompleteRecords& complete) {
    try {
        model::pybind::HostRecords host(elements, only, whole);
        Records records = host.take();
        // The completion callback runs after the records are taken and receives the reader, so it
        // can read some records again in full.
        if (complete) complete(records, host);
        return records;
    } catch (const model::KeyError& e) {
        // Every catch ends in refused, which never returns, so no branch reaches the end without a
        // return.
        refused(elements, (std::string("element record without ") + e.what()).c_str());
    } catch (const model::TypeError& e) {
        refused(elements, e.what());
    } catch (const model::ValidationError& e) {
        refused(elements, e.what());
    }
}

py::object records_to_py(Records records) { return model::pybind::records_to_py(std::move(records)); }

TextSplitting text_splitting(py::handle splitter) {
    using Native = text_splitter::RecursiveCharacterTextSplitter;
    TextSplitting s;
    // The type check is exact, so a Python subclass of the native splitter goes through the host
    // path and any split_text it overrides is used.
    if (py::type::handle_of(splitter).is(py::type::of<Native>())) {
        // Borrows the splitter, so the pointer stays valid only while the host object lives.
        s.native = &splitter.cast<const Native&>();
        return s;
    }
    // Captures the borrowed handle. Each call takes the GIL and looks up split_text again.
    s.foreign = [splitter](const std::string& text) {
        orvant::pybind::HeldGil gil;
        py::object split_text = splitter.attr("split_text");
        py::object pieces = orvant::pybind::call_host(split_text, from_utf8(text));
        std::vector<std::string> out;
        for (py::handle p : pieces) out.push_back(to_utf8(p));
        return out;
    };
    return s;
}

std::string setting_text(py::handle obj, const char* name, const char* fallback) {
    // A missing attribute yields the fallback unchanged. Otherwise the result is the value's host
    // str() text.
    if (!py::hasattr(obj, name)) return fallback;
    return host::str(to_value(obj.attr(name)));
}

}  // namespace orvant::chunker::pybind

ORVANT_BINDINGS(chunker, 30) {
    orvant::pybind::submodule(m, "chunker");
}
