/*
 * Binds the PyMuPDF-style loader to Python in the loader.pdf submodule. It covers whole-file
 * loading, reading one page's text dictionary, counting pages, and each per-block extraction step,
 * so Python can call those steps one by one. Python objects become Values through to_value, except
 * image bytes. image_bytes_value, block_value and page_value keep image bytes as strings of raw
 * bytes, and page_to_py turns them back into bytes. File work runs with the GIL released;
 * conversion to and from Python runs while the GIL is held.
 */
#include <pybind11/stl.h>

#include "loader/pdf/pymupdf_loader.h"
#include "model/record_convert_py.h"
#include "platform/pdf/page_model.h"
#include "platform/pdf/text_page.h"
#include "python/convert.h"
#include "python/gil.h"
#include "python/module.h"

namespace py = pybind11;
using orvant::List;
using orvant::Value;
using orvant::pybind::to_py;
using orvant::pybind::to_value;

namespace {

// Image bytes cross the boundary as bytes; in the core they are a str of raw bytes.
Value image_bytes_value(py::handle obj) {
    // bytes are copied as they are, bytearray and memoryview pass through bytes() first, and
    // anything else converts like any other value.
    if (PyBytes_Check(obj.ptr())) return Value(std::string(py::reinterpret_borrow<py::bytes>(obj)));
    if (PyByteArray_Check(obj.ptr()) || PyMemoryView_Check(obj.ptr()))
        return Value(std::string(py::bytes(py::reinterpret_borrow<py::object>(obj))));
    return to_value(obj);
}

// A block as the core reads it, with an image block's bytes kept as bytes.
Value block_value(py::handle block) {
    Value v = to_value(block);
    // The raw "image" object is read from the Python dict itself, so only blocks that are real
    // dicts are patched.
    if (v.is_dict() && PyDict_Check(block.ptr())) {
        PyObject* image = PyDict_GetItemString(block.ptr(), "image");
        if (image) v.as_dict().set("image", image_bytes_value(image));
    }
    return v;
}

Value page_value(py::handle page) {
    Value v = to_value(page);
    // A page that is not a dict is returned as converted, with its blocks left unpatched.
    if (!v.is_dict()) return v;
    PyObject* blocks = PyDict_GetItemString(page.ptr(), "blocks");
    // Only a Python list of blocks is rebuilt; any other blocks container keeps the plain
    // conversion.
    if (blocks && PyList_Check(blocks)) {
        List out;
        for (py::handle b : py::reinterpret_borrow<py::list>(blocks)) out.items.push_back(block_value(b));
        v.as_dict().set("blocks", Value(std::move(out)));
    }
    return v;
}

// Items 0 to 3 of any sequence of numbers (a list, a tuple, PyMuPDF's Rect...), as the host's
// indexing and float() read them: IndexError for a short one, TypeError for an item that is not a
// number.
void four_numbers(py::handle seq, double out[4]) {
    for (Py_ssize_t i = 0; i < 4; ++i) {
        // Indexing goes through PyObject_GetItem with an int key, so any object with __getitem__
        // works, not only lists and tuples.
        py::object index = py::int_(i);
        PyObject* item = PyObject_GetItem(seq.ptr(), index.ptr());
        if (!item) throw py::error_already_set();
        const double v = PyFloat_AsDouble(item);
        // The reference GetItem returned is released right after the float is read, before the
        // error check.
        Py_DECREF(item);
        // -1.0 is also a valid number, so a failure is detected only when an error is set as well.
        if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        out[i] = v;
    }
}

orvant::model::Metadata base_fields(py::handle base) {
    // base must convert to a dict; its entries become the metadata fields.
    return orvant::model::Metadata::from_dict(to_value(base).as_dict());
}

py::object page_to_py(const Value& page) {
    py::object out = to_py(page);
    for (py::handle b : out["blocks"]) {
        py::dict block = py::reinterpret_borrow<py::dict>(b);
        // Each image block's string of raw bytes goes back to Python as bytes; all other blocks
        // are left as converted.
        if (block.contains("image")) block["image"] = py::bytes(py::str(block["image"]).cast<std::string>());
    }
    return out;
}

py::list records_to_py(orvant::model::Records&& records) {
    return orvant::model::pybind::records_to_py(std::move(records));
}

}  // namespace

