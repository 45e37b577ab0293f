// _core.loader.html.flat: the flat HTML loader, its walk, leaf handlers and merger.
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>

#include "loader/html/flat/html_flat_base_handler.h"
#include "loader/html/flat/html_flat_loader.h"
#include "loader/html/flat/html_flat_merger.h"
#include "loader/html/utils/removed_components_py.h"
#include "loader/html/utils/string_utils.h"
#include "loader/html/html_loader_py.h"
#include "model/metadata_keys.h"
#include "model/record_convert_py.h"
#include "platform/html/html_document_py.h"
#include "python/convert.h"
#include "python/gil.h"
#include "python/module.h"

namespace py = pybind11;

namespace orvant::loader::html::flat {
namespace {

using namespace orvant::loader::html::pybind;
using orvant::pybind::to_utf8;
using orvant::pybind::to_value;

// Tag names of records that come from Python live here for the length of one call.
using Arena = std::deque<std::string>;

// Looks the Element class up on each call; Python's module cache means only the first import loads
// the module.
py::object element_class() { return py::module_::import("orvant.model.element").attr("Element"); }

// Declared ahead because the row_item branch below converts each cell Element by calling this same
// function.
FlatRecord from_element(py::handle el, Arena& arena);

// Builds a working record from a Python Element: text and structure as UTF-8, then each entry of
// its metadata dict. Two keys, html_tags and row_item, are kept beside the metadata when their
// values have the expected shape; every other key, and either of those two when the shape check
// fails, goes through the generic to_value conversion.
FlatRecord from_element(py::handle el, Arena& arena) {
    FlatRecord r;
    r.text = to_utf8(el.attr("text"));
    r.structure = to_utf8(el.attr("structure"));
    py::object md = el.attr("metadata");
    py::dict d = md.attr("dict")();
    for (auto item : d) {
        std::string key = to_utf8(item.first);
        py::handle v = item.second;
        // A tag path is taken only as a list made entirely of str; a list holding anything else
        // falls through to the generic conversion at the end of the loop.
        if (key == keys::html_tags && py::isinstance<py::list>(v)) {
            bool all_text = true;
            for (auto t : v) all_text = all_text && py::isinstance<py::str>(t);
            if (all_text) {
                py::list tags = py::reinterpret_borrow<py::list>(v);
                r.has_tags = true;
                // Walks the list backwards, so tags_rev holds the path reversed: ["div", "p"]
                // gives tags_rev = [p, div]. The decreasing loop runs zero times on an empty list.
                // The deque never moves its strings on push_back, so each stored c_str pointer
                // stays valid while the arena lives.
                for (size_t i = tags.size(); i-- > 0;) {
                    arena.push_back(to_utf8(tags[i]));
                    r.tags_rev.push_back(arena.back().c_str());
                }
                // The metadata keeps only an empty placeholder under the key; the path itself
                // lives in tags_rev, and the key is marked as the record's own.
                r.metadata.set(key, Value());
                r.mark(html_tags_key);
                continue;
            }
        }
        // Cells are converted recursively with the same arena. If any item lacks a metadata
        // attribute, the partly built rows are dropped and the whole list is converted generically
        // instead.
        if (key == keys::row_item && py::isinstance<py::list>(v)) {
            Records rows;
            bool all_elements = true;
            for (auto item_el : v) {
                if (!py::hasattr(item_el, "metadata")) {
                    all_elements = false;
                    break;
                }
                rows.push_back(from_element(item_el, arena));
            }
            if (all_elements) {
                r.rows = std::make_shared<RowCells>(std::move(rows));
                r.metadata.set(key, Value());
                r.mark(row_item_key);
                continue;
            }
        }
        r.metadata.set(key, to_value(v));
    }
    return r;
}

// Every record converted here shares one arena, so their tag pointers stay valid only as long as
// the caller's arena does.
Records from_elements(py::handle contents, Arena& arena) {
    Records out;
    for (auto el : contents) out.push_back(from_element(el, arena));
    return out;
}

// Records as Element objects, through the one conversion. A row record's row_item holds its cell
// records as Element objects too, as the table handlers and FlatTableUtils take them.
py::list to_elements(Records&& records) {
    // Converts in two passes: one bulk from_list_dict call for all records, then a fix-up of row
    // records. Indexes of records with rows are noted before to_record consumes the record,
    // because the bulk call leaves each row_item as plain dicts.
    model::Records out;
    out.reserve(records.size());
    std::vector<size_t> with_rows;
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].rows) with_rows.push_back(i);
        out.push_back(std::move(records[i]).to_record());
    }
    // Drops the moved-from working records before the host objects are built, so both are not held
    // at once.
    records.clear();
    py::object element = element_class();
    py::list elements = element.attr("from_list_dict")(model::pybind::records_to_py(std::move(out)));
    const py::str row_item(keys::row_item.data(), keys::row_item.size());
    for (size_t i : with_rows) {
        py::object md = elements[i].attr("metadata");
        // Defaults to None when the key is missing, and PyList_Check is false for None, so only an
        // actual list of cell dicts is turned into Elements.
        py::object cells = py::getattr(md, row_item, py::none());
        if (PyList_Check(cells.ptr())) md.attr(row_item) = element.attr("from_list_dict")(cells);
    }
    return elements;
}

