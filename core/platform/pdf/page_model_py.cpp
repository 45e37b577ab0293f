// The page model's errors as host exceptions: a missing or unreadable file is the OSError of its
// errno with the file name (FileNotFoundError, IsADirectoryError, PermissionError, ...), and the rest are _core.platform.pdf.PDFError subclasses
// (DamagedPDFError, PDFPasswordError).
#include <cerrno>
#include <cstring>

#include "platform/pdf/page_model.h"
#include "python/convert.h"
#include "python/module.h"
#include "utils/file_utils.h"

namespace py = pybind11;

namespace {

py::object g_pdf_error, g_damaged, g_password;

void raise_os(const orvant::pdf::FileUnreadable& e) {
    py::object err = py::module_::import("builtins").attr("OSError")(
        e.error, orvant::utils::file_error_text(e.error), orvant::pybind::from_utf8(e.path));
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(err.ptr())), err.ptr());
}

}  // namespace

ORVANT_BINDINGS(pdf_page_model, 20) {
    auto sub = orvant::pybind::submodule(m, "platform.pdf");
    g_pdf_error = py::reinterpret_steal<py::object>(
        PyErr_NewExceptionWithDoc("orvant._core.platform.pdf.PDFError", "A PDF could not be read.", PyExc_Exception, nullptr));
    g_damaged = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
        "orvant._core.platform.pdf.DamagedPDFError", "The file is not a PDF, or is damaged beyond repair.",
        g_pdf_error.ptr(), nullptr));
    g_password = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
        "orvant._core.platform.pdf.PDFPasswordError", "The PDF is encrypted and needs a password.",
        g_pdf_error.ptr(), nullptr));
    sub.attr("PDFError") = g_pdf_error;
    sub.attr("DamagedPDFError") = g_damaged;
    sub.attr("PDFPasswordError") = g_password;
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const orvant::pdf::FileUnreadable& e) {
            raise_os(e);
        } catch (const orvant::pdf::PasswordRequired& e) {
            PyErr_SetString(g_password.ptr(), e.what());
        } catch (const orvant::pdf::DamagedFile& e) {
            PyErr_SetString(g_damaged.ptr(), e.what());
        } catch (const orvant::pdf::Error& e) {
            PyErr_SetString(g_pdf_error.ptr(), e.what());
        }
    });
    sub.def("page_count", [](const std::string& path) {
        py::gil_scoped_release release;
        return orvant::pdf::Document(path).page_count();
    }, "Number of pages of the PDF file at `path`.");
}
