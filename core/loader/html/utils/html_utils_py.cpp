// _core.loader.html.utils: the HTML loaders' helpers seen from Python (the modules of
// orvant.loader.html.utils are glue over these).
//   clean_text(text) remove_extension(name) append_character(text, c)
//   set_removed_components_class(cls) default_html_tags() is_removed_component(tag, class_, rc)
//   check_list_in_substring(message, check_list)
//   is_html_content(content) extract_html_head(response, element_metadata)
//   extract_html_title_tag(metadata)
//   TableUtils(table_selector)  FlatTableUtils()
#include <pybind11/stl.h>

#include "host/host_rules.h"
#include "loader/html/utils/flat_table_utils.h"
#include "loader/html/utils/html_utils.h"
#include "loader/html/utils/removed_components.h"
#include "loader/html/utils/removed_components_py.h"
#include "loader/html/utils/string_utils.h"
#include "loader/html/utils/table_utils.h"
#include "platform/html/html_document_py.h"
#include "platform/table_render/table_render.h"
#include "python/convert.h"
#include "python/gil.h"
#include "python/module.h"
#include "model/element_constants.h"
#include "platform/logging/console.h"
#include "utils/html_constants.h"

namespace py = pybind11;
namespace lh = orvant::loader::html;
using orvant::pybind::from_utf8;
using orvant::pybind::to_utf8;

namespace {

// RemovedComponents itself, set once by orvant.loader.html.utils.removed_components (a reference
// kept for the life of the process), and its three getters as the class defines them.
PyObject* g_removed_components_class = nullptr;
const char* const kGetterNames[3] = {"get_html_tags", "get_partial_class", "get_full_class"};
// Filled by set_removed_components_class, index by index, so g_getter_names[i] and
// g_default_getters[i] always name and hold the same getter. Both stay null until that call.
PyObject* g_getter_names[3] = {};
PyObject* g_default_getters[3] = {};

// Whether `rc` answers its three getters with RemovedComponents' own functions: found on its class
// (or a base) as RemovedComponents defines them, not replaced on the class nor set on the instance,
// and looked up the usual way. Such a filter gives the built-in rules.
bool default_getters(py::handle rc) {
    // Before the class is registered there is nothing to compare against, so every object goes
    // through PyRemovalRules.
    if (!g_removed_components_class) return false;
    PyTypeObject* type = Py_TYPE(rc.ptr());
    // Only the generic attribute lookup qualifies, because a type with its own tp_getattro slot
    // could answer the getters some other way.
    if (type->tp_getattro != PyObject_GenericGetAttr) return false;
    for (int i = 0; i < 3; ++i)
        if (_PyType_Lookup(type, g_getter_names[i]) != g_default_getters[i]) return false;
    // Without an instance dict, nothing on the object itself can shadow the getters.
    if (!(type->tp_flags & Py_TPFLAGS_MANAGED_DICT) && type->tp_dictoffset == 0) return true;  // no instance dict
    // Gives a new reference, held just below, or null with an error set. That error is cleared and
    // the object is treated as not default.
    PyObject* own = PyObject_GenericGetDict(rc.ptr(), nullptr);
    if (!own) {
        PyErr_Clear();
        return false;
    }
    py::object held = py::reinterpret_steal<py::object>(own);
    if (!PyDict_Check(own)) return false;
    for (int i = 0; i < 3; ++i) {
        // A getter name in the instance dict would shadow the plain function found on the type, so
        // its presence disqualifies the object. A lookup error propagates as a Python error.
        const int has = PyDict_Contains(own, g_getter_names[i]);
        if (has < 0) throw py::error_already_set();
        if (has) return false;
    }
    return true;
}

// Keeps one entry per item, so the list's length and order match the Python side. A non-iterable
// argument raises from pybind's iteration.
std::vector<std::string> string_entries(py::handle list) {
    std::vector<std::string> out;
    for (py::handle item : list)
        if (py::isinstance<py::str>(item)) out.push_back(to_utf8(item));
        else out.push_back(std::string("\0not a string", 13));  // never equals a name or token
    return out;
}

class PyRemovalRules : public lh::RemovalRules {
public:
    // Holds its own reference to the filter object, so the rules do not depend on the caller's
    // handle staying alive.
    explicit PyRemovalRules(py::handle obj) : obj_(py::reinterpret_borrow<py::object>(obj)) {}
    // The caller's own methods (a subclass may override them) run as the caller's code (call_host).
    std::vector<std::string> html_tags() const override { return entries("get_html_tags"); }
    std::vector<std::string> partial_class() const override { return entries("get_partial_class"); }
    std::vector<std::string> full_class() const override { return entries("get_full_class"); }

private:
    // The method is looked up by name on every call, so a getter replaced after these rules were
    // built is still the one asked.
    std::vector<std::string> entries(const char* method) const {
        return string_entries(orvant::pybind::call_host(obj_.attr(method)));
    }

