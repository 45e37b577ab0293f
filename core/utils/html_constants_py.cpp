// _core.utils.html_constants: the HTML vocabulary as plain data, from which
// orvant.utils.html_constants builds its constant classes, and the structure of a tag.
#include "python/convert.h"
#include "python/module.h"
#include "utils/html_constants.h"

namespace py = pybind11;
namespace hc = orvant::html_constants;

namespace {
// Each text goes through from_utf8, so every name, value and tag reaches Python as str.
py::str s(std::string_view v) { return orvant::pybind::from_utf8(v); }
}  // namespace

ORVANT_BINDINGS(html_constants, 10) {
    auto sub = orvant::pybind::submodule(m, "utils.html_constants");
    py::dict classes;
    size_t n = 0;
    const hc::Group* g = hc::groups(n);
    for (size_t k = 0; k < n; ++k) {
        py::list members;
        for (const hc::Named* p = g[k].begin; p != g[k].end; ++p) members.append(py::make_tuple(s(p->name), s(p->value)));
        classes[s(g[k].class_name)] = members;
    }
    sub.attr("CLASSES") = classes;
    py::list h;
    // h[0] is empty and becomes None, so H[n] lines up with heading level n: H[1] is "h1".
    for (auto tag : hc::tags::h) h.append(tag.empty() ? py::object(py::none()) : py::object(s(tag)));
    sub.attr("H") = h;
    // A tuple sized from the array and filled by index.
    py::tuple media(std::size(hc::tags::media_tags));
    for (size_t k = 0; k < std::size(hc::tags::media_tags); ++k) media[k] = s(hc::tags::media_tags[k]);
    sub.attr("MEDIA_TAGS") = media;
    py::dict formatting;
    for (const auto& f : hc::formatting_tags) formatting[s(f.tag)] = s(f.format);
    sub.attr("FORMATTING_TAGS") = formatting;
    sub.attr("SPACING") = s(hc::spacing);
    sub.def("get_structure", [](py::handle tag) -> py::object {
        // Anything that is not a str, such as None or bytes, gets None without being converted. A
        // str with no structure gets None as well.
        if (!py::isinstance<py::str>(tag)) return py::none();
        auto r = hc::structure_of(orvant::pybind::to_utf8(tag));
        return r ? py::object(s(*r)) : py::object(py::none());
    }, py::arg("tag"));
}
