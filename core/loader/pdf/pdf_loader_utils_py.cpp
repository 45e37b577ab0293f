// Python face of the box geometry and of the table merge. The public merge works on the caller's
// Element objects (read by attribute, with defaults where the merge allows them) and calls the
// caller's combiner; the decisions themselves are made in the core. The table loaders' records
// merge in the core whole when the merge keeps its default combiner (TableRecords.merge_into).
#include "loader/pdf/pdf_loader_utils.h"

#include <new>
#include <span>

#include "host/host_rules.h"
#include "loader/pdf/pdf_loader_utils_py.h"
#include "model/record_convert_py.h"
#include "python/convert.h"
#include "python/gil.h"
#include "python/module.h"

namespace py = pybind11;
using namespace orvant::loader::pdf;
using orvant::Value;

namespace {

// A caller's threshold, read once as the host reads a number (an int subclass, numpy's numbers...).
orvant::Value threshold_of(py::handle threshold) {
    return orvant::host::as_number(orvant::pybind::to_value(threshold));
}

const char* const kStyleKeys[3] = {"font_size", "font_family", "font_color"};

py::object metadata_of(py::handle element) { return element.attr("metadata"); }

// page_number read plainly (an attribute error when absent) or with a default.
Value page_of(py::handle element, const Value* fallback) {
    py::object meta = metadata_of(element);
    if (!fallback) return orvant::pybind::to_value(meta.attr("page_number"));
    return orvant::pybind::to_value(py::getattr(meta, "page_number", orvant::pybind::to_py(*fallback)));
}

// The box in the media-box frame (see keys::page_frame in pdf_loader_utils.h).
Value coordinates_of(py::handle element) {
    py::object meta = metadata_of(element);
    Value box = orvant::model::pybind::record_value(py::getattr(meta, "coordinates", py::list()).ptr());
    py::object frame = py::getattr(meta, orvant::keys::page_frame.data(), py::none());
    if (!frame.is_none()) box = to_media_frame(box, orvant::pybind::to_value(frame));
    return box;
}

// Whether a new element holds text: its rows (raw_table) when it has them, else its text.
bool holds_text_of(py::handle element) {
    py::object rows = py::getattr(metadata_of(element), orvant::keys::raw_table.data(), py::none());
    if (!rows.is_none()) {
        const Value read = orvant::pybind::to_value(rows);
        return holds_text(&read, {});
    }
    py::object text = py::getattr(element, "text", py::none());
    if (!py::isinstance<py::str>(text)) return !text.is_none();
    return holds_text(nullptr, orvant::pybind::to_utf8(text));
}

// What the merge reads of each element: of the earlier ones (`earlier`) their structure, of the
// new ones whether they hold text (when `textless_out`: those without are left out).
std::vector<ElementView> views(py::handle elements, const Value* page_default, bool earlier, bool textless_out = false) {
    std::vector<ElementView> out;
    for (py::handle e : elements) {
        ElementView v;
        v.page = page_of(e, page_default);
        v.coordinates = coordinates_of(e);
        if (!earlier && textless_out) v.holds_text = holds_text_of(e);
        if (earlier) {
            py::object structure = py::getattr(e, "structure");
            v.uncategorized = py::str(structure).equal(py::str("uncategorized"));
            v.table = py::str(structure).equal(py::str("table"));
        }
        out.push_back(std::move(v));
    }
    return out;
}

std::vector<std::vector<size_t>> duplicates_of(py::handle loaded, py::handle existing, const Value& threshold,
                                               bool textless_out) {
    auto earlier = views(existing, nullptr, true);  // grouping by page reads page_number plainly
    Value minus_one(-1);
    auto news = views(loaded, &minus_one, false, textless_out);
    orvant::pybind::ReleasedGil release;
    return find_duplicates(news, earlier, threshold);
}

py::list as_lists(const std::vector<std::vector<size_t>>& dups, py::sequence existing) {
    py::list out;
    for (const auto& d : dups) {
        py::list l;
        for (size_t i : d) l.append(existing[i]);
        out.append(l);
    }
    return out;
}

py::object merge_element_with_duplicates(py::object new_element, py::handle duplicates) {
    std::vector<DuplicateStyle> styles;
    py::list links;
    std::vector<py::object> dup_objects;
    for (py::handle d : duplicates) {
        DuplicateStyle s;
        s.weight = int64_t(py::len(d.attr("text")));
        py::object meta = metadata_of(d);
        for (int k = 0; k < 3; ++k) s.values[k] = orvant::pybind::to_value(py::getattr(meta, kStyleKeys[k], py::none()));
        for (py::handle l : py::getattr(meta, "links", py::list())) links.append(l);
        styles.push_back(std::move(s));
        dup_objects.push_back(py::reinterpret_borrow<py::object>(d));
    }
    auto winners = prevailing_styles(styles);
    py::object meta = metadata_of(new_element);
    for (int k = 0; k < 3; ++k)
        if (winners[size_t(k)])
            py::setattr(meta, kStyleKeys[k], py::getattr(metadata_of(dup_objects[*winners[size_t(k)]]), kStyleKeys[k]));
    if (py::len(links) > 0) py::setattr(meta, "links", links);
    return new_element;
}

}  // namespace