// Wraps the single record in a list of one and returns the first Element of the converted list.
py::object to_element(FlatRecord r) {
    Records one;
    one.push_back(std::move(r));
    return to_elements(std::move(one))[0];
}

// Flat records as new element-record dicts. Metadata that several records share (the page's) is
// converted once: each record gets a shallow copy of that dict, so a page's metadata values are
// one host object however many records carry them (a list, tuple or dict among them is copied for
// each record), with the keys the walk kept beside the metadata set in their places. Each working
// record is freed once it is in the host.
class FlatToPy {
public:
    // Turns one working record into an element-record dict and empties it. The steps run in order:
    // structure, then text, then metadata. Each text is released before any cell records are
    // converted, so the host keeps fewer strings at once.
    py::object convert(FlatRecord&& r) {
        py::object structure = structure_of(r.structure);
        // The text first: it is gone from here before a table's cells convert, and the cells' host
        // texts (a made-up header of a million columns) are never held beside it.
        r.settle_text();
        py::object text = orvant::pybind::from_utf8(r.text);
        // Swapping with an empty string frees the buffer itself, which clear() would keep.
        std::string().swap(r.text);
        py::object md = metadata_of(r);
        for (auto& o : r.own) {
            PyObject* key = key_object(o.key);
            // A gone or fresh key may already be in the dict copied from a shared base, so it is
            // removed first. The membership check matters because PyDict_DelItem raises KeyError
            // on a missing key. A gone key is then left out.
            if (o.gone || o.fresh) {
                if (PyDict_Contains(md.ptr(), key) == 1 && PyDict_DelItem(md.ptr(), key) < 0) throw py::error_already_set();
                if (o.gone) continue;
            }
            py::object v;
            if (o.key == html_tags_key) {
                if (!r.has_tags) continue;
                // Rebuilds the path outermost-first by walking tags_rev backwards, so [p, div]
                // becomes ["div", "p"]. Each tag string comes from the per-converter cache.
                py::list path(r.tags_rev.size());
                size_t i = 0;
                for (auto it = r.tags_rev.rbegin(); it != r.tags_rev.rend(); ++it) path[i++] = tag_object(*it);
                v = std::move(path);
            } else if (o.key == row_item_key) {
                if (!r.rows) continue;
                // Each cell converts through this same method, sharing the key, tag, structure and
                // base-metadata caches with its row.
                py::list items(r.rows->size());
                size_t i = 0;
                for (size_t c = 0; c < r.rows->size(); ++c) items[i++] = convert(r.rows->record(c));
                v = std::move(items);
            } else {
                v = orvant::pybind::to_py(std::move(o.value));
            }
            if (PyDict_SetItem(md.ptr(), key, v.ptr()) < 0) throw py::error_already_set();
        }
        py::object rec = orvant::model::pybind::record_dict(text.ptr(), structure.ptr(), md.ptr());
        // Resets the record so whatever it still owns, such as tags and rows, is freed as soon as
        // its dict exists.
        r = FlatRecord{};
        return rec;
    }

private:
    // One cached conversion of a shared metadata object: the host dict that each record's copy is
    // made from, plus the keys whose values need a fresh copy per record.
    struct Base {
        orvant::model::Metadata held;  // keeps the shared entries (and so their address) alive
        py::object dict;
        std::vector<py::object> containers;  // keys whose values each record copies
    };

