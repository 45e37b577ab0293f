// _core.parser.html.nested.html_json_processor: the walk of HTMLJsonProcessor over a caller's
// nested tag tree, and each of its operations on the caller's NestedElement objects.
//
// The tree crosses into the core once per call; widths lists that a table widens are written back
// into the caller's own tree. Working records cross as NestedElement objects: their text,
// structure, element_id and metadata keys are read before an operation and written back after it
// (keys the operation removed are deleted, changed ones set). The processor's running id and its
// result list live on the Python object (`element_id`, `processor_result`).
#include <cxxabi.h>
#include <pybind11/pybind11.h>

#include <optional>
#include <unordered_map>
#include <string>
#include <utility>
#include <vector>

#include "model/metadata_keys.h"
#include "model/record_convert_py.h"
#include "model/record_py.h"
#include "parser/html/nested/html_json_processor.h"
#include "platform/logging/log.h"
#include "python/convert.h"
#include "python/gil.h"
#include "python/module.h"
#include "utils/html_constants.h"
#include "utils/memory.h"

namespace py = pybind11;

namespace orvant::parser::html {
namespace {

std::string logger_name(py::handle processor) {
    py::object logger = py::getattr(processor, "logger", py::none());
    if (!logger.is_none() && py::hasattr(logger, "name")) return pybind::to_utf8(logger.attr("name"));
    return pybind::to_utf8(py::type::handle_of(processor).attr("__name__"));
}

// ---- elements -----------------------------------------------------------------------------------

py::object new_element(Element&& e) {
    py::dict md;
    for (const auto& [key, value] : e.metadata) md[pybind::from_utf8(keys::name(key))] = pybind::to_py(value);
    py::dict fields;
    fields["text"] = pybind::from_utf8(e.text);
    fields["structure"] = pybind::from_utf8(e.structure);
    fields["metadata"] = model::metadata_from_mapping(model::metadata_type(), md.ptr());
    return model::new_element(model::element_type(), std::move(fields));
}

py::list new_elements(std::vector<NestedRecord>&& records) {
    pybind::CollectorPause pause;
    py::list out;
    for (auto& r : records) out.append(new_element(r.to_element()));
    records.clear();
    return out;
}

// The emitted records as new element-record dicts (what Element.to_list_dict gives for their
// elements): the page entries, the context keys, then "element_id" (in its place when the context
// holds it). The page's metadata is converted once and each record gets a shallow copy of it (a
// list, tuple or dict among its values copied per record); each context list is a new list per
// record whose entries are one host object per entry of the walk. Working records are freed as
// they cross.
class NestedToPy {
public:
    py::object convert(NestedRecord& r) {
        py::object text = pybind::from_utf8(r.text);
        py::object structure = text_object(structures_, r.structure);
        py::object md = page_dict(r.page);
        bool id_done = false;
        for (const auto& [key, value] : r.context) {
            if (!key.is_str()) throw model::TypeError("keywords must be strings");
            py::object k = text_object(keys_, key.as_str());
            py::object v;
            const int slot = NestedRecord::list_slot(key.as_str());
            if (key.as_str() == keys::element_id) {
                v = py::int_(r.element_id);
                id_done = true;
            } else if (slot >= 0 && value.is_list()) {
                v = list_of(r.lists[slot]);
            } else {
                v = pybind::to_py(value);
            }
            if (PyDict_SetItem(md.ptr(), k.ptr(), v.ptr()) < 0) throw py::error_already_set();
        }
        if (!id_done) {
            py::object k = text_object(keys_, keys::element_id);
            if (PyDict_SetItem(md.ptr(), k.ptr(), py::int_(r.element_id).ptr()) < 0) throw py::error_already_set();
        }
        py::object rec = model::pybind::record_dict(text.ptr(), structure.ptr(), md.ptr());
        r = NestedRecord{};
        return rec;
    }

private:
    py::object page_dict(const std::shared_ptr<const Dict>& page) {
        if (page.get() != page_.get()) {
            page_ = page;
            containers_.clear();
            py::dict d;
            if (page)
                for (const auto& [key, value] : *page) {
                    py::object k = pybind::to_py(key);
                    if (PyDict_SetItem(d.ptr(), k.ptr(), pybind::to_py(value).ptr()) < 0) throw py::error_already_set();
                    if (value.is_sequence() || value.is_dict() || value.is_opaque()) containers_.push_back(k);
                }
            page_dict_ = std::move(d);
        }
        PyObject* copy = PyDict_Copy(page_dict_.ptr());
        if (!copy) throw py::error_already_set();
        py::object md = py::reinterpret_steal<py::object>(copy);
        for (const auto& k : containers_) {
            py::object v = model::pybind::copy_host_value(PyDict_GetItem(copy, k.ptr()));
            if (PyDict_SetItem(copy, k.ptr(), v.ptr()) < 0) throw py::error_already_set();
        }
        return md;
    }