namespace orvant::loader::pdf::pybind {

namespace {

struct TableRecords {
    model::Records records;
};

// Whether the core merge gives for `earlier` what the record model's merge gives: a list or tuple
// of usual records (model::pybind::plain_record), each with a page_number, with no container
// subclass in their metadata.
bool core_mergeable(py::handle earlier) {
    if (!PyList_CheckExact(earlier.ptr()) && !PyTuple_CheckExact(earlier.ptr())) return false;
    static PyObject* const metadata_key = PyUnicode_InternFromString("metadata");
    static PyObject* const page_key = PyUnicode_InternFromString("page_number");
    if (!metadata_key || !page_key) throw py::error_already_set();
    const bool list = PyList_CheckExact(earlier.ptr());
    const Py_ssize_t n = list ? PyList_GET_SIZE(earlier.ptr()) : PyTuple_GET_SIZE(earlier.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = list ? PyList_GET_ITEM(earlier.ptr(), i) : PyTuple_GET_ITEM(earlier.ptr(), i);
        if (!model::pybind::plain_record(item)) return false;
        PyObject* md = PyDict_GetItem(item, metadata_key);  // an exact dict: no error to hide
        if (PyDict_GetItem(md, page_key) == nullptr) return false;
        if (!model::pybind::exact_containers(md)) return false;
    }
    return true;
}

// The metadata keys the core merge reads of the earlier records.
std::span<const keys::KeyId> merge_reads() {
    static const keys::KeyId reads[] = {keys::id(keys::page_number), keys::id(keys::coordinates),
                                        keys::id(keys::font_size),   keys::id(keys::font_family),
                                        keys::id(keys::font_color),  keys::id(keys::links),
                                        keys::id(keys::page_frame)};
    return reads;
}

// The table records merged into the caller's earlier records in the core, or none when the merge
// must go through the record model (a combiner of the caller's own, records the core reads
// otherwise than the record model, or a fault, which the record model's merge then names).
py::object merge_into(const TableRecords& tables, py::handle earlier, const py::dict& options) {
    std::optional<Value> threshold = core_merge_threshold(options);
    if (!threshold || !core_mergeable(earlier)) return py::none();
    try {
        model::pybind::HostRecords host(earlier, merge_reads());
        model::Records given = host.take();
        model::Records merged;
        {
            orvant::pybind::ReleasedGil release;
            merged = merge_records_by_coordinates(tables.records, std::move(given), *threshold);
        }
        return host.to_py(std::move(merged));
    } catch (const py::error_already_set&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        return py::none();
    }
}

}  // namespace

py::object table_records(model::Records&& records) { return py::cast(TableRecords{std::move(records)}); }

model::Metadata base_metadata(py::handle base) {
    Value meta = orvant::pybind::to_value(base);
    if (!meta.is_dict()) throw py::type_error("base metadata must be a dict");
    return model::Metadata::from_dict(meta.as_dict());
}

std::optional<Value> core_merge_threshold(const py::dict& given) {
    py::module_ utils = py::module_::import("orvant.loader.pdf.pdf_loader_utils");
    py::object standard = utils.attr("_merge_element_with_duplicates");
    if (given.contains("merge_element_with_duplicates") &&
        !py::object(given["merge_element_with_duplicates"]).is(standard))
        return std::nullopt;
    return given.contains("is_object_inside_box_threshold")
               ? threshold_of(given["is_object_inside_box_threshold"])
               : Value(1);
}

}  // namespace orvant::loader::pdf::pybind

