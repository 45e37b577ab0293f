// MuPDF's structured text of a page, in the shape of PyMuPDF's page text dictionary
// (`page.get_text("dict")`) and link list (`page.get_links()`), for the block and span loaders.
//
// The text is grouped by MuPDF's own text device (blocks, lines, characters) with the options
// PyMuPDF uses for "dict" (ligatures and white space preserved, characters outside the page
// dropped, images kept), and spans are cut the way PyMuPDF cuts them: a new span wherever size,
// font flags, font name or colour change along a line. Numbers are single precision, as MuPDF
// keeps them. Like PyMuPDF, the text is read from the page as if it were not rotated (the page's
// own coordinates, origin at the top-left corner of the CropBox, y downward), while the page size
// and the link areas are those of the page as displayed.
#pragma once

#include "platform/pdf/page_model.h"
#include "value/value.h"

namespace orvant::pdf {

struct TextPageOptions {
    bool images = true;  // image blocks with their encoded bytes
};

// {"width", "height", "blocks": [...], "links": [...]} for page `number` (0-based):
//   width, height  the displayed page's size (float)
//   blocks         text blocks {"number", "type": 0, "bbox", "lines": [{"spans": [{"size", "flags",
//                  "font", "color", "ascender", "descender", "text", "origin", "bbox"}], "wmode",
//                  "dir", "bbox"}]} and image blocks {"number", "type": 1, "bbox", "width",
//                  "height", "ext", "image": bytes as str of raw bytes (Value str)}; boxes and
//                  points are tuples of floats
//   links          {"kind", "from": (x0, y0, x1, y1), and "uri" for links to outside addresses}
//   media_box      the page's MediaBox (x0, y0, x1, y1) in the text's coordinates
//   rotation       the page's /Rotate as pdfminer reads it: 0, 90, 180 or 270
// Image bytes are the image's own encoding (JPEG, PNG, ...) when MuPDF keeps it, else PNG; in the
// Value they are a str holding raw bytes, marked by the "ext" key (callers encode them).
// Throws PageError when MuPDF fails on the page.
Value read_text_page(const Document& doc, int number, const TextPageOptions& options = {});

}  // namespace orvant::pdf