    // A new list of the node's entries: a copy of its parent's list (kept, since lists down a
    // page share their parents) and its own entry.
    py::object list_of(const ListPtr& node) {
        if (!node) return py::list();
        py::object out;
        if (node->up) {
            const py::object& base = kept_list(node->up);
            PyObject* copy = PyList_GetSlice(base.ptr(), 0, PyList_GET_SIZE(base.ptr()));
            if (!copy) throw py::error_already_set();
            out = py::reinterpret_steal<py::object>(copy);
        } else {
            out = py::list();
        }
        if (PyList_Append(out.ptr(), pybind::to_py(node->item).ptr()) < 0) throw py::error_already_set();
        return out;
    }

    const py::object& kept_list(const ListPtr& node) {
        auto it = kept_.find(node.get());
        if (it != kept_.end()) return it->second.second;
        py::object list;
        if (node->up) {
            const py::object& base = kept_list(node->up);
            PyObject* copy = PyList_GetSlice(base.ptr(), 0, PyList_GET_SIZE(base.ptr()));
            if (!copy) throw py::error_already_set();
            list = py::reinterpret_steal<py::object>(copy);
        } else {
            list = py::list();
        }
        if (PyList_Append(list.ptr(), pybind::to_py(node->item).ptr()) < 0) throw py::error_already_set();
        // the node is kept alive with its list, so that its address names it until the end
        return kept_.emplace(node.get(), std::make_pair(node, std::move(list))).first->second.second;
    }

    static py::object text_object(std::unordered_map<std::string, py::object>& cache, const std::string& s) {
        auto it = cache.find(s);
        if (it != cache.end()) return it->second;
        py::object o = pybind::from_utf8(s);
        cache.emplace(s, o);
        return o;
    }
    static py::object text_object(std::unordered_map<std::string, py::object>& cache, std::string_view s) {
        return text_object(cache, std::string(s));
    }

    std::shared_ptr<const Dict> page_;
    py::object page_dict_;
    std::vector<py::object> containers_;
    std::unordered_map<const ContextList*, std::pair<ListPtr, py::object>> kept_;
    std::unordered_map<std::string, py::object> keys_, structures_;
};

// The element records of the emitted records.
py::list records_to_py(std::vector<NestedRecord>&& records) {
    pybind::CollectorPause pause;
    NestedToPy convert;
    py::list out(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        py::object rec = convert.convert(records[i]);
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), rec.release().ptr());
    }
    records.clear();
    return out;
}

// ---- working records ------------------------------------------------------------------------------

py::dict metadata_mapping(py::handle md) {
    if (model::is_metadata(md.ptr()) && Py_TYPE(md.ptr()) == model::metadata_type())
        return model::dump_record(md.ptr(), nullptr);
    return py::dict(md.attr("model_dump")());
}

NestedRecord record_of(py::handle data) {
    NestedRecord r;
    py::object text = data.attr("text"), structure = data.attr("structure");
    if (!PyUnicode_Check(text.ptr())) throw TypeError("text must be a str");
    if (!PyUnicode_Check(structure.ptr())) throw TypeError("structure must be a str");
    r.text = pybind::to_utf8(text);
    r.structure = pybind::to_utf8(structure);
    Value md = pybind::to_value(metadata_mapping(data.attr("metadata")));
    r.context = std::move(md.as_dict());
    r.adopt_lists();
    r.element_id = py::getattr(data, "element_id", py::int_(0)).cast<int64_t>();
    return r;
}

// Writes a record back into the NestedElement it was read from (`before`: its metadata then).
void write_back(py::handle data, const NestedRecord& r, const Dict& before) {
    const Dict now = r.materialized();
    data.attr("text") = pybind::from_utf8(r.text);
    data.attr("structure") = pybind::from_utf8(r.structure);
    data.attr("element_id") = py::int_(r.element_id);
    py::object md = data.attr("metadata");
    for (const auto& [key, value] : before)
        if (!now.find(key) && PyObject_DelAttr(md.ptr(), pybind::to_py(key).ptr()) < 0)
            throw py::error_already_set();
    for (const auto& [key, value] : now) {
        const Value* old = before.find(key);
        if (old && *old == value) continue;
        if (PyObject_SetAttr(md.ptr(), pybind::to_py(key).ptr(), pybind::to_py(value).ptr()) < 0)
            throw py::error_already_set();
    }
}

// A working record read from a NestedElement, to be written back when the operation is done.
struct Working {
    explicit Working(py::handle obj) : data(obj), record(record_of(obj)), before(record.materialized()) {}
    void done() { write_back(data, record, before); }
    py::handle data;
    NestedRecord record;
    Dict before;
};

