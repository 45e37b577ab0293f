// _core.platform.text_splitter: the recursive character text splitter.
#include <pybind11/stl.h>

#include "platform/text_splitter/recursive_character_text_splitter.h"
#include "python/convert.h"
#include "python/gil.h"
#include "python/module.h"

namespace py = pybind11;
using orvant::text_splitter::RecursiveCharacterTextSplitter;

namespace {

// Pieces are cut from the host string itself (by code point offsets), which copies their
// characters without decoding UTF-8 again.
py::list split_text(const RecursiveCharacterTextSplitter& self, py::str text) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
    std::string holder;  // only for text with lone surrogates, which has no UTF-8 form of its own
    std::string_view view;
    if (utf8) {
        view = std::string_view(utf8, static_cast<size_t>(size));
    } else {
        PyErr_Clear();
        holder = orvant::pybind::to_utf8(text);
        view = holder;
    }
    std::vector<orvant::text_splitter::Span> spans;
    {
        orvant::pybind::ReleasedGil release;
        spans = self.split_spans(view);
    }
    // Code point offsets by walking forward from the previous piece; pieces come in text order.
    auto advance = [&](size_t& byte, Py_ssize_t& cp, size_t target) {
        if (target < byte) byte = 0, cp = 0;
        for (; byte < target; ++byte) cp += (static_cast<unsigned char>(view[byte]) & 0xC0) != 0x80;
    };
    size_t begin_byte = 0, end_byte = 0;
    Py_ssize_t begin_cp = 0, end_cp = 0;
    py::list out(spans.size());
    for (size_t i = 0; i < spans.size(); ++i) {
        advance(begin_byte, begin_cp, spans[i].begin);
        if (spans[i].end < end_byte) end_byte = begin_byte, end_cp = begin_cp;
        advance(end_byte, end_cp, spans[i].end);
        PyObject* piece = PyUnicode_Substring(text.ptr(), begin_cp, end_cp);
        if (!piece) throw py::error_already_set();
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), piece);
    }
    return out;
}

// A size read as the host reads an integer (operator.index: an int subclass, numpy's integers,
// any object with __index__), with the host's own error for anything else.
long long count_of(py::handle n) {
    py::object i = py::reinterpret_steal<py::object>(PyNumber_Index(n.ptr()));
    if (!i) throw py::error_already_set();
    const long long v = PyLong_AsLongLong(i.ptr());
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

}  // namespace

ORVANT_BINDINGS(text_splitter, 20) {
    auto sub = orvant::pybind::submodule(m, "platform.text_splitter");
    py::class_<RecursiveCharacterTextSplitter>(sub, "RecursiveCharacterTextSplitter")
        .def(py::init([](py::object separators, py::handle chunk_size, py::handle chunk_overlap) {
                 std::vector<std::string> seps;
                 if (!separators.is_none())
                     for (py::handle s : separators) seps.push_back(orvant::pybind::to_utf8(s));
                 return RecursiveCharacterTextSplitter(std::move(seps), count_of(chunk_size), count_of(chunk_overlap));
             }),
             py::kw_only(), py::arg("separators") = py::none(), py::arg("chunk_size") = 4000,
             py::arg("chunk_overlap") = 200)
        .def("split_text", &split_text, py::arg("text"))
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