    py::object obj_;
};

// None and any non-string both give nullopt, so the C++ side sees "no tag" or "no class" instead
// of an error.
std::optional<std::string> optional_text(py::handle h) {
    if (h.is_none() || !py::isinstance<py::str>(h)) return std::nullopt;
    return to_utf8(h);
}

// Imported on each use; repeated imports are answered from the module cache.
py::object html_load_exception() {
    return py::module_::import("orvant.loader.html.exception").attr("HtmlLoadException");
}

// Raises HtmlLoadException(prefix + str(error)) with the error being handled as its cause.
[[noreturn]] void raise_wrapped(py::error_already_set& e, const char* prefix) {
    if (!e.matches(PyExc_Exception)) throw;  // Ctrl-C, an exit: as it is, never wrapped
    std::string text = prefix;
    text += to_utf8(py::str(e.value()));
    // raise_from makes HtmlLoadException the current error, with e as its __cause__; the throw
    // then carries it out. For example, an error reading "boom" becomes "Failed to get metadata
    // from response: boom".
    py::raise_from(e, html_load_exception().ptr(), text.c_str());
    throw py::error_already_set();
}

// The list is pre-sized and filled by index rather than appended to.
py::list text_list(const std::vector<std::string>& v) {
    py::list out(v.size());
    for (size_t i = 0; i < v.size(); ++i) out[i] = from_utf8(v[i]);
    return out;
}

py::list grid_list(const lh::Grid& grid) {
    orvant::pybind::CollectorPause pause;
    py::list out(grid.size());
    for (size_t i = 0; i < grid.size(); ++i) {
        const lh::Grid::Row row = grid[i];
        py::list cells(row.size());
        for (size_t c = 0; c < row.size(); ++c) cells[c] = from_utf8(row[c]);
        out[i] = std::move(cells);
    }
    return out;
}

// Accepts any iterable of iterables. Any non-str cell raises TypeError, so a partly read grid
// never reaches the C++ side.
lh::Grid grid_of(py::handle grid) {
    lh::Grid out;
    for (py::handle row : grid) {
        std::vector<std::string> cells;
        for (py::handle c : row) {
            if (!py::isinstance<py::str>(c)) throw py::type_error("table cells must be strings");
            cells.push_back(to_utf8(c));
        }
        out.push_back(std::move(cells));
    }
    return out;
}

// None gives no widths. Each item must cast to a 64-bit integer, otherwise pybind raises a cast
// error.
std::vector<int64_t> widths_of(py::handle widths) {
    std::vector<int64_t> out;
    if (widths.is_none()) return out;
    for (py::handle w : widths) out.push_back(w.cast<int64_t>());
    return out;
}

// Only non-zero entries appear, keyed by column index. For example, {0, 2, 0} gives {1: 2}.
py::dict rowspans_dict(const std::vector<int64_t>& v) {
    py::dict d;
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i]) d[py::int_(i)] = py::int_(v[i]);
    return d;
}

struct PyTableUtils {
    py::object table_selector;
    lh::TableUtils impl;
    // A Selector, or a SelectorList (what response.css("table") gives), read as its queries answer;
    // anything else has no table (the failure record).
    static lh::TableUtils of(py::handle s) {
        if (py::isinstance<orvant::html::SelectorList>(s))
            return lh::TableUtils(s.cast<const orvant::html::SelectorList&>());
        try {
            return lh::TableUtils(s.cast<orvant::html::Selector>());
        } catch (const py::cast_error&) {
            return lh::TableUtils(orvant::html::Selector::of_string(""));
        }
    }
    // The caller's object is kept as given for the table_selector attribute; impl holds what of()
    // read from it.
    explicit PyTableUtils(py::object sel) : table_selector(sel), impl(of(sel)) {}
};