    // Metadata without an identity, or one not shared, is released and converted into a new dict,
    // so its values move instead of being copied. Shared metadata is converted once per identity
    // and then shallow-copied per record. For example, 1000 records carrying the page metadata
    // share one host object for each string value, while a list value is copied 1000 times, so
    // editing one record's list never reaches another record.
    py::object metadata_of(FlatRecord& r) {
        const void* identity = r.metadata.identity();
        if (!identity || !r.metadata.shared()) {
            std::vector<orvant::model::Metadata::Entry> entries = r.metadata.release();
            py::dict d;
            for (auto& e : entries)
                if (PyDict_SetItem(d.ptr(), key_object(e.key), orvant::pybind::to_py(std::move(e.value)).ptr()) < 0)
                    throw py::error_already_set();
            return d;
        }
        auto it = bases_.find(identity);
        if (it == bases_.end()) {
            Base b;
            b.held = r.metadata;
            py::dict d;
            for (const auto& e : r.metadata) {
                py::object v = orvant::pybind::to_py(e.value);
                if (PyDict_SetItem(d.ptr(), key_object(e.key), v.ptr()) < 0) throw py::error_already_set();
                if (e.value.is_sequence() || e.value.is_dict() || e.value.is_opaque())
                    b.containers.push_back(py::reinterpret_borrow<py::object>(key_object(e.key)));
            }
            b.dict = std::move(d);
            it = bases_.emplace(identity, std::move(b)).first;
        }
        PyObject* copy = PyDict_Copy(it->second.dict.ptr());
        if (!copy) throw py::error_already_set();
        py::object md = py::reinterpret_steal<py::object>(copy);
        for (const auto& k : it->second.containers) {
            // PyDict_GetItem returns a borrowed reference from the copy. Setting the item
            // afterwards replaces the shared container with this record's own copy.
            py::object v = orvant::model::pybind::copy_host_value(PyDict_GetItem(copy, k.ptr()));
            if (PyDict_SetItem(copy, k.ptr(), v.ptr()) < 0) throw py::error_already_set();
        }
        return md;
    }

    // The vector is indexed by key id and grows on demand, so each key name becomes a host string
    // once per converter. The returned pointer is borrowed from the vector's entry.
    PyObject* key_object(keys::KeyId k) {
        if (k >= key_objects_.size()) key_objects_.resize(k + 1);
        if (!key_objects_[k]) key_objects_[k] = orvant::pybind::from_utf8(keys::name(k));
        return key_objects_[k].ptr();
    }

    // Cached by string content rather than by pointer, so equal tags from different arenas share
    // one host string. A null tag maps to the empty string.
    py::object tag_object(const char* tag) {
        auto it = tags_.find(tag ? tag : "");
        if (it != tags_.end()) return it->second;
        py::object s = orvant::pybind::from_utf8(tag ? tag : "");
        tags_.emplace(tag ? tag : "", s);
        return s;
    }

    // Records of one page repeat a few structure strings, so each distinct string is converted
    // once.
    py::object structure_of(const std::string& s) {
        auto it = structures_.find(s);
        if (it != structures_.end()) return it->second;
        py::object o = orvant::pybind::from_utf8(s);
        structures_.emplace(s, o);
        return o;
    }

