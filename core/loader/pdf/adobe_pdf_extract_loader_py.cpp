#include "loader/pdf/adobe_pdf_extract_loader.h"
#include "python/convert.h"
#include "python/module.h"
#include "utils/csv_reader.h"
#include "utils/json.h"
#include "utils/json_py.h"

namespace py = pybind11;
namespace lp = orvant::loader::pdf;

ORVANT_BINDINGS(adobe_pdf_extract_loader, 30) {
    auto sub = orvant::pybind::submodule(m, "loader.pdf");
    sub.def("extract_archive_to_dict", [](py::buffer result_stream) {
        py::buffer_info info = result_stream.request();
        std::string_view data(static_cast<const char*>(info.ptr), size_t(info.size * info.itemsize));
        orvant::Value out;
        try {
            py::gil_scoped_release release;
            out = lp::extract_archive_to_dict(data);
        } catch (const orvant::zip_package::Error& e) {
            if (e.is_limit()) throw py::value_error(std::string("the result archive: ") + e.what());
            py::object bad_zip = py::module_::import("zipfile").attr("BadZipFile");
            PyErr_SetString(bad_zip.ptr(), e.what());
            throw py::error_already_set();
        } catch (const std::length_error& e) {
            throw py::value_error(std::string("the result archive: ") + e.what());
        } catch (const lp::JsonMemberError& e) {
            orvant::pybind::json_loads(e.text);  // raises the host's JSONDecodeError for the text
            throw py::value_error(e.what());
        } catch (const lp::MemberDecodeError& e) {
            py::object err = py::module_::import("builtins").attr("UnicodeDecodeError")(
                e.encoding, py::bytes(e.bytes), e.start, e.end, e.reason);
            PyErr_SetObject(PyExc_UnicodeDecodeError, err.ptr());
            throw py::error_already_set();
        } catch (const orvant::utils::CsvError& e) {
            py::object csv_error = py::module_::import("csv").attr("Error");
            PyErr_SetString(csv_error.ptr(), e.what());
            throw py::error_already_set();
        } catch (const orvant::json::DepthError& e) {
            PyErr_SetString(PyExc_RecursionError, e.what());
            throw py::error_already_set();
        }
        return orvant::pybind::to_py(out);
    }, py::arg("result_stream"),
       "The result archive as a dict: JSON members parsed, CSV members as rows, PNG members in Base64.");
}