// ---- the caller's tree ------------------------------------------------------------------------------

// Applies the widenings to the caller's tree. From a container record (`root_is_record`), an
// empty path is the record itself and positions index its "content"; from the top sequence the
// first position indexes the sequence.
void apply_widenings(py::handle root, bool root_is_record, const std::vector<Widening>& widenings) {
    for (const auto& w : widenings) {
        py::object node = py::reinterpret_borrow<py::object>(root);
        for (size_t i = 0; i < w.path.size(); ++i) {
            py::object children = (i == 0 && !root_is_record) ? node : node[py::str("content")];
            node = children[py::int_(w.path[i])];
        }
        py::object widths = node[py::str("content")][py::int_(0)][py::str("table_meta")][py::str("max_char_count_per_column")];
        for (const auto& [column, width] : w.columns) widths[py::int_(column)] = py::int_(width);
    }
}

// One operation run on the processor's state. The running id is read from the processor; the id,
// the new elements, the widenings of `tree` (read from `root`) and the working record are written
// back afterwards, also when the operation fails, as the operation left them.
template <class Op>
auto run(py::handle processor, py::handle root, bool root_is_record, Working* working, Op&& op) {
    JsonProcessor p(logger_name(processor));
    p.element_id = processor.attr("element_id").cast<int64_t>();
    auto commit = [&] {
        processor.attr("element_id") = py::int_(p.element_id);
        if (!p.result.empty()) processor.attr("processor_result").attr("extend")(new_elements(std::move(p.result)));
        if (root) apply_widenings(root, root_is_record, p.widenings);
        if (working) working->done();
    };
    try {
        if constexpr (std::is_void_v<decltype(op(p))>) {
            op(p);
            commit();
        } else {
            auto out = op(p);
            commit();
            return out;
        }
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        try {
            commit();
        } catch (...) {
        }
        throw;
    }
}

// The page's tree in the core. A tree the conversion refuses (nested too deep) fails like any
// other page: logged with its failure, and nullopt.
std::optional<Value> page_tree(py::handle item, const std::string& logger) {
    try {
        // A table's rows are read as a grid: a few bytes a cell.
        return pybind::tree_value(item, html_constants::table_constants::table_content_key);
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;  // Ctrl-C, an exit: as it is
        py::object source = item[py::int_(0)][py::str("metadata")][py::str("source")];
        orvant::log::emit(logger, orvant::log::Error, "Failed to process item " + pybind::to_utf8(py::str(source)),
                          std::make_exception_ptr(e));
        return std::nullopt;
    }
}

}  // namespace
}  // namespace orvant::parser::html

