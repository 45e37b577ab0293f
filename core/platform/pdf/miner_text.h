// pdfminer's text state, kept beside MuPDF's interpreter: the page reader wraps MuPDF's run
// processor so that the text and graphics-state operators (q Q cm BT Tc Tw Tz TL Tf Ts Td TD Tm
// T* Tj TJ ' " and form XObjects) also update a double-precision copy of the state pdfminer's
// interpreter keeps, and every glyph shown gets the box pdfminer's LTChar would give it, worked
// out with pdfminer's arithmetic in pdfminer's order and in pdfminer's space (origin at the
// bottom-left corner of the rotated MediaBox, y upward).
//
// Where the two interpreters differ, this copy does as pdfminer does: q/Q also save and restore
// the text matrix, '"' sets the spacings and shows its string without moving to the next line, a
// form starts from a fresh text state, widths are read as written in /Widths (or /W), and the
// base-14 names take their built-in metrics whatever the PDF says.
//
// Operands come from MuPDF as single-precision numbers; each is read back as the shortest decimal
// that gives the same float (what the file most likely says), as a double.
//
// Glyphs are handed to the capturing device in the order shown; the device takes them back one by
// one, matched by font and glyph id within a short window, so a glyph MuPDF draws that was not
// shown by these operators (the content of a Type 3 glyph, a soft mask) never shifts the others.
// Such a glyph, or any glyph once the state could not be followed, keeps MuPDF's own box.
//
// MuPDF hands a text object's glyphs to the device only when the object ends (or the graphics
// state changes), so one show operation of millions of glyphs would wait in full, here and in
// MuPDF's text buffer, before the device saw the first. A long show operation is therefore passed
// to MuPDF in pieces of whole character codes, each followed by a save and restore of MuPDF's
// graphics state (which hands the pending glyphs over and changes nothing else): what waits is
// one piece.
//
// Include after MuPDF's headers. Same rules as page_model.cpp: hooks never let a C++ exception
// cross MuPDF's frames.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/pdf/page_model.h"

namespace orvant::pdf::miner {

// The font names pdfminer has built-in metrics for (the base 14 and their common aliases), and the
// descent of those metrics in thousandths of an em (0 for the symbol fonts).
bool is_base14_name(std::string_view name);
double base14_descent(std::string_view name);

// pdfminer's matrix tuple (a, b, c, d, e, f).
struct Mat {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// What pdfminer reads of one font.
struct FontInfo {
    bool multibyte = false, vertical = false;
    bool builtin_widths = false;  // a base-14 name: widths from the built-in metrics
    double hscale = 0.001, vscale = 0.001;
    double descent = 0;        // font units, made negative as pdfminer does
    double default_width = 0;  // font units
    double default_vy = 880;   // vertical fonts
    std::vector<double> widths;  // by code for simple fonts (NaN: not given)
    struct CidMetrics {
        uint32_t cid;
        bool has_disp;  // vertical fonts: a displacement given with the width
        double width, vx, vy;
    };
    std::vector<CidMetrics> cid_metrics;  // CID fonts, by CID (the last given for each)
    const CidMetrics* metrics(uint32_t cid) const;
    pdf_font_desc* desc = nullptr;  // MuPDF's font (a reference held by the tracker)
    std::vector<double> program_widths;  // built-in widths by glyph id, read on first use (NaN)
    // Simple fonts without a ToUnicode map: whether pdfminer reads each code's glyph name (0: not
    // known yet, 1: it does not, 2: it does), from /Differences or, for a Type 1 program's own
    // encoding, from the program.
    std::vector<uint8_t> names;
    bool program_names = false;
};

struct Glyph {
    const fz_font* font;
    int gid;
    bool upright, vertical;
    bool unmapped;  // a glyph name pdfminer cannot read: no text
    Rect box;       // pdfminer's space
};

// What read_font makes of the simple and Type 3 fonts a document names by reference, read once
// for all its pages (a document keeps one; its entries hold no MuPDF font, which each page's
// tracker lends them while it reads the page). Bounded: past its size, fonts are read per page.
class FontCache {
public:
    FontInfo* find(uint64_t key) const;
    // Keeps `f` under `key` and returns it, or returns null when the cache is full.
    FontInfo* add(uint64_t key, std::unique_ptr<FontInfo> f);

private:
    std::unordered_map<uint64_t, std::unique_ptr<FontInfo>> fonts_;
};

class Tracker {
public:
    // `queue`, when given, holds the shown glyphs while they wait (emptied first): a document
    // lends the same one to every page, which keeps its room from page to page.
    Tracker(fz_context* ctx, pdf_document* doc, FontCache* cache = nullptr, std::vector<Glyph>* queue = nullptr);
    ~Tracker();
    Tracker(const Tracker&) = delete;
    Tracker& operator=(const Tracker&) = delete;

