// The JSON writer and reader at the Python boundary, shared by the binding files that write or
// read JSON for callers (they raise the host's exceptions).
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

#include "utils/json.h"
#include "value/value.h"

namespace orvant::pybind {

// The value of a host object for writing as JSON; a list or mapping that contains itself raises
// ValueError("Circular reference detected").
Value json_ready_value(pybind11::handle obj);
// Options of json.dumps; instances of subclasses of str, int, float, list, tuple and dict are
// written as the host's encoder writes them.
json::DumpOptions json_dump_options(int indent, bool ensure_ascii = true, bool allow_nan = true);
// json::dumps with the GIL released, errors raised as TypeError / ValueError / RecursionError.
std::string json_dumps(const Value& v, const json::DumpOptions& options);
// json::loads, errors raised as json.JSONDecodeError over `doc` (the host str of `text`; made
// from `text` when null).
pybind11::object json_loads(std::string_view text, pybind11::handle doc = pybind11::handle());

}  // namespace orvant::pybind