ORVANT_BINDINGS(pymupdf_loader, 30) {
    auto sub = orvant::pybind::submodule(m, "loader.pdf");
    namespace lp = orvant::loader::pdf;

    sub.def(
        "pymupdf_load",
        [](const std::string& path, py::handle base, bool markdown, bool per_span, bool per_page) -> py::object {
            const orvant::model::Metadata fields = base_fields(base);
            std::vector<orvant::model::Records> pages;
            {
                // The GIL is released only while the pages load; the conversion to Python lists
                // happens after it is taken back.
                orvant::pybind::ReleasedGil release;
                pages = lp::load_pages(path, fields, markdown, per_span);
            }
            // With per_page, the result is one list per page, including empty lists for pages with
            // no records; without it, the result is one flat list in page order.
            if (per_page) {
                py::list out;
                for (orvant::model::Records& p : pages) out.append(records_to_py(std::move(p)));
                return out;
            }
            orvant::model::Records all;
            size_t n = 0;
            // Counting first lets all reserve its room once before the records are moved over.
            for (const orvant::model::Records& p : pages) n += p.size();
            all.reserve(n);
            for (orvant::model::Records& p : pages)
                for (orvant::model::Record& r : p) all.push_back(std::move(r));
            // The emptied per-page vectors are dropped before the Python conversion starts.
            pages.clear();
            return records_to_py(std::move(all));
        },
        py::arg("path"), py::arg("base"), py::arg("hyperlink_as_markdown"), py::arg("per_span"),
        py::arg("per_page") = false);

    sub.def(
        "pymupdf_read_text_page",
        [](const std::string& path, int number) {
            Value page;
            {
                orvant::pybind::ReleasedGil release;
                // A Document is built from path for this one call and dropped before the page goes
                // back to Python.
                orvant::pdf::Document doc(path);
                page = orvant::pdf::read_text_page(doc, number);
            }
            return page_to_py(page);
        },
        py::arg("path"), py::arg("number"));

    sub.def(
        "pymupdf_page_count",
        [](const std::string& path) {
            orvant::pybind::ReleasedGil release;
            // page_count runs with the GIL released; the returned int is converted to Python only
            // after release is destroyed.
            return orvant::pdf::Document(path).page_count();
        },
        py::arg("path"));

    sub.def(
        "pymupdf_find_related_link",
        [](py::handle text_rect, py::handle links) -> ptrdiff_t {
            // Link records as PyMuPDF gives them ("from" a Rect) or as lists of numbers; each read
            // as the link is tried, so a record without "from" raises KeyError when reached.
            double rect[4];
            four_numbers(text_rect, rect);
            // The key string is interned once and kept for the process, so it is not rebuilt for
            // each link.
            static PyObject* const from_key = PyUnicode_InternFromString("from");
            ptrdiff_t i = 0;
            for (py::handle link : py::iter(links)) {
                PyObject* area_obj = PyObject_GetItem(link.ptr(), from_key);
                if (!area_obj) throw py::error_already_set();
                // Stealing the new reference lets area_held release it, even when four_numbers
                // throws.
                py::object area_held = py::reinterpret_steal<py::object>(area_obj);
                double area[4];
                four_numbers(area_held, area);
                // The loop returns at the first match, so later links are never read.
                if (lp::link_area_meets(area, rect)) return i;
                ++i;
            }
            return -1;
        },
        py::arg("text_rect"), py::arg("links"));

    sub.def(
        "pymupdf_extract_image_element",
        [](py::handle block, int64_t page_idx, py::handle base, py::handle width, py::handle height) {
            orvant::model::Records one;
            one.push_back(lp::extract_image_element(block_value(block), page_idx, base_fields(base), to_value(width),
                                                    to_value(height)));
            // The single record goes through the list converter, and only item 0 is returned.
            return py::object(records_to_py(std::move(one))[0]);
        },
        py::arg("block"), py::arg("page_idx"), py::arg("base"), py::arg("layout_width"), py::arg("layout_height"));

    // One text block: (record or None for the block loader / list of records for the span
    // loader, the link records the block used, in the order used).
    sub.def(
        "pymupdf_extract_text",
        [](py::handle block, int64_t page_idx, py::handle base, py::handle width, py::handle height,
           py::handle links, bool markdown, bool per_span) {
            const orvant::model::Metadata fields = base_fields(base);
            // links must convert to a sequence; its items form the pool that the spans take
            // matches from.
            std::vector<Value> pool = to_value(links).items();
            std::vector<Value> used;
            lp::PageContext ctx;
            ctx.page_idx = page_idx;
            ctx.base = &fields;
            ctx.layout_width = to_value(width);
            ctx.layout_height = to_value(height);
            ctx.hyperlink_as_markdown = markdown;
            // used collects each link record taken, and it is returned as the second item of the
            // tuple.
            ctx.used_links = &used;
            Value block_v = block_value(block);
            py::object result;
            if (per_span) {
                result = records_to_py(lp::extract_text_elements_per_span(block_v, ctx, pool));
            } else if (std::optional<orvant::model::Record> r = lp::extract_text_element(block_v, ctx, pool)) {
                orvant::model::Records one;
                one.push_back(std::move(*r));
                result = records_to_py(std::move(one))[0];
            } else {
                result = py::none();
            }
            py::list used_py;
            // used holds the full link records taken, not only their uri values.
            for (const Value& u : used) used_py.append(to_py(u));
            return py::make_tuple(result, used_py);
        },
        py::arg("block"), py::arg("page_idx"), py::arg("base"), py::arg("layout_width"), py::arg("layout_height"),
        py::arg("links"), py::arg("hyperlink_as_markdown"), py::arg("per_span"));

    sub.def(
        "pymupdf_extract_elements_from_page",
        [](py::handle page, int64_t page_idx, py::handle base, bool markdown, bool per_span) {
            // page_value keeps image bytes raw, so image records hold the Base64 of the actual
            // bytes.
            return records_to_py(
                lp::extract_elements_from_page(page_value(page), page_idx, base_fields(base), markdown, per_span));
        },
        py::arg("page"), py::arg("page_idx"), py::arg("base"), py::arg("hyperlink_as_markdown"), py::arg("per_span"));

    sub.def(
        "pymupdf_span_style", [](py::handle span) { return to_py(lp::span_style(to_value(span))); },
        py::arg("span"));
    sub.def(
        "pymupdf_span_char_count", [](py::handle span) { return lp::span_char_count(to_value(span)); },
        py::arg("span"));
}
