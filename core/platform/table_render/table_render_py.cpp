// _core.utils.render_*: the table renderer seen from Python.
//   render_markdown(rows, index=True, header=False)  DataFrame(rows).to_markdown(index=index);
//                                                    header=True: DataFrame(rows[1:], columns=rows[0])
//   render_csv(rows, index=True, header=False, sep=",", escapechar=None)
//   render_html(rows, index=True, header=False)
//   render_records_csv(records, index=False, sep=",", escapechar=None)  a list of mappings
//   render_pipe_table(rows, headers)                 tabulate(rows, headers, tablefmt="pipe")
#include <stdexcept>

#include "host/host_rules.h"
#include "platform/table_render/table_render.h"
#include "python/convert.h"
#include "python/gil.h"
#include "python/module.h"

namespace py = pybind11;
namespace tr = orvant::table_render;

namespace {

// Conversion to a Value happens outside the try, so its errors reach Python as they are. Only the
// renderer's NotATable (an invalid_argument) becomes a Python TypeError.
tr::Table table_of(py::handle rows, bool header) {
    orvant::Value v = orvant::pybind::to_value(rows);
    try {
        return header ? tr::frame_with_header(v) : tr::frame(v);
    } catch (const std::invalid_argument& e) {
        throw py::type_error(e.what());
    }
}

std::optional<char> escape_char(const py::object& o) {
    // None means no escape character. Otherwise the text must be exactly one UTF-8 byte, so any
    // non-ASCII character is rejected.
    if (o.is_none()) return std::nullopt;
    std::string s = orvant::pybind::to_utf8(o);
    if (s.size() != 1) throw py::type_error("escapechar must be a 1-character ASCII string");
    return s[0];
}

char sep_char(const py::str& o) {
    std::string s = orvant::pybind::to_utf8(o);
    if (s.size() != 1) throw py::type_error("sep must be a 1-character ASCII string");
    return s[0];
}

py::str text(const std::string& s) { return orvant::pybind::from_utf8(s); }

}  // namespace

ORVANT_BINDINGS(table_render, 10) {
    auto u = orvant::pybind::submodule(m, "utils");
    u.def("render_markdown", [](py::handle rows, bool index, bool header) {
        tr::Table t = table_of(rows, header);
        std::string s;
        {
            // The table is built above while holding the lock, because that step reads Python
            // objects. The markdown rendering touches only the C++ Table, so the lock is released
            // only around it.
            orvant::pybind::ReleasedGil nogil;
            s = tr::to_markdown(t, index);
        }
        return text(s);
    }, py::arg("rows"), py::arg("index") = true, py::arg("header") = false);
    u.def("render_csv", [](py::handle rows, bool index, bool header, py::str sep, py::object escapechar) {
        tr::CsvOptions o{sep_char(sep), escape_char(escapechar)};
        return text(tr::to_csv(table_of(rows, header), index, o));
    }, py::arg("rows"), py::arg("index") = true, py::arg("header") = false, py::arg("sep") = ",",
       py::arg("escapechar") = py::none());
    u.def("render_html", [](py::handle rows, bool index, bool header) {
        return text(tr::to_html(table_of(rows, header), index));
    }, py::arg("rows"), py::arg("index") = true, py::arg("header") = false);
    // Unlike render_csv, the row labels are off by default here.
    u.def("render_records_csv", [](py::handle records, bool index, py::str sep, py::object escapechar) {
        tr::CsvOptions o{sep_char(sep), escape_char(escapechar)};
        orvant::Value v = orvant::pybind::to_value(records);
        try {
            return text(tr::to_csv(tr::frame_from_records(v), index, o));
        } catch (const std::invalid_argument& e) {
            throw py::type_error(e.what());
        }
    }, py::arg("records"), py::arg("index") = false, py::arg("sep") = ",", py::arg("escapechar") = py::none());
    u.def("render_pipe_table", [](py::handle rows, py::handle headers) {
        tr::Table body = table_of(rows, false);
        // Wrapping the headers in a one-element tuple lets them be converted as a single row under
        // the same cell rules: None becomes empty, and other values go through the host's str().
        // Headers that are not a sequence raise TypeError.
        tr::Table head_table = table_of(py::make_tuple(headers), false);
        tr::Row head;
        for (const auto& c : head_table.rows.at(0)) head.push_back(c ? *c : std::string());
        // Only the body rows are passed. Column labels from frame are dropped, and pipe_table pads
        // ragged rows and a short header row.
        return text(tr::pipe_table(body.rows, head));
    }, py::arg("rows"), py::arg("headers"));
}
