// The JSON writer and reader at the Python boundary, shared by the binding files that write or
// read JSON for callers. Both work on host objects directly (no intermediate values). They throw
// the core's JSON errors (json::TypeError for what has no JSON form, json::ValueError for a
// circular reference or NaN refused, json::DepthError for runaway depth), which the error map
// gives the host's kinds; bad text raises the host's json.JSONDecodeError naming its document.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

#include "utils/json.h"

namespace orvant::pybind {

// json.dumps(obj, indent=..., ensure_ascii=..., allow_nan=...) as UTF-8 (indent < 0: None).
// Instances of subclasses of str, int, float, list, tuple and dict are written as the host's
// encoder writes them.
std::string json_dumps(pybind11::handle obj, int indent, bool ensure_ascii = true, bool allow_nan = true);
// Options for json::dumps over values converted from host objects: an Opaque holding an
// instance of a subclass of str, int, float, list, tuple or dict is written as the host's encoder
// writes it (the GIL is taken for the look).
json::DumpOptions host_dump_options(int indent, bool ensure_ascii = true, bool allow_nan = true);
// json.loads of a UTF-8 text; errors name positions in `doc` (the host str of the text; made
// from `text` when null).
pybind11::object json_loads(std::string_view text, pybind11::handle doc = pybind11::handle());

}  // namespace orvant::pybind
