// Running a parser over the caller's records from a binding: the records cross into the core once,
// the passes run without the GIL, and new records cross back once.
#pragma once

#include <pybind11/pybind11.h>

#include <utility>
#include <vector>

#include "parser/parser_element.h"
#include "python/convert.h"

namespace orvant::parser {

// New host records for the elements. Short strings that recur (keys, sources, font names,
// structures) are made once per call and shared, as the host shares equal literals.
pybind11::object elements_to_py(std::vector<Element>&& elements);

// `run` takes std::vector<Element>&& and returns the elements to give back.
template <class Run>
pybind11::object run_over_records(pybind11::handle loaded_elements, Run&& run) {
    Value records = pybind::to_value(loaded_elements);
    std::vector<Element> out;
    {
        pybind11::gil_scoped_release unlocked;
        out = run(elements_from_records(std::move(records)));
    }
    return elements_to_py(std::move(out));
}

}  // namespace orvant::parser
