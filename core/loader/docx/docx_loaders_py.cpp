/*
 * Exposes the DOCX loaders and the table-matching helpers to Python under "loader.docx". Both
 * loaders go through load_with. It converts the path and metadata while holding the GIL and reads
 * and builds the elements without it. It then converts the records back to Python with the GIL
 * held and frees the elements without it. The matching helpers read host records through
 * HostRecords. replace_tables hands its result back through the same HostRecords that read the
 * earlier records.
 */
#include "loader/docx/docx2python_loader.h"
#include "loader/docx/python_docx_loader.h"
#include "loader/docx/python_docx_table_loader.h"
#include "model/record_convert_py.h"
#include "python/convert.h"
#include "python/gil.h"
#include "python/module.h"
#include "utils/reading_context.h"

#include <pybind11/stl.h>

#include <unordered_map>

#include "model/metadata_keys.h"

namespace py = pybind11;
namespace dl = orvant::loader::docx;
using orvant::Value;

namespace {

// Build is called once with the read document and the base metadata and returns the elements;
// metadata that is not a dict raises TypeError before any file is opened.
template <class Build>
py::object load_with(py::handle source, py::handle metadata, bool read_images, Build build) {
    std::string path = orvant::pybind::to_utf8(source);
    Value given = orvant::pybind::to_value(metadata);
    if (!given.is_dict()) throw py::type_error("metadata must be a dict");
    const dl::Metadata base = dl::Metadata::from_dict(given.as_dict());
    dl::Elements elements;
    {
        // Reading and building touch only C++ objects, so other Python threads can run meanwhile.
        orvant::pybind::ReleasedGil release;
        orvant::ReadingScope reading("'" + path + "'");
        orvant::docx::ReadOptions options;
        options.read_images = read_images;
        // The document goes as soon as its elements are made; the elements as they cross over.
        elements = build(orvant::docx::read_file(path, options), base);
    }
    // Creating Python objects needs the GIL, so this runs only after the released block has ended.
    py::list out = orvant::model::pybind::records_to_py(elements);
    {
        orvant::pybind::ReleasedGil release;
        // Swapping with an empty list frees a possibly large element list without holding the GIL.
        dl::Elements().swap(elements);
    }
    return out;
}

py::dict count_dict(const dl::ContentCount& counts) {
    py::dict out;
    for (const auto& [text, n] : counts) out[orvant::pybind::from_utf8(text)] = n;
    return out;
}

// The handle is taken as a dict without a check; each key must convert to UTF-8 and each value
// must cast to a 64-bit integer.
dl::ContentCount count_map(py::handle d) {
    dl::ContentCount out;
    for (auto item : py::reinterpret_borrow<py::dict>(d))
        out[orvant::pybind::to_utf8(item.first)] = item.second.cast<int64_t>();
    return out;
}

}  // namespace

ORVANT_BINDINGS(docx_loaders, 30) {
    auto sub = orvant::pybind::submodule(m, "loader.docx");
    // docx2python reads images and python_docx does not; the builder captures the flag by
    // reference, which is sound because load_with calls it before this lambda returns.
    sub.def("docx2python_load", [](py::handle source, py::handle metadata, bool duplicate_merged_cells) {
        return load_with(source, metadata, true, [&](const orvant::docx::Document& doc, const dl::Metadata& base) {
            return dl::docx2python_elements(doc, base, duplicate_merged_cells);
        });
    });
    sub.def("python_docx_load", [](py::handle source, py::handle metadata) {
        return load_with(source, metadata, false, [](const orvant::docx::Document& doc, const dl::Metadata& base) {
            return dl::python_docx_elements(doc, base);
        });
    });
    sub.def("hyperlinks_to_markdown", [](py::handle text) {
        return orvant::pybind::from_utf8(dl::hyperlinks_to_markdown(orvant::pybind::to_utf8(text)));
    });
    // A non-text cell throws std::invalid_argument, which pybind11 raises as ValueError.
    sub.def("table_content_count", [](py::handle raw_table) {
        return count_dict(dl::table_content_count(orvant::pybind::to_value(raw_table)));
    });
    sub.def("is_table_match", [](py::dict table, py::dict merged_table) {
        return dl::is_table_match(count_map(table), count_map(merged_table));
    });
    sub.def("table_candidates", [](py::handle records) {
        // Only the raw_table metadata key is requested from each host record.
        const orvant::keys::KeyId wanted[] = {orvant::keys::id(orvant::keys::raw_table)};
        return dl::table_candidates(orvant::model::pybind::HostRecords(records, wanted).take());
    });
    sub.def("find_matching_table", [](py::handle table, py::handle candidates) {
        const orvant::keys::KeyId wanted[] = {orvant::keys::id(orvant::keys::raw_table)};
        py::list one;
        one.append(table);
        // The single table is wrapped in a one-item list so the list reader can be reused, then
        // taken back with at(0).
        orvant::model::Records tables = orvant::model::pybind::HostRecords(one, wanted).take();
        return dl::find_matching_table(tables.at(0), orvant::model::pybind::HostRecords(candidates, wanted).take());
    });
    sub.def("replace_tables", [](py::handle earlier, py::handle inner) {
        // Both inputs are read with no key list, because replace_tables copies whole metadata
        // maps; given is kept for the conversion back at the end.
        orvant::model::pybind::HostRecords given(earlier);
        orvant::model::Records a = given.take();
        orvant::model::Records b = orvant::model::pybind::HostRecords(inner).take();
        {
            orvant::pybind::ReleasedGil release;
            // Matching runs without the GIL, and the inner records are freed there too.
            a = dl::replace_tables(std::move(a), b);
            orvant::model::Records().swap(b);
        }
        // The result goes back through the reader of the earlier records.
        return given.to_py(std::move(a));
    });
}
