// The page model's Python face. Its errors (the OSError of a file that cannot be read, the
// PDFError family) are mapped in python/errors_py.cpp.
#include <string>
#include <tuple>
#include <vector>

#include "platform/pdf/page_model.h"
#include "python/gil.h"
#include "python/module.h"

#include <pybind11/stl.h>

namespace py = pybind11;

ORVANT_BINDINGS(pdf_page_model, 20) {
    auto sub = orvant::pybind::submodule(m, "platform.pdf");
    sub.def("page_count", [](const std::string& path) {
        // The GIL is released while the file is read, so other Python threads run meanwhile.
        orvant::pybind::ReleasedGil release;
        return orvant::pdf::Document(path).page_count();
    }, "Number of pages of the PDF file at `path`.");
    sub.def("char_boxes", [](const std::string& path, int number) {
        // Filled with plain C++ values inside the released block; pybind11 turns it into a list of
        // tuples only after the block closes and the GIL is held again.
        std::vector<std::tuple<std::string, double, double, double, double>> out;
        {
            orvant::pybind::ReleasedGil release;
            // Each call opens the document anew, and it is dropped when the block ends.
            orvant::pdf::Page page = orvant::pdf::Document(path).page(number);
            out.reserve(page.chars.size());
            for (const orvant::pdf::Char& c : page.chars) {
                const orvant::pdf::Rect& b = c.miner_box;
                // A glyph's text may hold several characters, such as "fi" for one ligature glyph.
                out.emplace_back(std::string(page.text(c)), b.x0, b.y0, b.x1, b.y1);
            }
        }
        return out;
    }, "Every glyph of page `number` (0-based) of the PDF file at `path`, in drawing order, as "
       "(text, x0, y0, x1, y1): its box as pdfminer computes it, in pdfminer's space (points from "
       "the bottom-left corner of the page, y upward).");
}