// The element nodes of a Selector, a SelectorList or any iterable of Selectors, in order.
std::vector<_xmlNode*> element_nodes(py::handle cells) {
    // Selectors that are not elements (text or attribute results) are skipped without error.
    std::vector<_xmlNode*> out;
    auto add = [&](const orvant::html::Selector& s) {
        if (s.is_element()) out.push_back(s.node());
    };
    if (py::isinstance<orvant::html::Selector>(cells)) {
        add(cells.cast<const orvant::html::Selector&>());
        return out;
    }
    // py::iter raises TypeError when cells is neither a Selector nor iterable.
    for (py::handle c : py::iter(cells)) {
        if (!py::isinstance<orvant::html::Selector>(c)) throw py::type_error("row cells must be selectors");
        add(c.cast<const orvant::html::Selector&>());
    }
    return out;
}

// Metadata entry `key` of a record (Element), or the default when absent.
py::object entry(py::handle record, const char* key, py::object dflt) {
    // The default covers an absent metadata entry only; a record with no metadata attribute still
    // raises AttributeError.
    py::object md = record.attr("metadata");
    return py::getattr(md, key, dflt);
}

std::vector<std::string> tags_of(py::handle record) {
    std::vector<std::string> out;
    // Both an absent entry and None read as no tags. Tags that are not strings are dropped.
    py::object tags = entry(record, "html_tags", py::list());
    if (tags.is_none()) return out;
    for (py::handle t : tags)
        if (py::isinstance<py::str>(t)) out.push_back(to_utf8(t));
    return out;
}

// Spans stay text for the span parser. A non-string value goes through str(), so the int 2 becomes
// "2".
std::optional<std::string> span_of(py::handle cell, const char* key) {
    py::object v = entry(cell, key, py::none());
    if (v.is_none()) return std::nullopt;
    if (py::isinstance<py::str>(v)) return to_utf8(v);
    return to_utf8(py::str(v));
}

