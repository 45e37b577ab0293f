// Turns a C++ file-access error into the host's OSError subclass for its errno
// (FileNotFoundError, IsADirectoryError, PermissionError, ...), filename included.
#pragma once

#include <pybind11/pybind11.h>

#include <cstring>
#include <string>
#include <system_error>

#include "python/convert.h"
#include "utils/file_utils.h"

namespace orvant::pybind {

[[noreturn]] inline void raise_os_error(const std::system_error& e, const std::string& filename) {
    int code = e.code().value();
    pybind11::object err = pybind11::module_::import("builtins").attr("OSError")(
        code, utils::file_error_text(code), from_utf8(filename));
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(err.ptr())), err.ptr());
    throw pybind11::error_already_set();
}

}  // namespace orvant::pybind
