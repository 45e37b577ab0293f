// PythonDOCXLoader: a DOCX file section by section: the paragraphs of the section's default
// header (inherited from the section before when it has none of its own), the non-empty
// paragraphs and the tables of its body in document order, the paragraphs of its default footer.
// Text elements carry their paragraph style name, tables their rows in raw_table.
#pragma once

#include "loader/docx/docx_elements.h"
#include "platform/docx_reader/docx_reader.h"

namespace orvant::loader::docx {

Elements python_docx_elements(const orvant::docx::Document& doc, const Metadata& base);

// The rows of a table as a reader sees them: merged cells repeated over every grid column and row
// they cover, each cell's text stripped of white space at both ends.
orvant::loader::Table python_docx_rows(const orvant::docx::Table& table);

}  // namespace orvant::loader::docx
