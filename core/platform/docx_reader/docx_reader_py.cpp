// The reader's errors as the host sees them: a missing or unreadable file is the OSError subclass
// for its errno (FileNotFoundError, PermissionError, IsADirectoryError, ...); any other bad
// package is _core.platform.docx_reader.DocxReadError, a ValueError.
#include <cstring>

#include "platform/docx_reader/docx_reader.h"
#include "python/convert.h"
#include "utils/file_utils.h"
#include "python/module.h"

namespace py = pybind11;

ORVANT_BINDINGS(docx_reader, 20) {
    auto sub = orvant::pybind::submodule(m, "platform.docx_reader");
    static py::exception<orvant::docx::DocxError> read_error(sub, "DocxReadError", PyExc_ValueError);
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const orvant::docx::DocxFileError& e) {
            int code = e.error_number();
            py::object err = py::module_::import("builtins").attr("OSError")(code, orvant::utils::file_error_text(code),
                                                                            orvant::pybind::from_utf8(e.path()));
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(err.ptr())), err.ptr());
        } catch (const orvant::docx::DocxError& e) {
            read_error(e.what());
        }
    });
}
