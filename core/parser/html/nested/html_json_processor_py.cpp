// _core.parser.html.nested.html_json_processor: the walk of HTMLJsonProcessor over a caller's
// nested tag tree, and each of its operations on the caller's NestedElement objects.
//
// The tree crosses into the core once per call; widths lists that a table widens are written back
// into the caller's own tree. Working records cross as NestedElement objects: their text,
// structure, element_id and metadata keys are read before an operation and written back after it
// (keys the operation removed are deleted, changed ones set). The processor's running id and its
// result list live on the Python object (`element_id`, `processor_result`).
#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/metadata_keys.h"
#include "model/record_convert_py.h"
#include "model/record_py.h"
#include "parser/html/nested/html_json_processor.h"
#include "platform/logging/log.h"
#include "python/convert.h"
#include "python/module.h"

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

// The emitted records as the model's element records (what Element.to_list_dict gives for their
// elements): the page entries (their key ids found once per page), the context keys, then
// "element_id" (in its place when the context holds it).
class NestedToRecords {
public:
    // Records [from, to) of `records`, each working record freed once moved over.
    model::Records take(std::vector<NestedRecord>& records, size_t from, size_t to) {
        model::Records out(to - from);
        for (size_t i = from; i < to; ++i) {
            NestedRecord r = std::move(records[i]);
            if (r.page.get() != page_) {
                hold_ = r.page;  // kept, so that no later page takes its address
                page_ = hold_.get();
                page_keys_.clear();
                if (page_)
                    for (const auto& [key, value] : *page_) page_keys_.push_back(keys::intern(key.as_str()));
            }
            model::Record& e = out[i - from];
            e.text = std::move(r.text);
            e.structure = std::move(r.structure);
            model::Metadata& md = e.metadata;
            md.reserve((page_ ? page_->size() : 0) + r.context.size() + 1);
            if (page_) {
                const auto& items = page_->items();
                for (size_t k = 0; k < items.size(); ++k) md.append(page_keys_[k], items[k].second);
            }
            for (auto& [key, value] : r.context) {
                keys::KeyId k = context_key(key);
                md.set(k, k == id_key_ ? Value(r.element_id) : std::move(value));
            }
            md.set(id_key_, Value(r.element_id));
        }
        return out;
    }

private:
    keys::KeyId context_key(const Value& key) {
        if (!key.is_str()) throw model::TypeError("keywords must be strings");
        for (const auto& [name, id] : context_keys_)
            if (name == key.as_str()) return id;
        context_keys_.emplace_back(key.as_str(), keys::intern(key.as_str()));
        return context_keys_.back().second;
    }

    const keys::KeyId id_key_ = keys::id(keys::element_id);
    std::shared_ptr<const Dict> hold_;
    const Dict* page_ = nullptr;
    std::vector<keys::KeyId> page_keys_;
    // Working keys, few and recurring.
    std::vector<std::pair<std::string, keys::KeyId>> context_keys_;
};

// The element records of the emitted records through the one conversion, a batch at a time.
py::list records_to_py(std::vector<NestedRecord>&& records) {
    NestedToRecords convert;
    py::list out = model::pybind::records_to_py(
        records.size(), [&](size_t from, size_t to, model::Records& batch) { batch = convert.take(records, from, to); });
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
    r.element_id = py::getattr(data, "element_id", py::int_(0)).cast<int64_t>();
    return r;
}

// Writes a record back into the NestedElement it was read from (`before`: its metadata then).
void write_back(py::handle data, const NestedRecord& r, const Dict& before) {
    data.attr("text") = pybind::from_utf8(r.text);
    data.attr("structure") = pybind::from_utf8(r.structure);
    data.attr("element_id") = py::int_(r.element_id);
    py::object md = data.attr("metadata");
    for (const auto& [key, value] : before)
        if (!r.context.find(key) && PyObject_DelAttr(md.ptr(), pybind::to_py(key).ptr()) < 0)
            throw py::error_already_set();
    for (const auto& [key, value] : r.context) {
        const Value* old = before.find(key);
        if (old && *old == value) continue;
        if (PyObject_SetAttr(md.ptr(), pybind::to_py(key).ptr(), pybind::to_py(value).ptr()) < 0)
            throw py::error_already_set();
    }
}

