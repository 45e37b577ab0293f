// _core.chunker.structured_element: the chunk flow of StructuredElementChunker and the default
// enrichers applied to Element objects.
#include <malloc.h>
#include <unordered_map>

#include "chunker/chunker_py.h"
#include "host/host_rules.h"
#include "model/metadata_keys.h"
#include "python/convert.h"
#include "python/gil.h"
#include "python/module.h"

namespace py = pybind11;

namespace orvant::chunker::pybind {
namespace {

using orvant::pybind::from_utf8;
using orvant::pybind::to_py;
using orvant::pybind::to_value;

// Calls with at least this many elements give the memory of their copies back to the system.
constexpr size_t kLargeCall = 1000;

// A caller's enricher: the chunk and its sources cross as Element objects.
ChunkEnricher host_enricher(py::handle fn, py::handle element_cls) {
    return [fn, element_cls](Record chunk, Sources sources) {
        orvant::pybind::HeldGil gil;
        py::object from_list = element_cls.attr("from_list_dict");
        py::list one;
        one.append(to_py(record_to_value(std::move(chunk))));
        py::list source_records(sources.size());
        for (size_t i = 0; i < sources.size(); ++i) source_records[i] = to_py(record_to_value(sources[i]));
        py::object chunk_element = from_list(one)[py::int_(0)];
        py::object source_elements = from_list(source_records);
        py::object result = orvant::pybind::call_host(fn, chunk_element, source_elements);
        py::list back;
        back.append(result);
        Records out = records_from_value(to_value(element_cls.attr("to_list_dict")(back)));
        return std::move(out.front());
    };
}

ChunkEnricher native_enricher(const std::string& kind) {
    if (kind == "pdf")
        return [](Record c, Sources s) {
            enrich_pdf_chunk(c, s);
            return c;
        };
    if (kind == "audio")
        return [](Record c, Sources s) {
            enrich_audio_chunk(c, s);
            return c;
        };
    return {};  // the default enricher
}

py::object chunk(py::object chunker, py::object elements, py::object excluded, py::object check_enricher,
                 const std::string& enricher_kind, py::object enricher, py::object file_id) {
    ChunkRequest request;
    // Membership is the host's own `in`, asked once per distinct structure.
    std::unordered_map<std::string, bool> excluded_by_structure;
    bool any_kept = false;
    auto mark_excluded = [&](const Records& records) {
        request.excluded.reserve(records.size());
        for (const Record& r : records) {
            auto it = excluded_by_structure.find(r.structure);
            if (it == excluded_by_structure.end()) {
                int in = PySequence_Contains(excluded.ptr(), from_utf8(r.structure).ptr());
                if (in < 0) throw py::error_already_set();
                it = excluded_by_structure.emplace(r.structure, in == 1).first;
            }
            request.excluded.push_back(it->second);
            any_kept |= !it->second;
        }
    };
    if (enricher_kind == "custom") {
        request.elements = records_from_py(elements);  // the caller's enricher sees whole sources
        mark_excluded(request.elements);
    } else {
        // A text element's metadata reaches no chunk: only what our enrichers read of it is taken,
        // and the declared fields of the first element kept (the chunks' own). Tables and the
        // other non-text elements become chunks, so they come whole.
        request.elements = records_from_py(elements, enricher_keys(), non_text_structures(),
                                           [&](Records& records, const model::pybind::HostRecords& host) {
            mark_excluded(records);
            for (size_t i = 0; i < records.size(); ++i) {
                if (request.excluded[i]) continue;
                if (records[i].metadata.partial()) records[i] = host.read_whole(records[i].metadata.origin());
                break;
            }
        });
    }
    if (!any_kept) return py::list();
    check_enricher();

    py::object element_cls;
    if (enricher_kind == "custom") {
        element_cls = element_class();
        request.enricher = host_enricher(enricher, element_cls);
    } else {
        request.enricher = native_enricher(enricher_kind);
    }
    if (!file_id.is_none()) request.file_id = to_value(file_id);

    py::object splitter = chunker.attr("text_splitter");
    py::object table_chunker = chunker.attr("table_chunker");
    py::object flag = chunker.attr("is_parent_structure_info_included");
    StructuredChunkerSettings settings;
    settings.splitter = text_splitting(splitter);
    settings.table_chunker = table_chunking(table_chunker);
    int truth = PyObject_IsTrue(flag.ptr());
    if (truth < 0) throw py::error_already_set();
    settings.include_parent_structure = truth == 1;
    settings.splitter_size = setting_text(splitter, "_chunk_size", "0");
    settings.splitter_overlap = setting_text(splitter, "_chunk_overlap", "0");
    settings.table_size = setting_text(table_chunker, "chunk_size", "0");
    settings.table_overlap = setting_text(table_chunker, "chunk_overlap", "0");
    settings.table_format = setting_text(table_chunker, "table_format", "");
    settings.include_flag = host::str(to_value(flag));

    Records chunks;
    {
        orvant::pybind::ReleasedGil release;
        const bool large = request.elements.size() >= kLargeCall;
        chunks = chunk_structured(settings, std::move(request));
        // The elements' copies are gone: after a large call their pages go back to the system
        // before the chunks cross, since the host keeps its small objects outside the C heap and
        // could not reuse them.
        if (large) malloc_trim(0);
    }
    return records_to_py(std::move(chunks));
}

// enrich_chunk / enrich_pdf_chunk / enrich_audio_chunk on Element objects: the chunk is changed in
// place and returned.
py::object enrich(const std::string& kind, py::object chunk, py::object elements) {
    py::object to_list = element_class().attr("to_list_dict");
    py::list one;
    one.append(chunk);
    Record record = records_from_value(to_value(to_list(one))).front();
    Records sources = records_from_value(to_value(to_list(elements)));
    std::string applied = kind;
    if (kind == "chunk") {
        const Value* type = record.metadata.find(keys::id(keys::source_type));
        applied = type && type->is_str() ? type->as_str() : "";
    }
    py::object metadata = chunk.attr("metadata");
    if (applied == "pdf") {
        record.metadata.erase(keys::id(keys::position));
        enrich_pdf_chunk(record, sources);
        if (const Value* position = record.metadata.find(keys::id(keys::position)))
            py::setattr(metadata, from_utf8(keys::position), to_py(*position));
    } else if (applied == "audio") {
        enrich_audio_chunk(record, sources);
        chunk.attr("text") = from_utf8(record.text);
        py::setattr(metadata, from_utf8(keys::transcripts), to_py(record.metadata.at(keys::id(keys::transcripts))));
    }
    return chunk;
}

}  // namespace
}  // namespace orvant::chunker::pybind

ORVANT_BINDINGS(structured_element_chunker, 31) {
    auto sub = orvant::pybind::submodule(m, "chunker.structured_element");
    sub.def("chunk", &orvant::chunker::pybind::chunk, py::arg("chunker"), py::arg("elements"),
            py::arg("excluded_structures"), py::arg("check_enricher"), py::arg("enricher_kind"),
            py::arg("enricher"), py::arg("file_id"));
    sub.def("enrich", &orvant::chunker::pybind::enrich, py::arg("kind"), py::arg("chunk"), py::arg("elements"));
}
