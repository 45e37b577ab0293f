// Whether pdfminer turns a glyph name into text: its glyph list (the Adobe Glyph List), the
// "uniXXXX" and "uXXXX" forms, names joined by "_", and a "." suffix dropped. MuPDF knows more
// names (TeX's among them); a glyph whose name only MuPDF knows is read as unmapped, as pdfminer
// reads it.
#pragma once

#include <string_view>

namespace orvant::pdf {

bool glyph_name_has_unicode(std::string_view name);

}  // namespace orvant::pdf
