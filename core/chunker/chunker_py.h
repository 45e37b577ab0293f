// What the chunker bindings share: record conversion with the element model's own errors, and
// host objects (splitters, table chunkers, enrichers) wrapped as core callables.
//
// The wrappers hold borrowed handles: the binding that builds them keeps the objects alive for
// the call, and every wrapper takes the GIL while it runs.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <span>
#include <string_view>

#include "chunker/chunk_record.h"
#include "chunker/structured_element/chunk_enricher.h"
#include "chunker/structured_element/structured_element_chunker.h"
#include "model/record_convert_py.h"

namespace orvant::chunker::pybind {

namespace py = pybind11;

// orvant.model.element.Element
py::object element_class();

// Records of a list of element records. A record the element model would refuse is handed to
// Element.from_list_dict, so that the model's own error is raised. With `only`, the metadata of
// records not of a structure in `whole` is read in part (see model::pybind::HostRecords);
// `complete`, when given, may then read some of them again whole.
using CompleteRecords = std::function<void(Records&, const model::pybind::HostRecords&)>;
Records records_from_py(py::handle elements, std::span<const keys::KeyId> only = {},
                        std::span<const std::string_view> whole = {}, const CompleteRecords& complete = {});
py::object records_to_py(Records records);

// `splitter.split_text`: our own splitter directly, any other object through the host.
TextSplitting text_splitting(py::handle splitter);

// `table_chunker.chunk([table])`: a TableChunker whose chunk is not overridden directly, any other
// chunker through the host.
TableChunking table_chunking(py::handle table_chunker);

// getattr(obj, name, fallback) as its host str() text.
std::string setting_text(py::handle obj, const char* name, const char* fallback);

}  // namespace orvant::chunker::pybind