// A working record read from a NestedElement, to be written back when the operation is done.
struct Working {
    explicit Working(py::handle obj) : data(obj), record(record_of(obj)), before(record.context) {}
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
        widths[py::int_(w.column)] = pybind::to_py(w.width);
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
        return pybind::to_value(item);
    } catch (py::error_already_set& e) {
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
            py::gil_scoped_release unlocked;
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
            py::gil_scoped_release unlocked;
            ok = p.process_item(*tree);
        }
        apply_widenings(item, false, p.widenings);
        tree.reset();  // the core's copy of the tree is not needed past here
        if (!ok) return py::list();
        return records_to_py(std::move(p.result));
    });

    sub.def("add_title_element", [](py::handle processor, py::handle item) {
        Value tree = pybind::to_value(item);
        run(processor, py::handle(), false, nullptr, [&](JsonProcessor& p) { p.add_title_element(tree); });
    });

    // Operations on one tag record and its working record.
    using RecordOp = void (JsonProcessor::*)(Value&, NestedRecord&);
    auto on_record = [&](const char* name, RecordOp op) {
        sub.def(name, [op](py::handle processor, py::handle current, py::handle data) {
            Value tree = pybind::to_value(current);
            Working w(data);
            run(processor, current, true, &w, [&](JsonProcessor& p) { (p.*op)(tree, w.record); });
        });
    };
    on_record("extract_data", &JsonProcessor::extract_data);
    on_record("handle_other_cases", &JsonProcessor::handle_other_cases);
    on_record("handle_table_data", &JsonProcessor::handle_table_data);
    sub.def("handle_string_content", [](py::handle processor, py::handle current, py::handle data) {
        Value tree = pybind::to_value(current);
        Working w(data);
        run(processor, py::handle(), true, &w, [&](JsonProcessor& p) { p.handle_string_content(tree, w.record); });
    });
    sub.def("handle_media_data", [](py::handle processor, py::handle current, py::handle data) {
        Value tree = pybind::to_value(current);
        Working w(data);
        run(processor, py::handle(), true, &w, [&](JsonProcessor& p) { p.handle_media_data(tree, w.record); });
    });

    sub.def("handle_current_tag", [](py::handle processor, py::handle current, py::handle data) {
        Value tree = pybind::to_value(current);
        Working w(data);
        Dict args = run(processor, py::handle(), true, &w,
                        [&](JsonProcessor& p) { return p.handle_current_tag(tree, w.record); });
        return py::make_tuple(data, pybind::to_py(Value(std::move(args))));
    });

    // `args` is the caller's options mapping: its "list_number" is written back.
    sub.def("handle_content", [](py::handle processor, py::handle current, py::handle data, py::handle args) {
        Value tree = pybind::to_value(current);
        Value options = pybind::to_value(args);
        if (!options.is_dict()) throw parser::TypeError("args must be a dict");
        Working w(data);
        Dict& a = options.as_dict();
        auto give_back = [&] {
            if (const Value* n = a.find("list_number")) args[py::str("list_number")] = pybind::to_py(*n);
        };
        try {
            run(processor, current, true, &w, [&](JsonProcessor& p) { p.handle_content(tree, w.record, a); });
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
        Value tree = pybind::to_value(current);
        Working w(data);
        JsonProcessor::handle_media(tree, w.record);
        w.done();
        return data;
    });

    // The blocks: deep copies of `data` for all but the last, which is `data` itself.
    sub.def("handle_table", [](py::handle processor, py::handle current, py::handle data) {
        Value tree = pybind::to_value(current);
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
            return pybind::from_utf8(print_row(pybind::to_value(row), pybind::to_value(col_size)));
        },
        py::arg("row"), py::arg("col_size") = py::none());
    sub.def(
        "print_table_separator", [](py::handle row) {
            return pybind::from_utf8(print_table_separator(pybind::to_value(row)));
        },
        py::arg("row"));
}
