// Running a parser over the caller's records from a binding: the records cross into the core once,
// the passes run without the GIL, and new records cross back once, reusing what a pass left as it
// was.
#pragma once

#include <pybind11/pybind11.h>

#include <utility>
#include <vector>

#include "model/record_convert_py.h"
#include "parser/parser_element.h"
#include "python/gil.h"

namespace orvant::parser {

// `run` takes std::vector<Element>&& and returns the elements to give back. `runs_host_code`: the
// passes call back into the host (which may change the caller's records meanwhile). `only`: the
// metadata keys the passes read, when they write none (see model::pybind::HostRecords).
// `handed_over`: nobody else holds the records (see HostRecords::to_py).
template <class Run>
pybind11::object run_over_records(pybind11::handle loaded_elements, Run&& run, bool runs_host_code = false,
                                  std::span<const keys::KeyId> only = {}, bool handed_over = false) {
    model::pybind::HostRecords records(loaded_elements, only);
    std::vector<Element> out;
    {
        orvant::pybind::ReleasedGil unlocked;
        out = run(records.take());
    }
    return records.to_py(std::move(out), !runs_host_code, handed_over);
}

}  // namespace orvant::parser
