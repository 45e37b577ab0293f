// _core.platform.text_splitter: the recursive character text splitter.
#include <pybind11/stl.h>

#include "platform/text_splitter/recursive_character_text_splitter.h"
#include "python/convert.h"
#include "python/module.h"

namespace py = pybind11;
using orvant::text_splitter::RecursiveCharacterTextSplitter;

ORVANT_BINDINGS(text_splitter, 20) {
    auto sub = orvant::pybind::submodule(m, "platform.text_splitter");
    py::class_<RecursiveCharacterTextSplitter>(sub, "RecursiveCharacterTextSplitter")
        .def(py::init([](py::object separators, long long chunk_size, long long chunk_overlap) {
                 std::vector<std::string> seps;
                 if (!separators.is_none())
                     for (py::handle s : separators) seps.push_back(orvant::pybind::to_utf8(s));
                 return RecursiveCharacterTextSplitter(std::move(seps), chunk_size, chunk_overlap);
             }),
             py::kw_only(), py::arg("separators") = py::none(), py::arg("chunk_size") = 4000,
             py::arg("chunk_overlap") = 200)
        .def(
            "split_text",
            [](const RecursiveCharacterTextSplitter& self, py::handle text) {
                std::string utf8 = orvant::pybind::to_utf8(text);
                std::vector<orvant::text_splitter::Span> spans;
                {
                    py::gil_scoped_release release;
                    spans = self.split_spans(utf8);
                }
                py::list out(spans.size());
                std::string_view view(utf8);
                for (size_t i = 0; i < spans.size(); ++i)
                    out[i] = orvant::pybind::from_utf8(view.substr(spans[i].begin, spans[i].end - spans[i].begin));
                return out;
            },
            py::arg("text"))
        .def_property_readonly("_chunk_size", &RecursiveCharacterTextSplitter::chunk_size)
        .def_property_readonly("_chunk_overlap", &RecursiveCharacterTextSplitter::chunk_overlap)
        .def_property_readonly("_separators", [](const RecursiveCharacterTextSplitter& self) {
            py::list out;
            for (const auto& s : self.separators()) out.append(orvant::pybind::from_utf8(s));
            return out;
        })
        .def("__repr__", [](const RecursiveCharacterTextSplitter& self) {
            return "RecursiveCharacterTextSplitter(chunk_size=" + std::to_string(self.chunk_size()) +
                   ", chunk_overlap=" + std::to_string(self.chunk_overlap()) + ")";
        });
}
