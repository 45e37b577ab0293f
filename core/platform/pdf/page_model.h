// The PDF page model every PDF loader reads: one page at a time, as plain C++ values.
//
// A Document is opened on a file (MuPDF underneath) and hands out Pages one by one; a Page owns
// plain vectors of what its content stream draws:
//   chars   one per glyph shown (text in every render mode, invisible text included), with its
//           text, font, size, colour, glyph matrix and pdfminer-style box (see Char), each
//           64 bytes, font, colour and matrix shared through a per-page table of styles;
//   paths   every filled or stroked path, split into subpaths, with segments (move/line/curve/close)
//           and a classification (line, rectangle, curve) and stroke/fill colours and line width;
//   images  every image drawn, with its placement box and pixel size;
//   forms   every form XObject entered (pdfminer's "figures"), with its box and nesting depth;
//   links   the page's link annotations (rectangle and URI).
// Annotation appearances are not run: only the page's own content stream.
//
// Coordinates: one convention for everything in a Page ("page space"), the one MuPDF and PyMuPDF
// use: PDF points, origin at the top-left corner of the page as displayed (the CropBox after the
// page's /Rotate is applied), x to the right, y DOWNWARD. Page::media_box and Page::crop_box are
// given in page space too (the media box may start at negative coordinates when the crop box is
// smaller). Loaders that want pdfminer's convention (origin at the bottom-left corner of the
// rotated MediaBox, y upward) use Page::to_bottom_up(), an affine map applied to points; boxes map
// to boxes because the map is a flip plus a translation. One exception: Char::miner_box is kept in
// pdfminer's space, as pdfminer itself computes it (Page::page_box() maps it to page space).
//
// Threads: each thread has its own MuPDF context (created on first use); a Document and its Pages
// belong to the thread that opened the Document. Memory: a Page is self-contained; dropping it
// frees everything of that page, so walking a document page by page stays bounded.
//
// Errors: every MuPDF failure becomes one of the exceptions below (all derive from pdf::Error):
// FileNotFound (no such file), FileUnreadable (permission or I/O), DamagedFile (not a PDF or
// beyond repair), PasswordRequired (encrypted, no or wrong password), PageError (one page failed,
// a kind of DamagedFile).
#pragma once

#include <cstdint>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "utils/block_list.h"

