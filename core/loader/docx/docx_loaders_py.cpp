#include "loader/docx/docx2python_loader.h"
#include "loader/docx/python_docx_loader.h"
#include "loader/docx/python_docx_table_loader.h"
#include "python/convert.h"
#include "python/module.h"
#include "utils/reading_context.h"

#include <pybind11/stl.h>

#include <unordered_map>

#include "model/metadata_keys.h"

namespace py = pybind11;
namespace dl = orvant::loader::docx;
using orvant::Value;

namespace {

// Whether every value of the map is immutable for the host (no list, tuple or dict).
bool flat(const orvant::Dict& d) {
    for (const auto& [k, v] : d)
        if (v.is_sequence() || v.is_dict()) return false;
    return true;
}

// The element records as host objects, built straight from the elements and freeing each
// element's text as it goes. Elements share metadata maps (one per style): such a map is
// converted once and every record gets its own shallow copy of it; a map that holds lists or maps
// is converted afresh for each record, so a record's mutable values are its own.
py::list records_to_py(dl::Elements& elements) {
    orvant::pybind::CollectorPause pause;
    const py::str text_key(orvant::keys::text.data(), orvant::keys::text.size());
    const py::str structure_key(orvant::keys::structure.data(), orvant::keys::structure.size());
    const py::str metadata_key(orvant::keys::metadata.data(), orvant::keys::metadata.size());
    std::unordered_map<const orvant::Dict*, py::object> templates;
    std::unordered_map<std::string, py::object> structures;
    py::list out(elements.size());
    for (size_t i = 0; i < elements.size(); ++i) {
        dl::LoadedElement& e = elements[i];
        py::dict rec;
        rec[text_key] = orvant::pybind::from_utf8(e.text);
        std::string().swap(e.text);
        auto st = structures.find(e.structure);
        if (st == structures.end()) st = structures.emplace(e.structure, orvant::pybind::from_utf8(e.structure)).first;
        rec[structure_key] = st->second;
        const orvant::Dict* md = e.metadata.get();
        if (flat(*md)) {
            auto t = templates.find(md);
            if (t == templates.end()) t = templates.emplace(md, orvant::pybind::to_py(Value(*md))).first;
            PyObject* copy = PyDict_Copy(t->second.ptr());
            if (!copy) throw py::error_already_set();
            rec[metadata_key] = py::reinterpret_steal<py::object>(copy);
        } else {
            rec[metadata_key] = orvant::pybind::to_py(Value(*md));
        }
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), rec.release().ptr());
    }
    return out;
}

template <class Build>
py::object load_with(py::handle source, py::handle metadata, bool read_images, Build build) {
    std::string path = orvant::pybind::to_utf8(source);
    Value base = orvant::pybind::to_value(metadata);
    if (!base.is_dict()) throw py::type_error("metadata must be a dict");
    dl::Elements elements;
    {
        py::gil_scoped_release release;
        orvant::ReadingScope reading("'" + path + "'");
        orvant::docx::ReadOptions options;
        options.read_images = read_images;
        // The document goes as soon as its elements are made; the elements as they cross over.
        elements = build(orvant::docx::read_file(path, options), base.as_dict());
    }
    py::list out = records_to_py(elements);
    {
        py::gil_scoped_release release;
        dl::Elements().swap(elements);
    }
    return out;
}

Value sequence(py::handle obj, const char* what) {
    Value v = orvant::pybind::to_value(obj);
    if (!v.is_sequence()) throw py::type_error(std::string(what) + " must be a list");
    return v;
}

py::dict count_dict(const dl::ContentCount& counts) {
    py::dict out;
    for (const auto& [text, n] : counts) out[orvant::pybind::from_utf8(text)] = n;
    return out;
}

dl::ContentCount count_map(py::handle d) {
    dl::ContentCount out;
    for (auto item : py::reinterpret_borrow<py::dict>(d))
        out[orvant::pybind::to_utf8(item.first)] = item.second.cast<int64_t>();
    return out;
}

}  // namespace

ORVANT_BINDINGS(docx_loaders, 30) {
    auto sub = orvant::pybind::submodule(m, "loader.docx");
    sub.def("docx2python_load", [](py::handle source, py::handle metadata, bool duplicate_merged_cells) {
        return load_with(source, metadata, true, [&](const orvant::docx::Document& doc, const orvant::Dict& base) {
            return dl::docx2python_elements(doc, base, duplicate_merged_cells);
        });
    });
    sub.def("python_docx_load", [](py::handle source, py::handle metadata) {
        return load_with(source, metadata, false, [](const orvant::docx::Document& doc, const orvant::Dict& base) {
            return dl::python_docx_elements(doc, base);
        });
    });
    sub.def("hyperlinks_to_markdown", [](py::handle text) {
        return orvant::pybind::from_utf8(dl::hyperlinks_to_markdown(orvant::pybind::to_utf8(text)));
    });
    sub.def("table_content_count", [](py::handle raw_table) {
        return count_dict(dl::table_content_count(orvant::pybind::to_value(raw_table)));
    });
    sub.def("is_table_match", [](py::dict table, py::dict merged_table) {
        return dl::is_table_match(count_map(table), count_map(merged_table));
    });
    sub.def("table_candidates", [](py::handle records) {
        return dl::table_candidates(sequence(records, "records"));
    });
    sub.def("find_matching_table", [](py::handle table, py::handle candidates) {
        return dl::find_matching_table(orvant::pybind::to_value(table), sequence(candidates, "candidates"));
    });
    sub.def("replace_tables", [](py::handle earlier, py::handle inner) {
        Value a = sequence(earlier, "earlier records"), b = sequence(inner, "records");
        Value out;
        {
            py::gil_scoped_release release;
            out = dl::replace_tables(a, b);
        }
        return orvant::pybind::to_py(out);
    });
}