ORVANT_BINDINGS(pdf_loader_utils, 30) {
    namespace lp = orvant::loader::pdf::pybind;
    auto sub = orvant::pybind::submodule(m, "loader.pdf");
    py::class_<lp::TableRecords>(sub, "TableRecords",
                                 "The table records of one load, kept in the core until they are asked for.")
        .def("__len__", [](const lp::TableRecords& t) { return t.records.size(); })
        .def("to_list", [](lp::TableRecords& t) {
            return orvant::model::pybind::records_to_py(std::move(t.records));
        }, "The records as element-record dicts; they leave the object (asked for once).")
        .def("merge_into", &lp::merge_into, py::arg("earlier"), py::arg("options"),
             "The records merged into the earlier element records by page and box as "
             "merge_loaded_elements_by_coordinates merges them with `options`; None when that merge must "
             "run on Element objects (a combiner of the caller's own, or records the core does not read "
             "as the record model does).");
    sub.def("bbox_to_coordinates", [](py::handle bbox) {
        PyObject* b = bbox.ptr();
        if (PyList_CheckExact(b) || PyTuple_CheckExact(b))
            return orvant::pybind::to_py(bbox_to_coordinates(orvant::pybind::to_value(bbox)));
        // Any other sequence (PyMuPDF's Rect, a pdfplumber bbox of another type...): its items 0
        // to 3 read by indexing, each number as the host's round() would take it.
        orvant::List items;
        for (Py_ssize_t i = 0; i < 4; ++i) {
            py::object index = py::int_(i);
            PyObject* item = PyObject_GetItem(b, index.ptr());
            if (!item) throw py::error_already_set();
            py::object held = py::reinterpret_steal<py::object>(item);
            if (PyLong_Check(item) && !PyLong_CheckExact(item) && !PyBool_Check(item)) {
                held = py::reinterpret_steal<py::object>(PyNumber_Long(item));
                if (!held) throw py::error_already_set();
            } else if (!PyLong_Check(item) && !PyFloat_CheckExact(item) && PyNumber_Check(item) &&
                       !PyUnicode_Check(item)) {
                const double v = PyFloat_AsDouble(item);
                if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
                held = py::float_(v);
            }
            items.items.push_back(orvant::pybind::to_value(held));
        }
        return orvant::pybind::to_py(bbox_to_coordinates(orvant::Value(std::move(items))));
    });
    sub.def("calculate_object_intersection_over_box_area", [](py::handle o, py::handle b) {
        return calculate_object_intersection_over_box_area(orvant::pybind::to_value(o), orvant::pybind::to_value(b));
    });
    sub.def("is_object_inside_box", [](py::handle o, py::handle b, py::handle threshold) {
        return is_object_inside_box(orvant::pybind::to_value(o), orvant::pybind::to_value(b),
                                    threshold_of(threshold));
    });
    sub.def("grouped_elements_by_page", [](py::handle elements) {
        py::dict out;
        for (py::handle e : elements) {
            py::object page = metadata_of(e).attr("page_number");
            if (!out.contains(page)) out[page] = py::list();
            out[page].cast<py::list>().append(e);
        }
        return out;
    });
    sub.def("get_elements_inside_loaded_elements", [](py::handle loaded, py::sequence existing, py::handle threshold) {
        return as_lists(duplicates_of(loaded, existing, threshold_of(threshold), true), existing);
    });
    sub.def("merge_element_with_duplicates", &merge_element_with_duplicates);
    sub.def("merge_loaded_elements_by_coordinates",
            [](py::list loaded, py::sequence existing, py::handle threshold_obj, py::object combiner,
               bool leave_out_textless) {
                Value threshold = threshold_of(threshold_obj);
                py::list dups = as_lists(duplicates_of(loaded, existing, threshold, leave_out_textless), existing);
                // The caller's combiner runs as the caller's code the core calls back (call_host).
                for (size_t k = 0; k < py::len(loaded); ++k)
                    loaded[k] = orvant::pybind::call_host(combiner, py::object(loaded[k]), py::object(dups[k]));
                Value zero(0);
                auto news = views(loaded, &zero, false, leave_out_textless);
                auto earlier = views(existing, &zero, true);
                std::vector<Slot> order;
                {
                    orvant::pybind::ReleasedGil release;
                    order = merge_order(news, earlier, threshold);
                }
                py::list out;
                for (const Slot& s : order) out.append(s.is_new ? py::object(loaded[s.index]) : py::object(existing[s.index]));
                return out;
            },
            py::arg("loaded"), py::arg("existing"), py::arg("threshold"), py::arg("combiner"),
            py::arg("leave_out_textless") = true,
            "The merge of new elements into earlier ones with the combiner; with `leave_out_textless`, a "
            "new element that holds no text takes no place and is left out.");
}
