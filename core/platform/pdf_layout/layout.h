// Layout analysis of one PDF page in the manner of pdfminer's analyser with its default settings:
// characters are chained into text lines (vertical overlap and horizontal gap), spaces are
// inserted between words of a line (word margin) and a line break after every line, lines are
// gathered into text boxes (neighbouring lines of about equal height that align left, right or
// centre within the line margin), and the boxes get their reading-order index from the
// hierarchical grouping of boxes (closest pair first, boxes_flow weighting). Vertical writing is
// not detected, and text inside form XObjects (pdfminer's figures) is left out of the analysis.
//
// Coordinates are pdfminer's: points from the bottom-left corner of the page's (rotated) media
// box, y upward. Lines refer to the page model's characters, so the page model must outlive the
// layout (and stay unchanged while the layout is used).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pdf/page_model.h"

namespace orvant::pdf_layout {

struct LAParams {
    double line_overlap = 0.5;
    double char_margin = 2.0;
    double line_margin = 0.5;
    double word_margin = 0.1;
    std::optional<double> boxes_flow = 0.5;  // none: order boxes by their bottom-left corner
};

struct Box {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double width() const { return x1 - x0; }
    double height() const { return y1 - y0; }
};

// A text line: a run of the page's characters in drawing order (characters inside forms are not
// part of it), with the spaces the analyser put between its words; its text ends in a line
// break. Lines refer to the page model's characters by index rather than copying them.
struct TextLine {
    Box box;
    int32_t first = 0, last = -1;  // the line's characters are page.chars[first..last] outside forms
    std::vector<int32_t> spaces;    // the characters (page.chars indexes) preceded by an inserted space
};

struct TextBox {
    Box box;
    std::vector<int32_t> lines;  // indexes into PageLayout::lines, top line first
    int index = -1;              // reading-order index from the grouping
};

// One item of the page, in the analyser's page order: text boxes (by index), then the other
// objects (paths, images, figures) in drawing order, then empty lines.
struct PageItem {
    enum Kind : uint8_t { TextBoxItem, EmptyLineItem, CurveItem, LineShapeItem, RectItem, ImageItem, FigureItem } kind;
    int32_t index = -1;  // TextBoxItem: into boxes; EmptyLineItem: into lines; others: into the page model
    Box box;
    bool is_text_container() const { return kind == TextBoxItem || kind == EmptyLineItem; }
};

struct PageLayout {
    Box bbox;  // (0, 0, width, height)
    const pdf::Page* page = nullptr;  // the page analysed
    pdf::Matrix to_layout;            // page space -> the layout's space
    std::vector<TextLine> lines;
    std::vector<TextBox> boxes;
    std::vector<PageItem> items;

    // A character's box in the layout's space, and its font's name ("" without a font).
    Box char_box(const pdf::Char& c) const;
    const std::string& fontname(const pdf::Char& c) const;
    std::string_view char_text(const pdf::Char& c) const { return page->text(c); }
    // Calls f(c) for each character c of line l, in order.
    template <class F>
    void each_char(const TextLine& l, F&& f) const {
        for (int32_t i = l.first; i <= l.last; ++i) {
            const pdf::Char& c = page->chars[size_t(i)];
            if (!c.in_form()) f(c);
        }
    }
    // A line's get_text(): its characters' texts with the inserted spaces, then "\n".
    void append_line_text(const TextLine& l, std::string& out) const;
    std::string line_text(const TextLine& l) const;
    // A text box's get_text(): its lines' texts.
    std::string box_text(const TextBox& b) const;
};

PageLayout analyze(const pdf::Page& page, const LAParams& params = {});

// Reading-order index of each text box from the hierarchical grouping of the boxes on a page of
// box `page` (the analysis's order when boxes_flow is set). Cost: memory linear in the boxes;
// a page whose grouping would take more than a fixed budget of work keeps the groups made so far
// and orders them by position (logged as a warning naming page_number + 1).
std::vector<int> group_order(const std::vector<Box>& boxes, const Box& page, double boxes_flow, int page_number = 0);
// The same into an existing layout, whose buffers are reused.
void analyze(const pdf::Page& page, PageLayout& into, const LAParams& params = {});

}  // namespace orvant::pdf_layout
