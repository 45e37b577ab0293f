// What the bindings of the PDF table loaders share: their table records handed to the host as one
// core object, and the choice between the core merge and the caller's combiner.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

#include "model/record.h"
#include "value/value.h"

namespace orvant::loader::pdf::pybind {

namespace py = pybind11;

// The table records of one load, kept in the core until the host asks for them: `to_list()` gives
// them as element-record dicts, `merge_into(earlier, options)` merges them into the caller's
// earlier records (see _core.loader.pdf.TableRecords).
py::object table_records(model::Records&& records);

// The three declared metadata fields a loader's binding is given (a dict; else a type error).
model::Metadata base_metadata(py::handle base);

// The threshold of the core merge when `options` (the loader's keyword options) leave the merge
// its default combiner; none when they name a combiner of the caller's own, which must then be
// called on Element objects.
std::optional<Value> core_merge_threshold(const py::dict& options);

}  // namespace orvant::loader::pdf::pybind