namespace orvant::pdf {

struct PageTree;

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A file that cannot be opened for reading: `error` is the errno (EISDIR for a directory, EINVAL
// for a FIFO, socket or device, which is refused rather than read).
struct FileUnreadable : Error {
    FileUnreadable(int error, std::string path, const std::string& what) : Error(what), error(error), path(std::move(path)) {}
    int error;
    std::string path;
};
struct FileNotFound : FileUnreadable {
    using FileUnreadable::FileUnreadable;
};
struct DamagedFile : Error {
    using Error::Error;
};
struct PasswordRequired : Error {
    using Error::Error;
};
struct PageError : DamagedFile {
    using DamagedFile::DamagedFile;
};
// A page number past the document's pages as they stand when the page is read (repairing a
// damaged file can leave fewer than it first counted): the host's IndexError.
struct PageOutOfRange : std::out_of_range {
    using std::out_of_range::out_of_range;
};

struct Point {
    double x = 0, y = 0;
};

struct Rect {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double width() const { return x1 - x0; }
    double height() const { return y1 - y0; }
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    // Smallest rectangle holding both (an "inverted" rectangle acts as empty start value).
    Rect united(const Rect& o) const;
    static Rect inverted();  // (+inf, +inf, -inf, -inf)
};

// Affine map (x, y) -> (a*x + c*y + e, b*x + d*y + f), PDF's row-vector convention.
struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    Point apply(Point p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
    // this first, then o.
    Matrix then(const Matrix& o) const;
    Matrix inverted() const;
    // Axis-aligned box through two opposite corners (pdfminer's way for character boxes).
    Rect map_corners(Point p, Point q) const;
    // Bounding box of the four mapped corners of r.
    Rect map_rect(const Rect& r) const;
};

// One font as the page uses it. Shared by all characters drawn with it (owned by the Document).
struct Font {
    std::string name;        // the PDF's font name, subset tag kept ("ABCDEF+Arial-BoldMT"), not cut
    std::string short_name;  // MuPDF's name for the font program (at most 31 bytes)
    bool bold = false, italic = false, serif = false, monospaced = false;
    double ascender = 0.8, descender = -0.2;  // from the font program, in em (MuPDF's values)
    // What pdfminer reads as descent, in em (negative or zero): the descriptor's /Descent, or the
    // standard metrics of a base-14 font; 0 when the PDF gives none.
    double pdf_descent = 0;
    bool vertical = false;
};

enum class TextMode : uint8_t { Fill = 0, Stroke = 1, FillStroke = 2, Invisible = 3, Clip = 4 };

// How a run of characters is drawn: font, colour, render mode and the glyph matrix without its
// translation (size, rotation, skew). Shared by the characters of a page through Char::style.
struct TextStyle {
    const Font* font = nullptr;
    uint32_t color = 0;  // sRGB 0xRRGGBB of the colour it is painted with (fill, else stroke)
    float alpha = 1;
    TextMode mode = TextMode::Fill;
    float a = 1, b = 0, c = 0, d = 1;  // glyph space (1 unit = 1 em) -> page space, less the origin
};

// One glyph shown. Kept small (a page can hold millions): its text lives in Page::char_text, its
// font, colour and glyph matrix in Page::styles, and what follows from them is worked out on
// demand (Page::matrix, Page::glyph_box).
struct Char {
    // pdfminer's box in pdfminer's own space (Page::to_bottom_up()): worked out in double precision
    // from the content stream's operators and the fonts' widths as pdfminer does, or, for a glyph
    // whose text state could not be followed, MuPDF's glyph box from the PDF's descent to one em
    // above it. Page::page_box() gives it in page space.
    Rect miner_box;
    float x = 0, y = 0;    // pen position (origin) in page space
    float advance = 0;     // glyph advance in em (from the PDF's widths)
    int32_t glyph = -1;
    uint32_t style = 0;      // index into Page::styles
    uint32_t text_at = 0;    // the text: Page::char_text[text_at, text_at + text_size), UTF-8,
    uint16_t text_size = 0;  // usually one code point, several for a ligature, U+FFFD unmapped
    bool upright = true;     // pdfminer's test: no rotation or mirroring of the glyph
    bool vertical = false;   // drawn in vertical writing mode
    int32_t form = -1;       // index into Page::forms of the innermost form, or -1 (page content)

    Point origin() const { return {x, y}; }
    // pdfminer's size: the height of miner_box (its width for vertical text).
    double size() const { return vertical ? miner_box.width() : miner_box.height(); }
    bool in_form() const { return form >= 0; }
};
static_assert(sizeof(Char) <= 64, "a page holds millions of these: keep them small");

struct PathSegment {
    enum Kind : uint8_t { Move, Line, Curve, Close } kind;
    Point p[3];  // Move/Line: p[0]; Curve: control points p[0], p[1] and end point p[2]
};

struct Path {
    enum Shape : uint8_t { LineShape, RectShape, CurveShape } shape = CurveShape;
    std::vector<PathSegment> segments;  // one subpath
    std::vector<Point> points;          // every point of the subpath (pdfminer's pts)
    Rect bbox;
    bool stroke = false, fill = false, even_odd = false;
    double line_width = 0;  // in page units (scaled by the transform)
    uint32_t stroke_color = 0, fill_color = 0;
    bool has_stroke_color = false, has_fill_color = false;
    uint16_t form_depth = 0;
    int32_t form = -1;
};

struct Image {
    Rect bbox;     // the unit square's image in page space
    Matrix matrix;  // unit square -> page space
    int width = 0, height = 0, bpc = 0, components = 0;
    bool mask = false;  // stencil mask painted with a colour
    std::string png;  // PNG bytes, when PageOptions::image_data asked for them
    uint16_t form_depth = 0;
    int32_t form = -1;
};

struct Form {
    Rect bbox;  // the form's /BBox in page space
    uint16_t depth = 1;
    int32_t parent = -1;
};

struct Link {
    Rect rect;
    std::string uri;
};

struct Page;

// Receives a page's characters one by one as they are read (PageOptions::chars_to).
class CharSink {
public:
    virtual ~CharSink() = default;
    // One character, in drawing order, its box final and `text` its whole text. `page` has its
    // number, boxes and matrices set already; `index` is the character's place in Page::chars,
    // or -1 once the page keeps no characters.
    virtual void add(const Page& page, const Char& c, std::string_view text, int64_t index) = 0;
};

struct PageOptions {
    bool image_data = false;  // encode images as PNG (costly; off by default)
    // Every character is also handed to `chars_to` as it is read, and the page keeps its
    // characters only while they are at most `keep_chars`: past that, Page::chars and
    // Page::char_text are emptied for good and Page::chars_complete is false, so a page of
    // millions of glyphs can be taken in without being held.
    CharSink* chars_to = nullptr;
    size_t keep_chars = SIZE_MAX;
    // Read the page's link annotations into Page::links. Without them the page's annotations are
    // not loaded at all (costly on pages with many links to places in the document).
    bool links = true;
};

struct Page {
    int number = 0;   // 0-based
    int rotation = 0;  // /Rotate normalised to 0, 90, 180, 270
    Rect bound;        // (0, 0, width, height) of the displayed page
    Rect media_box;    // in page space
    Rect crop_box;     // in page space
    Matrix user_to_page;  // PDF user space -> page space
    // Block by block: a page of millions of glyphs is never copied into a twice larger array
    // (which would double its peak), and a Page read again keeps the room of its usual size.
    BlockList<Char> chars;
    std::vector<TextStyle> styles;  // what Char::style refers to
    std::string char_text;          // the characters' texts, one after another
    bool chars_complete = true;     // false when chars were let go (PageOptions::keep_chars)
    std::vector<Path> paths;
    std::vector<Image> images;
    std::vector<Form> forms;
    std::vector<Link> links;

    // Page space -> pdfminer's space: origin at the bottom-left corner of the rotated MediaBox,
    // y upward.
    Matrix to_bottom_up() const;
    // pdfminer's page box (0, 0, width, height) of the rotated MediaBox.
    Rect bottom_up_bbox() const;

    std::string_view text(const Char& c) const { return {char_text.data() + c.text_at, c.text_size}; }
    const TextStyle& style(const Char& c) const;  // a default style when c.style is not in styles
    const Font* font(const Char& c) const { return style(c).font; }
    // The glyph matrix: glyph space (1 unit = 1 em) -> page space, size and origin included.
    Matrix matrix(const Char& c) const;
    // A character's pdfminer box (Char::miner_box) in page space.
    Rect page_box(const Char& c) const { return to_bottom_up().inverted().map_rect(c.miner_box); }
    // MuPDF-style box of a character: from the font program's descender to its ascender (for
    // vertical text, half an em either side of the origin down to the advance).
    Rect glyph_box(const Char& c) const;
    // Appends c with `text` as its text (text_at and text_size are set here). Throws PageError
    // when the page's text would pass what a Char can refer to.
    Char& add_char(Char c, std::string_view text);
    // Appends more text to the last character (a glyph standing for several characters).
    void extend_last_char(std::string_view text);
};

// The size a page is read at when it has no usable /MediaBox (none, null, a reference to nothing,
// or no rectangle of some area, as MuPDF tells them): US Letter, as MuPDF and PyMuPDF read it.
inline constexpr double kDefaultPageWidth = 612, kDefaultPageHeight = 792;

// Drops what this thread's MuPDF context keeps cached (fonts, images) once its documents are
// closed; a thread that lives on between files calls it when it goes idle.
void release_thread_caches();

// Drops this thread's MuPDF context itself, with all it keeps (its store's table, the standard
// fonts it loaded): a thread that may stay idle long calls it once no Document of it is open. The
// next Document the thread opens makes a new context.
void drop_thread_context();

// MuPDF contexts alive in the process (one per thread that has one).
int live_thread_contexts();

class Document {
public:
    // Opens a PDF; throws FileNotFound, FileUnreadable, DamagedFile or PasswordRequired.
    explicit Document(const std::string& path, const std::string& password = "");
    // Opens a PDF held in memory (the bytes are copied).
    static Document from_bytes(const std::string& bytes, const std::string& password = "");
    ~Document();
    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // The pages its page tree leads to (page_tree.h), whatever the tree's /Count entries say; a
    // document whose tree leads to none does not open (DamagedFile).
    int page_count() const;
    // How many kids of the page tree were left out and why (page_tree.h), empty when none were.
    const std::string& pages_left_out() const;
    // The pages as the page tree led to them when the document opened (page_tree.h), for readers
    // of this folder that load pages themselves (page_view, load_page_view). The list holds for
    // the document's life: should MuPDF rebuild the file from its pieces while a page is read, a
    // page whose object is then no page is one that cannot be read, and the pages keep their
    // numbers.
    const PageTree& page_tree() const;

    // MuPDF's own objects behind this document (an fz_context* and a pdf_document*), for readers
    // of this folder that run MuPDF's devices themselves (text_page.h). Same thread only.
    struct Native {
        void* ctx;
        void* doc;
    };
    Native native() const;
    // Logs the warning that page `number` (0-based) has no usable /MediaBox and is read at the
    // default size (kDefaultPageWidth x kDefaultPageHeight).
    void warn_default_size(int number) const;

    // Reads page `number` (0-based); throws PageError when it cannot be read.
    Page page(int number, const PageOptions& options = {}) const;
    // The same into an existing Page, whose vectors keep their capacity (cheaper when walking a
    // whole document with one Page).
    void read_page(int number, Page& into, const PageOptions& options = {}) const;

    struct Impl;  // MuPDF state, private to the implementation

private:
    Document() = default;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvant::pdf