    // Starts a page: pdfminer's page transform for the page's MediaBox as written and its /Rotate.
    // Then wraps the processor's operators (call before anything else changes its table). Never
    // throws: a failure leaves every glyph its MuPDF box.
    void install(pdf_processor* proc, pdf_obj* page_resources, const float mediabox[4], int rotate) noexcept;
    // The next shown glyph drawn with `font` and `gid`, if one is waiting near the front.
    bool take(const fz_font* font, int gid, Glyph& out);
    // A failure inside a hook, if any (the hooks stop following the state after one).
    std::exception_ptr error() const { return error_; }

    struct Hooks;  // the operator wrappers (implementation)

private:
    struct TextState {
        const FontInfo* font = nullptr;
        double fontsize = 0, charspace = 0, wordspace = 0, scaling = 100, leading = 0, rise = 0;
        Mat matrix;
        double lx = 0, ly = 0;
    };
    struct GState {
        Mat ctm;
        TextState ts;
    };
    struct Level {  // one interpreter: the page, or a form
        Mat ctm;
        TextState ts;
        std::vector<GState> stack;
        pdf_obj* resources;
    };

    const FontInfo* font_for(const char* name, pdf_font_desc* desc);
    // Where one show operation stands: its matrix, the pen and whether the next glyph is spaced.
    struct Pen {
        Mat matrix;
        double x = 0, y = 0, dxscale = 0;
        bool need = false;
    };
    void show(const unsigned char* s, size_t len, bool& needcharspace, double& x, double& y, const Mat& m);
    bool begin_show(Pen& pen);  // false without a font to show with
    void end_show(const Pen& pen);
    void show_item(pdf_obj* item, Pen& pen);  // one element of a TJ array
    void show_array(pdf_obj* array);
    void show_string(const unsigned char* s, size_t len);
    // How many bytes of s make the next piece of a long show operation: whole character codes of
    // the current font, about kPieceBytes of them; 0 when the codes cannot be told apart here.
    size_t piece(const unsigned char* s, size_t len) const;
    bool in_pieces() const;  // whether piece() can tell the current font's codes apart
    void push_glyph(const Glyph& g);

    fz_context* ctx_;
    pdf_document* doc_;
    std::vector<Level> levels_;
    std::unordered_map<pdf_obj*, std::unique_ptr<FontInfo>> fonts_;
    size_t metrics_budget_;  // CID metrics the page's fonts may still keep
    std::unordered_map<pdf_font_desc*, std::unique_ptr<FontInfo>> loose_fonts_;
    FontCache* cache_;
    std::vector<FontInfo*> lent_;  // cached fonts given a MuPDF font for this page
    std::vector<Glyph> own_queue_;
    std::vector<Glyph>& queue_;  // glyphs shown, waiting from queue_[head_] on (own_queue_ or lent)
    size_t head_ = 0;
    bool broken_ = false;
    std::exception_ptr error_;
    pdf_processor* proc_ = nullptr;
    pdf_processor next_{};  // the run processor's own operators
    Tracker* prev_ = nullptr;
    friend struct Hooks;
};

}  // namespace orvant::pdf::miner
