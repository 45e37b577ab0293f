// Layout analysis of one PDF page in the manner of pdfminer's analyser with its default settings:
// characters are chained into text lines (vertical overlap and horizontal gap), spaces are
// inserted between words of a line (word margin) and a line break after every line, lines are
// gathered into text boxes (neighbouring lines of about equal height that align left, right or
// centre within the line margin), and the boxes get their reading-order index from the
// hierarchical grouping of boxes (closest pair first, boxes_flow weighting). Vertical writing is
// not detected, and text inside form XObjects (pdfminer's figures) is left out of the analysis.
//
// Coordinates are pdfminer's: points from the bottom-left corner of the page's (rotated) media
// box, y upward. Lines keep what is read of them (text, box, styles, words) rather than their
// characters, so they can be made as a page is read (LineGrouper as the page's character sink)
// without the page holding its characters; when it does hold them, lines also refer to them by
// index. The layout refers to the page's fonts' names and to the page itself (paths, images,
// forms): both must outlive it.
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

// Characters of one style counted: size rounded to the point (round half to even), font name.
struct StyleCount {
    int64_t size = 0;
    const std::string* font = nullptr;  // the font's name ("" without a font)
    uint32_t count = 0;
};

// A word as the word loader records it: a run of the characters of a line that are not white
// space, cut at the spaces the analyser put in. Its box in whole points: left and right edges
// (rounded), and distances from the page's top edge (the page's height rounded): the bottom's
// greatest, the top's least.
struct LineWord {
    uint32_t text_at = 0, text_size = 0;      // in PageLayout::words_text
    uint32_t styles_at = 0, styles_size = 0;  // in PageLayout::word_styles, in order of first sight
    int64_t left = 0, right = 0, bottom = 0, top = 0;
};

// A text line: a run of the page's characters in drawing order (characters inside forms are not
// part of it), with the spaces the analyser put between its words; its text ends in a line
// break.
struct TextLine {
    Box box;
    // When the page holds its characters: the line's are page.chars[first..last] outside forms,
    // and `spaces` the characters preceded by an inserted space.
    int32_t first = 0, last = -1;
    std::vector<int32_t> spaces;
    uint32_t text_at = 0, text_size = 0;      // the text in PageLayout::lines_text, spaces in, no line break
    uint32_t styles_at = 0, styles_size = 0;  // in PageLayout::line_styles, in order of first sight
    uint32_t words_at = 0, words_size = 0;    // in PageLayout::words (when words were gathered)
    bool blank = false;                       // an empty box, or nothing but white space
    // A number the records would round that has no whole value (NaN, infinite, past 64 bits),
    // first in the order the records read them: a character's size (text box styles), and a
    // word character's edges, distances from the top, then size (words). Rounding it gives the
    // error the records give.
    bool has_bad_size = false, has_bad_word = false;
    double bad_size = 0, bad_word = 0;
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
    // What the lines keep (see TextLine).
    std::string lines_text;
    std::vector<StyleCount> line_styles;
    bool with_words = false;  // whether words were gathered
    // Whether the words are those the word loader's cut gives: not when a character's text was
    // empty or mixed white space with other characters (the cut then also depends on the lines
    // around; it must be made from the page's characters).
    bool words_regular = true;
    std::string words_text;
    std::vector<LineWord> words;
    std::vector<StyleCount> word_styles;

    // A character's box in the layout's space, and its font's name ("" without a font).
    Box char_box(const pdf::Char& c) const;
    const std::string& fontname(const pdf::Char& c) const;
    std::string_view char_text(const pdf::Char& c) const { return page->text(c); }
    std::string_view text(const TextLine& l) const { return {lines_text.data() + l.text_at, l.text_size}; }
    // Calls f(c) for each character c of line l, in order (the page must hold its characters).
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

// Characters into text lines as they come (pdfminer's grouping of characters, which looks at
// each character and the one before it only): a page's character sink (pdf::PageOptions), or fed
// by analyze(). Holds one character at a time besides the lines made.
class LineGrouper : public pdf::CharSink {
public:
    // Starts a page: its lines go into `into` (emptied first), cut into words too with `words`.
    void start(PageLayout& into, const LAParams& params = {}, bool words = false);
    void add(const pdf::Page& page, const pdf::Char& c, std::string_view text, int64_t index) override;
    // Ends the page: the last line is made.
    void finish();

private:
    struct Glyph {
        Box box;
        std::string text;
        int64_t size = 0;
        double raw_size = 0;
        bool size_ok = true;  // whether raw_size rounds to `size`
        const std::string* font = nullptr;
        int32_t index = -1;
    };
    void open_line();
    void append(const Glyph& g);
    void close_line();
    void cut_word(const Glyph& g, bool space);
    void close_word();

    PageLayout* out_ = nullptr;
    LAParams params_;
    bool words_ = false, started_ = false, has_prev_ = false, line_open_ = false;
    int page_number_ = 0;
    int64_t height_ = 0;  // the page's height, rounded
    Glyph glyphs_[2];  // the character before the one coming, and the one coming
    int prev_ = 0;     // which of glyphs_ is the one before
    TextLine line_;
    double last_x1_ = 0;
    bool any_ = false, all_white_ = true;
    std::vector<StyleCount> styles_;
    size_t last_style_ = 0;
    bool word_open_ = false;
    LineWord word_;
    std::vector<StyleCount> word_styles_;
    size_t last_word_style_ = 0;
};

// The steps after the lines: lines into text boxes, their reading order, the page's items.
// `into` holds the page's lines (LineGrouper).
void arrange(const pdf::Page& page, PageLayout& into, const LAParams& params = {});

// Reading-order index of each text box from the hierarchical grouping of the boxes on a page of
// box `page` (the analysis's order when boxes_flow is set). Cost: memory linear in the boxes;
// a page whose grouping would take more than a fixed budget of work keeps the groups made so far
// and orders them by position (logged as a warning naming page_number + 1).
std::vector<int> group_order(const std::vector<Box>& boxes, const Box& page, double boxes_flow, int page_number = 0);
// The same into an existing layout, whose buffers are reused.
void analyze(const pdf::Page& page, PageLayout& into, const LAParams& params = {});

}  // namespace orvant::pdf_layout
