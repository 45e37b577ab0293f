/*
 * Python binding that turns the bytes of any buffer into the result archive's mapping, with the
 * default zip limits and the default CSV field cap.
 */
#include "loader/pdf/adobe_pdf_extract_loader.h"
#include "python/convert.h"
#include "python/gil.h"
#include "python/module.h"

namespace py = pybind11;
namespace lp = orvant::loader::pdf;

ORVANT_BINDINGS(adobe_pdf_extract_loader, 30) {
    auto sub = orvant::pybind::submodule(m, "loader.pdf");
    sub.def("extract_archive_to_dict", [](py::buffer result_stream) {
        py::buffer_info info = result_stream.request();
        std::string_view data(static_cast<const char*>(info.ptr), size_t(info.size * info.itemsize));
        orvant::Value out;
        {
            // The view points into the caller's buffer. The GIL is taken back before to_py, which
            // builds Python objects.
            orvant::pybind::ReleasedGil release;
            out = lp::extract_archive_to_dict(data);
        }
        return orvant::pybind::to_py(out);
    }, py::arg("result_stream"),
       "The result archive as a dict: JSON members parsed, CSV members as rows, PNG members in Base64.");
}
