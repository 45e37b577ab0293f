#include <pybind11/pybind11.h>

#include "downloader/html/crawl_child.h"
#include "python/module.h"

namespace py = pybind11;

ORVANT_BINDINGS(downloader_crawl_child, 30) {
    auto sub = orvant::pybind::submodule(m, "downloader.html");
    // end_with_parent(parent_pid, lifeline_fd) -> None: in a freshly forked crawl child, ends the
    // child when its parent ends (see crawl_child.h).
    sub.def("end_with_parent", [](long parent, int lifeline) { orvant::downloader::end_with_parent(parent, lifeline); },
            py::arg("parent"), py::arg("lifeline"));
}