    std::unordered_map<const void*, Base> bases_;
    std::vector<py::object> key_objects_;
    std::unordered_map<std::string, py::object> tags_;  // by name: records from the host own theirs
    std::unordered_map<std::string, py::object> structures_;
};

// The page metadata a caller gives (an ElementMetadata) as the walk's metadata.
model::Metadata head_of(py::handle metadata) { return model::Metadata::from_dict(metadata_dict(metadata)); }

// Yields a null node when the selection holds no nodes.
NodeRef first_node(const Nodes& n) { return NodeRef{&n.doc, n.nodes.empty() ? nullptr : n.nodes.front()}; }

// Copies the tag name into the call's arena so the records built from it never point into the
// document. A missing tag stays null.
const char* arena_tag(Arena& arena, const Nodes& n) {
    const char* tag = tag_name(first_node(n));
    if (!tag) return nullptr;
    arena.emplace_back(tag);
    return arena.back().c_str();
}

// The lookup captures `n` by reference, so it must not be called after the Nodes it was made from
// is gone. Every caller here uses it within the same call.
AttributeLookup attr_of(const Nodes& n) {
    return [&n](std::string_view name) { return attribute(first_node(n), std::string(name).c_str()); };
}

// Builds a named Python function for one leaf kind. The kind is captured by value, so each
// function keeps its own.
py::object leaf_handler(const char* name, LeafKind kind) {
    return py::cpp_function(
        [kind](py::handle sel, py::handle metadata) {
            Nodes n = nodes_of(sel);
            return to_elements(handle_leaf(kind, first_node(n), head_of(metadata)));
        },
        py::name(name), py::arg("content_selector"), py::arg("metadata"));
}

// Inserts `tag` in front of html_tags of each Python record, in place (an absent path becomes
// an empty list first).
py::list other_tag_in_place(py::handle tag, py::list contents) {
    // Mutates the caller's Elements and returns the same list object. For tag "div" and html_tags
    // ["p"], the path becomes ["div", "p"]. A missing or None path becomes a new list attached to
    // the metadata before the insert.
    for (auto el : contents) {
        py::object md = el.attr("metadata");
        py::object tags = py::getattr(md, "html_tags", py::none());
        if (tags.is_none()) {
            tags = py::list();
            md.attr("html_tags") = tags;
        }
        tags.attr("insert")(0, tag);
    }
    return contents;
}

}  // namespace
}  // namespace orvant::loader::html::flat

