// _core.platform.html: the HTML document layer seen from Python.
//   HtmlResponse(url, body="", encoding="utf-8")   body: str, or bytes decoded with `encoding`
//       .url .text .body .encoding .selector .css(q) .xpath(q)
//   Selector      .css(q) .xpath(q) .get() .getall() .attrib (AttributeError on text and values)
//   SelectorList  a sequence of Selector: .css(q) .xpath(q) .get(default=None) .getall() .attrib
//   QueryError    (ValueError) a CSS or XPath query that cannot be evaluated
//   css_to_xpath(css), remove_tags(markup)
#include <libxml/parser.h>
#include <pybind11/stl.h>

#include "platform/html/css_to_xpath.h"
#include "platform/html/html_document.h"
#include "platform/html/html_document_py.h"
#include "host/host_rules.h"
#include "python/convert.h"
#include "python/instance.h"
#include "python/module.h"

namespace py = pybind11;
namespace html = orvant::html;

namespace orvant::html::pybind {

PyResponse::PyResponse(std::string url_, py::object text_, py::object body_, std::string encoding_, bool pack_rows)
    : response(std::move(url_), orvant::pybind::Utf8View(text_).view(), pack_rows), text(std::move(text_)), body(std::move(body_)),
      encoding(std::move(encoding_)) {}

namespace {

PyResponse* new_response(py::handle url, py::object body, py::handle encoding, bool pack_rows) {
    std::string enc = encoding.is_none() ? "utf-8" : orvant::pybind::to_utf8(encoding);
    py::object text;
    if (body.is_none()) {
        text = py::str("");
    } else if (py::isinstance<py::str>(body)) {
        text = body;
    } else if (py::isinstance<py::bytes>(body)) {
        text = body.attr("decode")(enc, "replace");
    } else {
        throw py::type_error("body must be str or bytes");
    }
    // A loader's own page given as text in UTF-8 gets its bytes only if asked for them (the
    // encoding cannot fail): the loader never reads them, and a large page is not held once more.
    py::object raw;
    if (py::isinstance<py::bytes>(body))
        raw = body;
    else if (!(pack_rows && enc == "utf-8"))
        raw = text.attr("encode")(enc, "replace");
    return new PyResponse(orvant::pybind::to_utf8(url), text, raw, enc, pack_rows);
}

}  // namespace

py::object make_response(py::handle url, py::object body, py::handle encoding, bool pack_rows) {
    return py::cast(new_response(url, std::move(body), encoding, pack_rows), py::return_value_policy::take_ownership);
}

py::dict attrib_dict(const Attributes& attrs) {
    py::dict d;
    for (const auto& [k, v] : attrs) d[orvant::pybind::from_utf8(k)] = orvant::pybind::from_utf8(v);
    return d;
}

py::str text_of(std::string_view s) { return orvant::pybind::from_utf8(s); }

}  // namespace orvant::html::pybind

namespace {

using orvant::html::pybind::attrib_dict;
using orvant::html::pybind::PyResponse;
using orvant::html::pybind::text_of;

std::string query_text(py::handle q) {
    if (!py::isinstance<py::str>(q)) throw py::type_error("a query must be a string");
    return orvant::pybind::to_utf8(q);
}

py::list texts(const std::vector<std::string>& v) {
    py::list out(v.size());
    for (size_t i = 0; i < v.size(); ++i) out[i] = text_of(v[i]);
    return out;
}

std::string shorten(const std::string& s) {
    size_t n = orvant::host::length(s);
    if (n <= 40) return s;
    return std::string(orvant::host::slice(s, 0, 37)) + "...";
}

// The binding library makes the iterator's class on the first iteration, after the module's own
// classes were guarded (python/instance.h); it is guarded then. (Made up front, its entry in the
// module's own type table would cost a lookup in every cast of a bound object.)
py::iterator iterate(const html::SelectorList& l) {
    py::iterator it = py::make_iterator(l.begin(), l.end());
    static const bool guarded = (orvant::pybind::guard_type(Py_TYPE(it.ptr())), true);
    (void)guarded;
    return it;
}

}  // namespace

