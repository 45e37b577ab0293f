// The parsers' failures as the host's exception types.
#include "parser/parser_element_py.h"

#include <string>
#include <string_view>
#include <unordered_map>

#include "model/metadata_keys.h"
#include "model/record_py.h"
#include "parser/parser_element.h"
#include "python/convert.h"
#include "python/module.h"

namespace py = pybind11;

namespace orvant::parser {

namespace {

// Within one conversion, each distinct short string gets one host object, which later equal
// strings reuse; strings over 48 bytes are converted every time and never kept.
class StringCache {
public:
    // A host str for s: shared with earlier equal strings when short.
    py::object get(const std::string& s) {
        if (s.size() > 48) return pybind::from_utf8(s);
        auto it = cache_.find(s);
        if (it != cache_.end()) return it->second;
        py::object o = pybind::from_utf8(s);
        cache_.emplace(s, o);
        return o;
    }

private:
    std::unordered_map<std::string, py::object> cache_;
};

void set_item(PyObject* dict, const py::object& key, const py::object& value) {
    // PyDict_SetItem reports failure with a nonzero result and the host error already set, and
    // that error is rethrown as a C++ exception.
    if (PyDict_SetItem(dict, key.ptr(), value.ptr()) != 0) throw py::error_already_set();
}

py::object value_to_py(const Value& v, StringCache& strings) {
    return v.is_str() ? strings.get(v.as_str()) : pybind::to_py(v);
}

}  // namespace

// Builds one host dict per element, in input order, holding text, structure and metadata; the
// three key strings are made once and shared by every record.
py::object elements_to_py(std::vector<Element>&& elements) {
    pybind::CollectorPause pause;
    StringCache strings;
    const py::object text_key = strings.get(std::string(keys::text));
    const py::object structure_key = strings.get(std::string(keys::structure));
    const py::object metadata_key = strings.get(std::string(keys::metadata));
    py::list out(elements.size());
    for (size_t i = 0; i < elements.size(); ++i) {
        Element& e = elements[i];
        py::dict metadata;
        for (const auto& [k, v] : e.metadata) set_item(metadata.ptr(), value_to_py(k, strings), value_to_py(v, strings));
        py::dict record;
        // Text bypasses the cache and is converted separately for each record.
        set_item(record.ptr(), text_key, pybind::from_utf8(e.text));
        set_item(record.ptr(), structure_key, strings.get(e.structure));
        set_item(record.ptr(), metadata_key, metadata);
        // PyList_SET_ITEM takes over the reference, so release() hands it on without a second
        // decrement; every slot of the presized list is filled here.
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), record.release().ptr());
    }
    // The input vector is consumed and left empty.
    elements.clear();
    return std::move(out);
}

}  // namespace orvant::parser