ORVANT_BINDINGS(html_flat_loader, 35) {
    using namespace orvant::loader::html::flat;
    using namespace orvant::loader::html::pybind;
    using orvant::Dict;
    using orvant::loader::html::RemovedTest;
    // Three submodules are created: the loader itself, the leaf handlers and the merger.
    auto sub = orvant::pybind::submodule(m, "loader.html.flat");
    auto leaf = orvant::pybind::submodule(m, "loader.html.flat.base_handler");
    auto merger = orvant::pybind::submodule(m, "loader.html.flat.merger");

    sub.def(
        "load_from_html_string",
        [](py::handle url, py::handle html_content, py::handle removed_components, py::handle element_metadata) {
            // The failure-text hook is installed before the walk, so a WalkError raised inside it
            // carries its text.
            install_failure_text_hook();
            // The walk reads each table row once: the page keeps its plain rows packed until then.
            py::object response = orvant::html::pybind::make_response(
                url, py::reinterpret_borrow<py::object>(html_content), py::str("utf-8"), true);
            // None selects the default removed-component filter; any other value is used as given.
            py::object filter = removed_components.is_none() ? default_removed_components()
                                                             : py::reinterpret_borrow<py::object>(removed_components);
            RemovedTest removed = removed_test(filter);
            Dict head = page_head(response, element_metadata);
            orvant::model::Records titles = title_records(head);
            const auto& doc = response.cast<const orvant::html::pybind::PyResponse&>().response.document();
            // The markup size is taken as len() of the object the caller passed, and it sets the
            // walk's table budget.
            const size_t page_bytes = py::len(html_content);
            orvant::model::Metadata page = orvant::model::Metadata::from_dict(head);
            Records records;
            // Declared in this call so the tag names outlive every record, which are all converted
            // before the call returns.
            TagNames names;  // the records' tag names: the walk frees the tables' nodes
            {
                // A filter that never calls back lets the walk run without the GIL.
                std::optional<orvant::pybind::ReleasedGil> unlocked;
                // The GIL is released only for filters with native rules. The inner block ends
                // before any Python object is touched again, so the GIL is back before the title
                // records convert.
                if (orvant::loader::html::pybind::native_removal_rules(filter)) unlocked.emplace();
                records = extract_html_element(doc, orvant::loader::html::body_elements(*doc), std::move(page), removed,
                                               page_bytes, &names);
            }
            // The title records, then the walk's; each working record's memory goes as soon as it
            // is in the host.
            const size_t n_titles = titles.size();
            py::list head_records = orvant::model::pybind::records_to_py(std::move(titles));
            orvant::pybind::CollectorPause pause;
            orvant::pybind::SharedTexts texts;  // a table's cells repeat their short texts
            // Sized exactly: the title records first, then one slot for each walk record.
            py::list out(n_titles + records.size());
            for (size_t i = 0; i < n_titles; ++i) out[i] = head_records[i];
            // One converter for the whole page, so the page metadata dict, key names, tags and
            // structures are converted once and shared by every record.
            FlatToPy convert;
            for (size_t i = 0; i < records.size(); ++i) out[n_titles + i] = convert.convert(std::move(records[i]));
            return out;
        },
        py::arg("url"), py::arg("html_content"), py::arg("removed_components") = py::none(),
        py::arg("element_metadata") = py::none());

    sub.def(
        "extract_html_element",
        [](py::handle sel, py::handle html_head, py::handle removed_components) {
            install_failure_text_hook();
            Nodes n = nodes_of(sel);
            // No tag-name set is passed, so the walk frees no nodes and the caller's selection
            // stays intact after the call.
            Records records = extract_html_element(n.doc, n.nodes, head_of(html_head), removed_test(removed_components),
                                                   SIZE_MAX / 1024);
            return to_elements(std::move(records));
        },
        py::arg("content_selector"), py::arg("html_head"), py::arg("removed_components"));

    // ---- leaf handlers
    leaf.def(
        "is_base_element",
        [](py::handle sel, py::handle removed_components) {
            // None and plain strings count as leaves, and so does a selection that fails to
            // resolve to valid nodes.
            if (sel.is_none() || py::isinstance<py::str>(sel)) return true;
            Nodes n = nodes_of(sel);
            if (!n.valid) return true;
            return is_base_element(first_node(n), removed_test(removed_components));
        },
        py::arg("content_selector"), py::arg("removed_components"));
    leaf.def(
        "handle_base_element",
        [](py::handle sel, py::handle html_head, py::handle removed_components) -> py::object {
            // The head is converted before the None check, so a malformed head raises even when
            // the selector is None.
            const orvant::model::Metadata head = head_of(html_head);
            if (sel.is_none()) return py::list();
            // A string selector becomes one cleaned text record; _create_text_dict below keeps its
            // message as given.
            if (py::isinstance<py::str>(sel)) {
                Records one;
                one.push_back(text_record(orvant::loader::html::clean_text(orvant::pybind::to_utf8(sel)), head));
                return to_elements(std::move(one));
            }
            Nodes n = nodes_of(sel);
            return to_elements(handle_base_element(first_node(n), head, removed_test(removed_components)));
        },
        py::arg("content_selector"), py::arg("html_head"), py::arg("removed_components"));
    leaf.def(
        "_create_text_dict",
        [](py::handle message, py::handle metadata) {
            return to_element(text_record(orvant::pybind::to_utf8(message), head_of(metadata)));
        },
        py::arg("message"), py::arg("metadata"));
    struct Named {
        const char* name;
        LeafKind kind;
    };
    // Audio and video share _handle_media, which is registered with the Audio kind; get_handler
    // maps both tags to it.
    static const Named handlers[] = {{"_handle_img", LeafKind::Img},     {"_handle_input", LeafKind::Input},
                                     {"_handle_svg", LeafKind::Svg},     {"_handle_iframe", LeafKind::Iframe},
                                     {"_handle_media", LeafKind::Audio}, {"_handle_embed", LeafKind::Embed},
                                     {"_handle_br", LeafKind::Br}};
    for (const auto& h : handlers) leaf.attr(h.name) = leaf_handler(h.name, h.kind);
    leaf.def(
        "_handle_source",
        [](py::handle sel) {
            Nodes n = nodes_of(sel);
            py::dict d;
            d["tag"] = "source";
            // The dict always names the tag. It carries src and type only when source_pick returns
            // a pair.
            if (auto picked = source_pick(first_node(n))) {
                d["src"] = orvant::html::pybind::text_of(picked->first);
                d["type"] = orvant::html::pybind::text_of(picked->second);
            }
            return d;
        },
        py::arg("content_selector"));
    leaf.def(
        "get_handler",
        [leaf](py::handle tag) -> py::object {
            // Exact, case-sensitive match. A non-string tag or an unknown name gives None.
            static const std::pair<const char*, const char*> table[] = {
                {"img", "_handle_img"},     {"input", "_handle_input"},   {"svg", "_handle_svg"},
                {"iframe", "_handle_iframe"}, {"audio", "_handle_media"}, {"video", "_handle_media"},
                {"embed", "_handle_embed"}, {"br", "_handle_br"}};
            if (!py::isinstance<py::str>(tag)) return py::none();
            std::string t = orvant::pybind::to_utf8(tag);
            for (const auto& [k, v] : table)
                if (t == k) return leaf.attr(v);
            return py::none();
        },
        py::arg("tag"));

    // ---- merger
    merger.def(
        "_flatten_elements",
        [](py::handle contents, py::handle html_head, py::handle separator) {
            // The arena lives only for this call; the returned Element is built before the arena
            // goes.
            Arena arena;
            Records rs = from_elements(contents, arena);
            return to_element(flatten_elements(rs, head_of(html_head), orvant::pybind::to_utf8(separator)));
        },
        py::arg("contents"), py::arg("html_head"), py::arg("separator") = " ");
    merger.def(
        "merge_html_elements",
        [merger](py::handle sel, py::list contents, py::handle html_head) -> py::object {
            Nodes n = nodes_of(sel);
            const char* tag = tag_name(first_node(n));
            // For an Other tag, the elements are returned in place with the tag prepended, with no
            // conversion. A null tag is inserted as None.
            if (merge_kind(tag) == MergeKind::Other)
                return other_tag_in_place(tag ? py::object(py::str(tag)) : py::object(py::none()), contents);
            // Lists are looked up on the module at call time and handled by _handle_list.
            if (merge_kind(tag) == MergeKind::List) return merger.attr("_handle_list")(sel, contents, html_head);
            Arena arena;
            return to_elements(merge_html_elements(arena_tag(arena, n), attr_of(n), from_elements(contents, arena),
                                                   head_of(html_head)));
        },
        py::arg("content_selector"), py::arg("contents"), py::arg("html_head"));
    merger.def(
        "_handle_other_tag",
        [](py::handle sel, py::list contents, py::handle) {
            Nodes n = nodes_of(sel);
            const char* tag = tag_name(first_node(n));
            return other_tag_in_place(tag ? py::object(py::str(tag)) : py::object(py::none()), contents);
        },
        py::arg("content_selector"), py::arg("contents"), py::arg("_"));
    merger.def(
        "_handle_list",
        [](py::handle sel, py::list contents, py::handle html_head) {
            Nodes n = nodes_of(sel);
            Arena arena;
            Records rs = from_elements(contents, arena);
            const char* tag = arena_tag(arena, n);
            // The children's texts are rewritten in place, as the list indents their lines.
            std::vector<std::string> items;
            items.reserve(rs.size());
            long number = 1;
            for (auto& r : rs) items.push_back(FlatText(r.text, list_marker(tag, number++).size()).str());
            FlatRecord out = join_list(tag, rs, head_of(html_head));
            size_t i = 0;
            // Writes the indented texts back onto the caller's Elements in the same order they
            // were read. This relies on one record per element of `contents`.
            for (auto el : contents) el.attr("text") = orvant::html::pybind::text_of(items[i++]);
            Records one;
            one.push_back(std::move(out));
            return to_elements(std::move(one));
        },
        py::arg("content_selector"), py::arg("contents"), py::arg("html_head"));
    struct Kinded {
        const char* name;
        MergeKind kind;
    };
    static const Kinded mergers[] = {{"_handle_a", MergeKind::Link},       {"_handle_p", MergeKind::Paragraph},
                                     {"_handle_h", MergeKind::Heading},    {"_handle_list_item", MergeKind::ListItem},
                                     {"_handle_table_item", MergeKind::TableItem},
                                     {"_handle_table_row", MergeKind::TableRow}, {"_handle_table", MergeKind::Table}};
    for (const auto& k : mergers) {
        // Copies the kind so each lambda captures its own value rather than the loop's reference.
        MergeKind kind = k.kind;
        merger.attr(k.name) = py::cpp_function(
            [kind](py::handle sel, py::list contents, py::handle html_head) {
                Nodes n = nodes_of(sel);
                Arena arena;
                const char* tag = arena_tag(arena, n);
                Records rs = from_elements(contents, arena);
                const orvant::model::Metadata head = head_of(html_head);
                Records out;
                switch (kind) {
                    // The href attribute goes to the link handler, and colspan and rowspan go to
                    // the cell handler below.
                    case MergeKind::Link: out = handle_a(attr_of(n)("href"), std::move(rs), head); break;
                    case MergeKind::Paragraph: out = handle_p(std::move(rs), head); break;
                    case MergeKind::Heading: out = handle_h(tag, std::move(rs), head); break;
                    case MergeKind::ListItem: out = handle_list_item(tag, std::move(rs), head); break;
                    case MergeKind::TableItem:
                        out = handle_table_item(tag, attr_of(n)("colspan"), attr_of(n)("rowspan"), std::move(rs), head);
                        break;
                    case MergeKind::TableRow: out = handle_table_row(tag, std::move(rs), head); break;
                    case MergeKind::Table: out = handle_table(std::move(rs), head); break;
                    // Each kind in the mergers table has a case; any other kind would return an
                    // empty list.
                    default: break;
                }
                return to_elements(std::move(out));
            },
            py::name(k.name), py::arg("content_selector"), py::arg("contents"), py::arg("html_head"));
    }
    merger.def(
        "_get_handler",
        [merger](py::handle tag) -> py::object {
            // Other tags, and non-string tags (passed as null), resolve to _handle_other_tag. List
            // maps to _handle_list, which is defined separately from the mergers table.
            const char* name = "_handle_other_tag";
            std::string t = py::isinstance<py::str>(tag) ? orvant::pybind::to_utf8(tag) : std::string();
            switch (merge_kind(py::isinstance<py::str>(tag) ? t.c_str() : nullptr)) {
                case MergeKind::Link: name = "_handle_a"; break;
                case MergeKind::Paragraph: name = "_handle_p"; break;
                case MergeKind::Heading: name = "_handle_h"; break;
                case MergeKind::ListItem: name = "_handle_list_item"; break;
                case MergeKind::List: name = "_handle_list"; break;
                case MergeKind::TableItem: name = "_handle_table_item"; break;
                case MergeKind::TableRow: name = "_handle_table_row"; break;
                case MergeKind::Table: name = "_handle_table"; break;
                case MergeKind::Other: break;
            }
            return merger.attr(name);
        },
        py::arg("tag"));
}
