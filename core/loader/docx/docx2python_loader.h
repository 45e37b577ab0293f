// DOCX2PythonLoader: a DOCX file as one flat element list: the paragraphs of every header part,
// the body in document order (a paragraph element per paragraph with its style name, a table
// element per table that has a row of two or more cells), the paragraphs of every footer part;
// then image marks become image elements, note marks bracketed note texts and hyperlink anchors
// Markdown links.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "loader/docx/docx_elements.h"
#include "platform/docx_reader/docx_reader.h"

namespace orvant::loader::docx {

// Everything load() builds before the records, the three mark steps included.
Elements docx2python_elements(const orvant::docx::Document& doc, const Metadata& base, bool duplicate_merged_cells);

// Splits every element at the marks of the known images ("----media/<name>----"); a piece that is
// one whole mark becomes an "image" element holding the image's bytes in Base64. All pieces of an
// element share its metadata. A table element is not split: it stays whole and the image elements
// of its marks follow it. Without images the list comes back as it is.
Elements append_media_information(Elements elements, const std::vector<orvant::docx::Image>& images);

// Replaces "----footnote<i>----" by "[" + footnotes[i-1] + "]" for i = 1, 2, ..., then the same
// for endnotes, in every element's text.
void append_endnote_footnote_information(Elements& elements, const std::vector<std::string>& footnotes,
                                         const std::vector<std::string>& endnotes);

// Every HTML anchor <a ... href="target" ...>link text</a> (lower-case tag, double-quoted href,
// link text on one line) becomes "[link text](target)"; the rest of the text is kept.
std::string hyperlinks_to_markdown(std::string_view text);

}  // namespace orvant::loader::docx