// Each record becomes one FlatRow. A record without row_item keeps its default cells but is still
// counted as a row.
std::vector<lh::FlatRow> flat_rows(py::handle content) {
    std::vector<lh::FlatRow> rows;
    for (py::handle rec : content) {
        lh::FlatRow row;
        row.html_tags = tags_of(rec);
        py::object items = entry(rec, "row_item", py::none());
        if (!items.is_none()) {
            std::vector<lh::FlatCell> cells;
            for (py::handle c : items) {
                lh::FlatCell cell;
                py::object text = c.attr("text");
                // Non-string text goes through str(), so None becomes "None".
                cell.text = py::isinstance<py::str>(text) ? to_utf8(text) : to_utf8(py::str(text));
                cell.html_tags = tags_of(c);
                cell.colspan = span_of(c, "colspan");
                cell.rowspan = span_of(c, "rowspan");
                cells.push_back(std::move(cell));
            }
            row.cells = std::move(cells);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

struct PyFlatTableUtils {
    lh::FlatTableUtils impl;
};

}  // namespace

namespace orvant::loader::html::pybind {

std::unique_ptr<RemovalRules> removal_rules(py::handle rc) {
    if (rc.is_none()) return nullptr;
    if (default_getters(rc)) return std::make_unique<RemovalRules>();
    return std::make_unique<PyRemovalRules>(rc);
}

// Must agree with removal_rules: these are exactly the two cases in which it does not build a
// PyRemovalRules.
bool native_removal_rules(py::handle rc) { return rc.is_none() || default_getters(rc); }

}  // namespace orvant::loader::html::pybind

ORVANT_BINDINGS(loader_html_utils, 20) {
    auto sub = orvant::pybind::submodule(m, "loader.html.utils");

    // ---- strings
    sub.def("clean_text", [](py::handle text) {
        // None gives an empty string without reaching lh::clean_text.
        if (text.is_none()) return py::str("");
        return from_utf8(lh::clean_text(to_utf8(text)));
    }, py::arg("text"));
    sub.def("remove_extension", [](py::str name) { return from_utf8(lh::remove_extension(to_utf8(name))); },
            py::arg("file_name"));
    sub.def("append_character", [](py::str text, py::str c) {
        return from_utf8(lh::append_character(to_utf8(text), to_utf8(c)));
    }, py::arg("text"), py::arg("new_char"));

    // ---- removed components
    sub.def("set_removed_components_class", [](py::object cls) {
        // A second call returns at once, whatever class it passes, so the first registration
        // stays.
        if (g_removed_components_class) return;
        if (!PyType_Check(cls.ptr())) throw py::type_error("the removed-components class must be a class");
        for (int i = 0; i < 3; ++i) {
            // The names are interned once and compared by identity later. They, like the getter
            // references, are kept for the life of the process.
            g_getter_names[i] = PyUnicode_InternFromString(kGetterNames[i]);
            if (!g_getter_names[i]) throw py::error_already_set();
            // Looked up on the class and its bases exactly as default_getters will look them up,
            // so its later comparison can be by identity.
            PyObject* getter = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(cls.ptr()), g_getter_names[i]);
            if (!getter) throw py::type_error(std::string("RemovedComponents has no ") + kGetterNames[i]);
            g_default_getters[i] = Py_NewRef(getter);
        }
        // Set last, so a registration that raises partway leaves default_getters returning false.
        g_removed_components_class = cls.inc_ref().ptr();
    });
    // Built from a fresh default RemovalRules, so this gives ["script", "style"].
    sub.def("default_html_tags", [] { return text_list(lh::RemovalRules().html_tags()); });
    sub.def("is_removed_component", [](py::handle tag, py::handle class_, py::handle rc) {
        // Built on every call, so a Python filter's getters are asked again for each test.
        auto rules = lh::pybind::removal_rules(rc);
        // The optionals own the UTF-8 text. The string_views point into them and stay valid
        // through the call below.
        std::optional<std::string> t = optional_text(tag), c = optional_text(class_);
        std::optional<std::string_view> tv, cv;
        if (t) tv = *t;
        if (c) cv = *c;
        return lh::is_removed_component(tv, cv, rules.get());
    }, py::arg("tag"), py::arg("class_"), py::arg("removed_components"));
    sub.def("check_list_in_substring", [](py::str message, py::handle check_list) {
        // Entries of check_list that are not strings become a sentinel that matches no token.
        return lh::check_list_in_substring(to_utf8(message), string_entries(check_list));
    }, py::arg("message"), py::arg("check_list"));

    // ---- page head
    // A page given as anything but text is named by its type only: the page itself can be huge.
    sub.def("is_html_content", [](py::handle content) {
        if (!py::isinstance<py::str>(content))
            throw py::type_error("the HTML source must be a str, not " +
                                 std::string(Py_TYPE(content.ptr())->tp_name));
        return lh::is_html_content(to_utf8(content));
    }, py::arg("content"));
    sub.def("extract_html_head", [](py::handle response, py::handle element_metadata) -> py::object {
        namespace keys = orvant::html_constants::meta_data_keys;
        const char* prefix = "Failed to get metadata from response: ";
        try {
            const orvant::html::pybind::PyResponse* r = nullptr;
            try {
                // Only the HtmlResponse binding is accepted. The TypeError set here is caught by
                // the outer handler and prefixed like any other error, e.g. "Failed to get
                // metadata from response: the response must be an HtmlResponse".
                r = &response.cast<const orvant::html::pybind::PyResponse&>();
            } catch (const py::cast_error&) {
                PyErr_SetString(PyExc_TypeError, "the response must be an HtmlResponse");
                throw py::error_already_set();
            }
            py::dict head;
            // Keys go in in the order head_meta_entries gives them, so the dict keeps their
            // document order.
            for (const auto& [k, v] : lh::head_meta_entries(r->response)) head[from_utf8(k)] = from_utf8(v);
            py::dict md;
            const std::string_view provenance[] = {keys::source_type, keys::source, keys::loaded_datetime};
            // Only a truthy element_metadata takes this branch. None or an empty mapping takes the
            // else branch and gets fresh provenance.
            if (!element_metadata.is_none() && PyObject_IsTrue(element_metadata.ptr()) == 1) {
                for (auto k : provenance)
                    if (!element_metadata.attr("__contains__")(from_utf8(k)).cast<bool>()) {
                        PyErr_SetString(html_load_exception().ptr(),
                                        "element_metadata should contain source_type, source, and loaded_datetime");
                        throw py::error_already_set();
                    }
                // The caller's entries are copied first, so head entries overwrite any other
                // caller key of the same name. For example, caller "description": "a" and a meta
                // description "b" give "b".
                for (auto kv : element_metadata.attr("items")()) {
                    auto pair = kv.cast<py::tuple>();
                    md[pair[0]] = pair[1];
                }
                // the page head never replaces the caller's provenance
                for (auto [k, v] : head) {
                    std::string key = to_utf8(k);
                    if (key == keys::source_type || key == keys::source || key == keys::loaded_datetime) continue;
                    md[k] = v;
                }
            } else {
                // Without caller metadata, the head dict itself becomes md. The page type, the
                // response URL and the local time are added as provenance.
                md = head;
                md[from_utf8(keys::source_type)] = from_utf8(orvant::source_type::html);
                md[from_utf8(keys::source)] = from_utf8(r->response.url());
                md[from_utf8(keys::loaded_datetime)] = from_utf8(orvant::host::local_now());
            }
            // An empty title adds nothing; otherwise the stripped title replaces any head entry
            // under the title key. For example, "  Home \n" gives "Home".
            if (auto title = lh::title_text(r->response); title && !title->empty())
                md[from_utf8(keys::title)] = from_utf8(orvant::host::strip(*title));
            py::object cls = py::module_::import("orvant.model.element_metadata").attr("ElementMetadata");
            // Every collected key is passed to ElementMetadata as a keyword argument.
            return cls(**md);
        } catch (py::error_already_set& e) {
            raise_wrapped(e, prefix);
        }
    }, py::arg("response"), py::arg("element_metadata"));
    sub.def("extract_html_title_tag", [](py::handle metadata) -> py::list {
        try {
            // Deep-copied, so neither the Element nor the html_tags set below touch the caller's
            // metadata object.
            py::object copy = py::module_::import("copy").attr("deepcopy")(metadata);
            py::object element_cls = py::module_::import("orvant.model.element").attr("Element");
            // The copy's title becomes the element text. A metadata without a title raises here,
            // and the call then returns an empty list.
            py::object el = element_cls(py::arg("text") = copy.attr("title"),
                                        py::arg("structure") = from_utf8(orvant::structure::title),
                                        py::arg("metadata") = copy);
            py::list tags;
            tags.append(from_utf8(orvant::html_constants::tags::title));
            el.attr("metadata").attr("html_tags") = tags;
            py::list out;
            out.append(el);
            return out;
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;  // Ctrl-C, an exit: as it is
            // Any ordinary error gives an empty list instead of propagating.
            return py::list();
        }
    }, py::arg("metadata"));

    // ---- tables
    py::class_<PyTableUtils>(sub, "TableUtils", "The table record of one table element, and its pipe text.")
        .def(py::init<py::object>(), py::arg("table_selector"))
        .def_readonly("table_selector", &PyTableUtils::table_selector)
        .def_property_readonly("colcount", [](const PyTableUtils& t) { return t.impl.colcount(); })
        .def_property_readonly("rowspans", [](const PyTableUtils& t) { return rowspans_dict(t.impl.rowspans()); })
        .def("get_table", [](PyTableUtils& t) {
            lh::TableRecord rec = t.impl.get_table();
            orvant::pybind::CollectorPause pause;
            return orvant::pybind::to_py(rec.to_value());
        })
        .def("extract_table", [](PyTableUtils& t) { return grid_list(t.impl.extract_table()); })
        .def("update_col_count", [](PyTableUtils& t, py::handle row_cells, py::handle prev_rowspans) {
            // Only the number of pending rowspans is passed on, not their values.
            const size_t pending = py::len(prev_rowspans);
            try {
                t.impl.update_col_count(element_nodes(row_cells), pending);
            } catch (const lh::SpanError& e) {
                // A span that cannot be read reaches Python as ValueError with the same message.
                throw py::value_error(e.what());
            }
        }, py::arg("row_cells"), py::arg("prev_rowspans"))
        .def("extract_table_row_type", [](PyTableUtils& t) { return text_list(t.impl.extract_table_row_type()); })
        .def("extract_max_char_count", [](PyTableUtils&, py::handle grid) {
            // The method is static in C++; the Python instance is ignored.
            return lh::TableUtils::extract_max_char_count(grid_of(grid));
        }, py::arg("table"))
        .def("get_row_type", [](PyTableUtils&, py::handle row) {
            auto sel = row.cast<orvant::html::Selector>();
            // A non-selector fails the cast above; a selector that is not an element is refused
            // here.
            if (!sel.is_element()) throw py::type_error("get_row_type takes a row element");
            return from_utf8(lh::TableUtils::get_row_type(sel.node()));
        }, py::arg("row"))
        .def_static("convert_to_texts", [](py::handle table) {
            namespace tc = orvant::html_constants::table_constants;
            // The table needs its content and meta keys, and meta its row-type and width keys; a
            // missing one raises from the subscript.
            py::object content = table[from_utf8(tc::table_content_key)];
            py::object meta = table[from_utf8(tc::table_meta_key)];
            py::object types_o = meta[from_utf8(tc::table_row_type_key)];
            py::object widths_o = meta[from_utf8(tc::max_char_count_per_column)];
            lh::Grid grid = grid_of(content);
            std::vector<std::string> types;
            // Row types that are not strings become empty strings, keeping one type per row.
            for (py::handle t : types_o) types.push_back(py::isinstance<py::str>(t) ? to_utf8(t) : std::string());
            // before keeps the widths as read, so the loop below can find those convert_to_texts
            // changed.
            std::vector<int64_t> widths = widths_of(widths_o), before = widths;
            std::vector<std::string> blocks = lh::convert_to_texts(grid, types, widths);  // IndexError past a row
            // Only the changed widths are written back, in place, into the caller's list. For
            // example, [3, 5] turned into [4, 5] sets only widths_o[0] = 4.
            for (size_t i = 0; i < widths.size(); ++i)
                if (widths[i] != before[i]) widths_o[py::int_(i)] = py::int_(widths[i]);
            return text_list(blocks);
        }, py::arg("table"))
        .def_static("print_row", [](py::handle row, py::handle col_size) {
            std::vector<std::string> cells;
            for (py::handle c : row) {
                if (!py::isinstance<py::str>(c)) throw py::type_error("table cells must be strings");
                cells.push_back(to_utf8(c));
            }
            // A col_size of None gives no widths.
            return from_utf8(orvant::table_render::pipe_row(cells, widths_of(col_size)));
        }, py::arg("row"), py::arg("col_size") = py::none())
        .def_static("print_table_separator", [](py::handle row) {
            // The argument is read as the column widths.
            return from_utf8(orvant::table_render::pipe_separator(widths_of(row)));
        }, py::arg("row"));

    py::class_<PyFlatTableUtils>(sub, "FlatTableUtils", "The grids of the flat loader's table row records.")
        .def(py::init<>())
        .def_property_readonly("colcount", [](const PyFlatTableUtils& t) { return t.impl.colcount(); })
        .def_property_readonly("rowspans", [](const PyFlatTableUtils& t) { return rowspans_dict(t.impl.rowspans()); })
        .def("generate_tables", [](PyFlatTableUtils& t, py::handle content) {
            std::vector<lh::FlatRow> rows;
            try {
                // Only reading the records is guarded here. An ordinary error is printed and an
                // empty list returned; errors from generate_tables itself are not caught in this
                // lambda.
                rows = flat_rows(content);
            } catch (py::error_already_set& e) {
                if (!e.matches(PyExc_Exception)) throw;  // Ctrl-C, an exit: as it is
                orvant::console::print_line("Error in generate_elements: " + to_utf8(py::str(e.value())));
                return py::list();
            }
            py::list out;
            // Each table's grid becomes its own list of row lists.
            for (const lh::Grid& g : t.impl.generate_tables(rows)) out.append(grid_list(g));
            return out;
        }, py::arg("content"))
        .def("filter_table", [](PyFlatTableUtils&, py::handle table_content) {
            // A record counts as a row when its html_tags hold the tr tag. The tuple is (rows,
            // others), each kept in input order.
            py::list rows, others;
            for (py::handle rec : table_content) {
                auto tags = tags_of(rec);
                bool row = std::find(tags.begin(), tags.end(), orvant::html_constants::tags::tr) != tags.end();
                (row ? rows : others).append(rec);
            }
            return py::make_tuple(rows, others);
        }, py::arg("table_content"));
}
