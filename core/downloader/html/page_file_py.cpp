#include <pybind11/pybind11.h>

#include "downloader/html/page_file.h"
#include "python/convert.h"
#include "python/gil.h"
#include "python/module.h"
#include "utils/file_utils.h"
#include "utils/json_py.h"

namespace py = pybind11;

ORVANT_BINDINGS(downloader_page_file, 30) {
    auto sub = orvant::pybind::submodule(m, "downloader.html");
    // save_page_file(page: dict, folder: str, stem: str, body: bytes, charset: str = "") -> None:
    // writes <folder>/<stem>.json (the folder made first) as save_to_json writes `page`, whose
    // last key "content" holds "" and stands for the page text of `body` (see page_file.h).
    sub.def(
        "save_page_file",
        [](py::dict page, py::str folder, py::str stem, py::bytes body, py::str charset) {
            if (!page.contains("content")) throw py::value_error("the page has no \"content\" key");
            page["content"] = py::str("");
            std::string text = orvant::pybind::json_dumps(page, 4);
            // The content is the last key: its empty string is the last "" of the text.
            size_t at = text.rfind("\"\"");
            if (at == std::string::npos) throw py::value_error("the page's content is not its last key");
            std::string head = text.substr(0, at + 1), tail = text.substr(at + 1);
            std::string dir = orvant::pybind::to_utf8(folder);
            std::string declared = orvant::pybind::to_utf8(charset);
            std::string name = orvant::pybind::to_utf8(stem);
            char* data = nullptr;
            Py_ssize_t size = 0;
            PyBytes_AsStringAndSize(body.ptr(), &data, &size);
            std::string_view view(data, static_cast<size_t>(size));
            orvant::pybind::ReleasedGil unlocked;
            orvant::utils::create_folder(dir);
            std::string path = orvant::utils::create_full_path(dir, name, "json");
            orvant::downloader::write_page_file(path, head, view, declared, tail);
        },
        py::arg("page"), py::arg("folder"), py::arg("stem"), py::arg("body"), py::arg("charset") = "");
}
