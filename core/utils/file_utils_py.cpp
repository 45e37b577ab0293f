// _core.utils: the file helpers behind orvant.utils.file_utils. File system failures reach the
// host as its OSError subclasses (with errno and file name, see python/errors_py.cpp), text that cannot be encoded or decoded
// the host's UnicodeError, JSON errors the host's json errors.
#include <stdexcept>

#include "host/host_rules.h"
#include "python/convert.h"
#include "python/gil.h"
#include "python/module.h"
#include "utils/file_utils.h"
#include "utils/json_py.h"

namespace py = pybind11;
namespace fu = orvant::utils;

namespace {

// Paths arrive as host str and are passed on as their UTF-8 bytes.
std::string path_of(const py::str& p) { return orvant::pybind::to_utf8(p); }

// Text as the host's "utf-8" codec writes it: a lone surrogate raises UnicodeEncodeError.
void check_encodable(const std::string& text) {
    // Valid UTF-8 is written as is; otherwise the host's own encoder decides.
    if (orvant::host::is_valid_utf8(text)) return;
    py::str s = orvant::pybind::from_utf8(text);
    Py_ssize_t n = 0;
    // The encoded result is discarded: only its failure matters, raised as the pending host
    // exception.
    if (!PyUnicode_AsUTF8AndSize(s.ptr(), &n)) throw py::error_already_set();
}

void write_text(const std::string& path, const std::string& text) {
    // The GIL is released only for the write; a FileError leaves after it is taken back, as nogil
    // is destroyed during unwinding.
    orvant::pybind::ReleasedGil nogil;
    fu::write_text_file(path, text);
}

}  // namespace

ORVANT_BINDINGS(file_utils, 10) {
    // Every function below is registered on the utils submodule.
    auto u = orvant::pybind::submodule(m, "utils");

    u.def("create_folder", [](py::str folder_path) {
        std::string p = path_of(folder_path);
        fu::create_folder(p);
    }, py::arg("folder_path"));

    u.def("create_full_path", [](py::str dir_path, py::str filename, py::str file_extension) {
        return orvant::pybind::from_utf8(
            fu::create_full_path(path_of(dir_path), path_of(filename), path_of(file_extension)));
    }, py::arg("dir_path"), py::arg("filename"), py::arg("file_extension"));

    u.def("save_to_json", [](py::handle elements, py::str folder_path, py::str file_name) {
        // The folder is made before the elements are dumped, so a dump error leaves the folder
        // behind but writes no file.
        std::string folder = path_of(folder_path);
        fu::create_folder(folder);
        std::string text = orvant::pybind::json_dumps(elements, 4);
        std::string path = fu::create_full_path(folder, path_of(file_name), "json");
        write_text(path, text);
    }, py::arg("elements"), py::arg("folder_path"), py::arg("file_name"));

    u.def("save_to_csv", [](py::handle elements, py::str folder_path, py::str file_name) {
        std::string folder = path_of(folder_path);
        fu::create_folder(folder);
        orvant::Value v = orvant::pybind::to_value(elements);
        std::string text;
        try {
            text = fu::elements_csv(v);
        } catch (const std::invalid_argument& e) {
            throw py::type_error(e.what());
        }
        // This check comes before the path is built and the file opened, so text the host cannot
        // encode raises without creating or emptying the file.
        check_encodable(text);
        std::string path = fu::create_full_path(folder, path_of(file_name), "csv");
        write_text(path, text);
    }, py::arg("elements"), py::arg("folder_path"), py::arg("file_name"));

    u.def("save_file", [](py::str content, py::str filename) {
        Py_ssize_t n = 0;
        const char* data = PyUnicode_AsUTF8AndSize(content.ptr(), &n);  // refuses lone surrogates
        if (!data) throw py::error_already_set();
        // Copied into a std::string, so the write done without the GIL reads no buffer the host
        // owns.
        std::string text(data, static_cast<size_t>(n));
        std::string path = path_of(filename);
        write_text(path, text);
    }, py::arg("content"), py::arg("filename"));

    u.def("read_json_file", [](py::str file_path) {
        std::string path = path_of(file_path);
        std::string bytes;
        {
            orvant::pybind::ReleasedGil nogil;
            bytes = fu::read_file(path);
        }
        // Invalid bytes are decoded again by the host, so the error raised is its own
        // UnicodeDecodeError with its positions; a string it accepts is dropped and the read goes
        // on.
        if (!orvant::host::is_valid_utf8(bytes)) {
            // let the host's codec raise its own UnicodeDecodeError
            PyObject* s = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict");
            if (!s) throw py::error_already_set();
            Py_DECREF(s);
        }
        // CR LF and CR become LF, as in a file read in text mode, before the JSON text is parsed.
        std::string text = fu::translate_newlines(std::move(bytes));
        return orvant::pybind::json_loads(text);
    }, py::arg("file_path"));
}