ORVANT_BINDINGS(html_document, 20) {
    // libxml2 sets up its globals here, as the module is made (the interpreter's lock held, so no
    // fork runs meanwhile), not in the first call that reads a page or a workbook part: a child
    // forked while another thread was setting them up would find libxml2's set-up lock held.
    xmlInitParser();

    auto sub = orvant::pybind::submodule(m, "platform.html");

    py::class_<html::Selector>(sub, "Selector", "One node or value of a parsed HTML page.")
        .def("css", [](const html::Selector& s, py::handle q) { return s.css(query_text(q)); }, py::arg("query"))
        .def("xpath", [](const html::Selector& s, py::handle q) { return s.xpath(query_text(q)); }, py::arg("query"))
        .def("get", [](const html::Selector& s) { return text_of(s.get()); })
        .def("getall", [](const html::Selector& s) { return texts({s.get()}); })
        .def_property_readonly("attrib", [](const html::Selector& s) { return attrib_dict(s.attrib()); })
        .def("__repr__", [](const html::Selector& s) {
            return py::str("<Selector data={}>").format(text_of(shorten(s.get())).attr("__repr__")());
        });

    py::class_<html::SelectorList>(sub, "SelectorList", "Query results in document order.")
        .def("css", [](const html::SelectorList& l, py::handle q) { return l.css(query_text(q)); }, py::arg("query"))
        .def("xpath", [](const html::SelectorList& l, py::handle q) { return l.xpath(query_text(q)); },
             py::arg("query"))
        .def("get", [](const html::SelectorList& l, py::object dflt) -> py::object {
            auto v = l.get();
            if (!v) return dflt;
            return text_of(*v);
        }, py::arg("default") = py::none())
        .def("getall", [](const html::SelectorList& l) { return texts(l.getall()); })
        .def_property_readonly("attrib", [](const html::SelectorList& l) { return attrib_dict(l.attrib()); })
        .def("__len__", &html::SelectorList::size)
        .def("__bool__", [](const html::SelectorList& l) { return !l.empty(); })
        .def("__getitem__", [](const html::SelectorList& l, py::ssize_t i) {
            py::ssize_t n = static_cast<py::ssize_t>(l.size());
            if (i < 0) i += n;
            if (i < 0 || i >= n) throw py::index_error("SelectorList index out of range");
            return l[static_cast<size_t>(i)];
        })
        .def("__getitem__", [](const html::SelectorList& l, py::slice sl) {
            size_t start = 0, stop = 0, step = 0, len = 0;
            if (!sl.compute(l.size(), &start, &stop, &step, &len)) throw py::error_already_set();
            html::SelectorList out;
            for (size_t k = 0; k < len; ++k, start += step) out.append(l[start]);
            return out;
        })
        .def("__iter__", &iterate, py::keep_alive<0, 1>())
        .def("__repr__", [](const html::SelectorList& l) {
            py::list items;
            for (const auto& s : l) items.append(py::cast(s).attr("__repr__")());
            return py::str("[{}]").format(py::str(", ").attr("join")(items));
        });

    py::class_<PyResponse>(sub, "HtmlResponse", "An HTML page parsed from its text, with the URL it came from.")
        .def(py::init([](py::handle url, py::object body, py::handle encoding) {
                 return orvant::html::pybind::new_response(url, std::move(body), encoding, false);
             }),
             py::arg("url"), py::arg("body") = py::str(""), py::arg("encoding") = py::str("utf-8"))
        .def_property_readonly("url", [](const PyResponse& r) { return text_of(r.response.url()); })
        .def_readonly("text", &PyResponse::text)
        .def_property_readonly("body", [](PyResponse& r) {
            if (!r.body) r.body = r.text.attr("encode")(r.encoding, "replace");
            return r.body;
        })
        .def_readonly("encoding", &PyResponse::encoding)
        .def_property_readonly("selector", [](const PyResponse& r) { return r.response.selector(); })
        .def("css", [](const PyResponse& r, py::handle q) { return r.response.css(query_text(q)); }, py::arg("query"))
        .def("xpath", [](const PyResponse& r, py::handle q) { return r.response.xpath(query_text(q)); },
             py::arg("query"))
        .def("__repr__", [](const PyResponse& r) { return py::str("<200 {}>").format(text_of(r.response.url())); });

    sub.def("css_to_xpath", [](py::handle q) { return text_of(html::css_to_xpath(query_text(q))); }, py::arg("css"));
    sub.def("remove_tags", [](py::handle markup) {
        return text_of(html::remove_tags(orvant::pybind::to_utf8(markup)));
    }, py::arg("markup"));
}