ORVANT_BINDINGS(html_json_processor, 31) {
    using namespace orvant;
    using namespace orvant::parser::html;
    auto sub = pybind::submodule(m, "parser.html.nested.html_json_processor");

    // The whole page: a list of Element objects; processor_result and element_id as the walk left
    // them (after a failure: the elements emitted before it, and an empty list is returned).
    sub.def("process_item", [](py::handle processor, py::handle item) -> py::object {
        JsonProcessor p(logger_name(processor));
        std::optional<Value> tree = page_tree(item, p.logger_name());
        if (!tree) {
            processor.attr("element_id") = py::int_(1);
            processor.attr("processor_result") = py::list();
            return py::list();
        }
        bool ok;
        {
            orvant::pybind::ReleasedGil unlocked;
            ok = p.process_item(*tree);
        }
        apply_widenings(item, false, p.widenings);
        processor.attr("element_id") = py::int_(p.element_id);
        py::list elements = new_elements(std::move(p.result));
        processor.attr("processor_result") = elements;
        return ok ? py::object(elements) : py::object(py::list());
    });

    // The page straight to element records (what Element.to_list_dict gives for process_item's
    // result), for the parser.
    sub.def("parse", [](py::handle item, py::str logger) -> py::object {
        JsonProcessor p(pybind::to_utf8(logger));
        std::optional<Value> tree = page_tree(item, p.logger_name());
        if (!tree) return py::list();
        bool ok;
        {
            orvant::pybind::ReleasedGil unlocked;
            ok = p.process_item(*tree);
        }
        apply_widenings(item, false, p.widenings);
        tree.reset();  // the core's copy of the tree is not needed past here
        if (!ok) return py::list();
        // The walk freed a large page's tables as it wrote them: the records' host copy does not
        // sit on that memory (a small page's walk frees too little to be worth the allocator's
        // walk of its free lists).
        size_t text_bytes = 0;
        for (const auto& r : p.result) text_bytes += r.text.size();
        if (text_bytes >= (size_t(16) << 20)) {
            orvant::pybind::ReleasedGil unlocked;  // the allocator's walk holds up no other thread
            orvant::release_freed_memory();
        }
        return records_to_py(std::move(p.result));
    });

    sub.def("add_title_element", [](py::handle processor, py::handle item) {
        Value tree = pybind::tree_value(item);
        run(processor, py::handle(), false, nullptr, [&](JsonProcessor& p) { p.add_title_element(tree); });
    });

    // Operations on one tag record and its working record.
    using RecordOp = void (JsonProcessor::*)(Value&, NestedRecord&);
    auto on_record = [&](const char* name, RecordOp op) {
        sub.def(name, [op](py::handle processor, py::handle current, py::handle data) {
            Value tree = pybind::tree_value(current);
            Working w(data);
            run(processor, current, true, &w, [&](JsonProcessor& p) { (p.*op)(tree, w.record); });
        });
    };
    on_record("extract_data", &JsonProcessor::extract_data);
    on_record("handle_other_cases", &JsonProcessor::handle_other_cases);
    on_record("handle_table_data", &JsonProcessor::handle_table_data);
    sub.def("handle_string_content", [](py::handle processor, py::handle current, py::handle data) {
        Value tree = pybind::tree_value(current);
        Working w(data);
        run(processor, py::handle(), true, &w, [&](JsonProcessor& p) { p.handle_string_content(tree, w.record); });
    });
    sub.def("handle_media_data", [](py::handle processor, py::handle current, py::handle data) {
        Value tree = pybind::tree_value(current);
        Working w(data);
        run(processor, py::handle(), true, &w, [&](JsonProcessor& p) { p.handle_media_data(tree, w.record); });
    });

    sub.def("handle_current_tag", [](py::handle processor, py::handle current, py::handle data) {
        Value tree = pybind::tree_value(current);
        Working w(data);
        Dict args = run(processor, py::handle(), true, &w,
                        [&](JsonProcessor& p) { return p.handle_current_tag(tree, w.record); });
        return py::make_tuple(data, pybind::to_py(Value(std::move(args))));
    });

    // `args` is the caller's options mapping: its "list_number" is written back.
    sub.def("handle_content", [](py::handle processor, py::handle current, py::handle data, py::handle args) {
        Value tree = pybind::tree_value(current);
        Value options = pybind::tree_value(args);
        if (!options.is_dict()) throw parser::TypeError("args must be a dict");
        Working w(data);
        Dict& a = options.as_dict();
        auto give_back = [&] {
            if (const Value* n = a.find("list_number")) args[py::str("list_number")] = pybind::to_py(*n);
        };
        try {
            run(processor, current, true, &w, [&](JsonProcessor& p) { p.handle_content(tree, w.record, a); });
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            give_back();
            throw;
        }
        give_back();
    });

    sub.def("add_link", [](py::handle data) {
        Working w(data);
        JsonProcessor::add_link(w.record);
        w.done();
        return data;
    });
    sub.def("add_index", [](py::handle data) {
        Working w(data);
        JsonProcessor::add_index(w.record);
        w.done();
        return data;
    });
    sub.def("add_result", [](py::handle processor, py::handle data) {
        Working w(data);
        run(processor, py::handle(), false, &w, [&](JsonProcessor& p) { p.add_result(w.record); });
    });

    sub.def("handle_media", [](py::handle current, py::handle data) {
        Value tree = pybind::tree_value(current);
        Working w(data);
        JsonProcessor::handle_media(tree, w.record);
        w.done();
        return data;
    });

    // The blocks: deep copies of `data` for all but the last, which is `data` itself.
    sub.def("handle_table", [](py::handle processor, py::handle current, py::handle data) {
        Value tree = pybind::tree_value(current);
        Working w(data);
        py::object deepcopy = py::module_::import("copy").attr("deepcopy");
        py::object pristine = deepcopy(data);
        auto blocks = run(processor, current, true, &w, [&](JsonProcessor& p) { return p.handle_table(tree, w.record); });
        py::list out;
        for (size_t i = 0; i + 1 < blocks.size(); ++i) {
            py::object copy = deepcopy(pristine);
            write_back(copy, blocks[i], w.before);
            out.append(copy);
        }
        out.append(data);
        return out;
    });

    sub.def(
        "print_row", [](py::handle row, py::handle col_size) {
            return pybind::from_utf8(print_row(pybind::tree_value(row), pybind::tree_value(col_size)));
        },
        py::arg("row"), py::arg("col_size") = py::none());
    sub.def(
        "print_table_separator", [](py::handle row) {
            return pybind::from_utf8(print_table_separator(pybind::tree_value(row)));
        },
        py::arg("row"));
}
