// MuPDF underneath the page model. Rules kept throughout this file:
//  - MuPDF calls that can throw run inside fz_try blocks whose frames hold no C++ object with a
//    destructor (only raw pointers and PODs); failures are turned into C++ exceptions afterwards;
//  - device and processor callbacks never let a C++ exception cross MuPDF's C frames: they store
//    it and signal FZ_ERROR_ABORT, and the page reader rethrows it after the fz_catch.
#include "platform/pdf/page_model.h"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <limits>
#include <unordered_map>

#include "host/host_rules.h"
#include "platform/logging/log.h"
#include "platform/pdf/miner_text.h"
#include "platform/pdf/mupdf_alloc.h"
#include "platform/pdf/page_content.h"
#include "platform/pdf/page_tree.h"
#include "utils/file_utils.h"

namespace orvant::pdf {

// ---------------------------------------------------------------------------------------------
// Geometry

Rect Rect::inverted() {
    constexpr double inf = std::numeric_limits<double>::infinity();
    return {inf, inf, -inf, -inf};
}

Rect Rect::united(const Rect& o) const {
    return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
}

Matrix Matrix::then(const Matrix& o) const {
    return {a * o.a + b * o.c,       a * o.b + b * o.d,       c * o.a + d * o.c,
            c * o.b + d * o.d,       e * o.a + f * o.c + o.e, e * o.b + f * o.d + o.f};
}

Matrix Matrix::inverted() const {
    double det = a * d - b * c;
    if (det == 0) return {};
    double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
    return {ia, ib, ic, id, -(e * ia + f * ic), -(e * ib + f * id)};
}

Rect Matrix::map_corners(Point p, Point q) const {
    Point u = apply(p), v = apply(q);
    return {std::min(u.x, v.x), std::min(u.y, v.y), std::max(u.x, v.x), std::max(u.y, v.y)};
}

Rect Matrix::map_rect(const Rect& r) const {
    if (b == 0 && c == 0) return map_corners({r.x0, r.y0}, {r.x1, r.y1});  // no rotation or shear
    Point pts[4] = {apply({r.x0, r.y0}), apply({r.x1, r.y0}), apply({r.x0, r.y1}), apply({r.x1, r.y1})};
    Rect out = Rect::inverted();
    for (const Point& p : pts) out = out.united({p.x, p.y, p.x, p.y});
    return out;
}

Matrix Page::to_bottom_up() const {
    // Flip y about the media box: its bottom edge (largest y in page space) becomes 0.
    return {1, 0, 0, -1, -media_box.x0, media_box.y1};
}

Rect Page::bottom_up_bbox() const { return {0, 0, media_box.width(), media_box.height()}; }

const TextStyle& Page::style(const Char& c) const {
    static const TextStyle none;
    return c.style < styles.size() ? styles[c.style] : none;
}

Matrix Page::matrix(const Char& c) const {
    const TextStyle& s = style(c);
    return {s.a, s.b, s.c, s.d, c.x, c.y};
}

Rect Page::glyph_box(const Char& c) const {
    Matrix m = matrix(c);
    if (c.vertical) return m.map_rect({-0.5, -c.advance, 0.5, 0});
    const Font* f = font(c);
    double asc = f ? f->ascender : 0.8, desc = f ? f->descender : -0.2;
    return m.map_rect({0, desc, c.advance, asc});
}

Char& Page::add_char(Char c, std::string_view text) {
    if (char_text.size() + text.size() > std::numeric_limits<uint32_t>::max())
        throw PageError("Cannot read page " + std::to_string(number + 1) + ": more text than a page can hold");
    c.text_at = uint32_t(char_text.size());
    c.text_size = uint16_t(std::min<size_t>(text.size(), std::numeric_limits<uint16_t>::max()));
    char_text.append(text.data(), c.text_size);
    chars.push_back(c);
    return chars.back();
}

void Page::extend_last_char(std::string_view text) {
    Char& c = chars.back();
    // The last character's text ends the page's text, so it grows in place (up to what its size
    // field holds).
    size_t room = std::numeric_limits<uint16_t>::max() - c.text_size;
    size_t n = std::min(room, text.size());
    if (char_text.size() + n > std::numeric_limits<uint32_t>::max())
        throw PageError("Cannot read page " + std::to_string(number + 1) + ": more text than a page can hold");
    char_text.append(text.data(), n);
    c.text_size = uint16_t(c.text_size + n);
}

namespace {

Matrix from_fz(fz_matrix m) { return {m.a, m.b, m.c, m.d, m.e, m.f}; }
Rect from_fz(fz_rect r) { return {r.x0, r.y0, r.x1, r.y1}; }

constexpr const char* kLogger = "orvant.platform.pdf";

void quiet_warning(void*, const char* message) { log::debug(kLogger, message); }

std::atomic<int> g_contexts{0};

// One MuPDF context per thread, made on first use and dropped when the thread ends or lets it go
// (drop_thread_context). Contexts are independent (own store, no locks), so nothing is shared
// between threads.
struct ThreadContext {
    fz_context* ctx = nullptr;
    void make() {
        ctx = fz_new_context(growing_allocator(), nullptr, FZ_STORE_DEFAULT);
        if (!ctx) return;
        g_contexts.fetch_add(1, std::memory_order_relaxed);
        fz_set_warning_callback(ctx, quiet_warning, nullptr);
        fz_set_error_callback(ctx, quiet_warning, nullptr);
    }
    void drop() {
        if (!ctx) return;
        fz_drop_context(ctx);
        ctx = nullptr;
        g_contexts.fetch_sub(1, std::memory_order_relaxed);
    }
    ~ThreadContext() { drop(); }
};

thread_local ThreadContext* t_context = nullptr;

fz_context* thread_context() {
    thread_local ThreadContext tc;
    if (!tc.ctx) tc.make();
    if (!tc.ctx) throw std::bad_alloc();
    t_context = &tc;
    return tc.ctx;
}


}  // namespace

void release_thread_caches() {
    if (t_context && t_context->ctx) fz_empty_store(t_context->ctx);
}

void drop_thread_context() {
    if (t_context) t_context->drop();
}

int live_thread_contexts() { return g_contexts.load(std::memory_order_relaxed); }

// ---------------------------------------------------------------------------------------------
// Document

struct Document::Impl {
    fz_context* ctx = nullptr;
    pdf_document* doc = nullptr;
    fz_buffer* buffer = nullptr;
    // Fonts met so far, keyed by MuPDF's font object (kept alive so the key stays unique).
    std::unordered_map<fz_font*, std::unique_ptr<Font>> fonts;
    // What the text tracker read of the document's fonts, and the room its glyph queue keeps
    // from page to page.
    miner::FontCache miner_fonts;
    std::vector<miner::Glyph> glyph_queue;
    // The pages as the page tree leads to them (page_tree.h), learnt when the document opened and
    // kept for its life; `pages_forgotten` once their cached objects were let go for reading the
    // pages through the tree.
    PageTree tree;
    bool pages_forgotten = false;
    void settle();
    std::string what;  // the file's name in messages ("'a.pdf'", or "(in memory)")

    ~Impl() {
        if (!ctx) return;
        tree.clear();  // its objects before their document
        for (auto& [f, info] : fonts) fz_drop_font(ctx, f);
        if (doc) pdf_drop_document(ctx, doc);
        if (buffer) fz_drop_buffer(ctx, buffer);
    }

    // Glyph advances per font and writing mode, read from MuPDF once (NaN: not read yet).
    std::unordered_map<const Font*, std::vector<float>> advances[2];

    Font* font(fz_font* f);
    // The advance of glyph `gid` of f, through `cache` (one of advances[wmode] for f's Font).
    float advance(std::vector<float>& cache, fz_font* f, int gid, int wmode);
    void learn_font(fz_font* f, const char* name, double pdf_descent);
};

Font* Document::Impl::font(fz_font* f) {
    auto it = fonts.find(f);
    if (it != fonts.end()) return it->second.get();
    auto info = std::make_unique<Font>();
    const char* n = fz_font_name(ctx, f);
    // Names are bytes in the file, not always UTF-8 (a Shift-JIS name): they are kept as text.
    info->short_name = host::replace_invalid_utf8(n ? n : "");
    info->name = info->short_name;
    info->bold = fz_font_is_bold(ctx, f);
    info->italic = fz_font_is_italic(ctx, f);
    info->serif = fz_font_is_serif(ctx, f);
    info->monospaced = fz_font_is_monospaced(ctx, f);
    float asc = 0.8f, desc = -0.2f;
    Failure fail;
    fz_var(asc);
    fz_var(desc);
    fz_try(ctx) {
        asc = fz_font_ascender(ctx, f);
        desc = fz_font_descender(ctx, f);
    }
    fz_catch(ctx) { fail.take(ctx); }
    info->ascender = asc;
    info->descender = desc;
    info->pdf_descent = miner::base14_descent(info->short_name) / 1000.0;
    Font* raw = info.get();
    fonts.emplace(fz_keep_font(ctx, f), std::move(info));
    return raw;
}

void Document::Impl::learn_font(fz_font* f, const char* name, double pdf_descent) {
    if (fonts.count(f)) return;
    Font* info = font(f);
    if (name && *name) info->name = host::replace_invalid_utf8(name);
    info->pdf_descent = pdf_descent;
}

namespace {

struct FontSink {
    Document::Impl* impl;
    std::exception_ptr error;
};

// Called inside fz_try: must not throw.
void sink_font(FontSink* sink, fz_font* f, const char* name, double descent) {
    try {
        sink->impl->learn_font(f, name, descent);
    } catch (...) {
        if (!sink->error) sink->error = std::current_exception();
    }
}

// The name and descent pdfminer would read for one font dictionary (no C++ objects: runs inside
// MuPDF's error frames).
void describe_font(fz_context* ctx, pdf_obj* dict, char* name, size_t cap, double* descent) {
    const char* base = pdf_to_name(ctx, pdf_dict_get(ctx, dict, PDF_NAME(BaseFont)));
    pdf_obj* desc = pdf_dict_get(ctx, dict, PDF_NAME(FontDescriptor));
    if (pdf_name_eq(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Subtype)), PDF_NAME(Type0))) {
        pdf_obj* kid = pdf_array_get(ctx, pdf_dict_get(ctx, dict, PDF_NAME(DescendantFonts)), 0);
        desc = pdf_dict_get(ctx, kid, PDF_NAME(FontDescriptor));
    } else if (miner::is_base14_name(base)) {
        std::snprintf(name, cap, "%s", base);
        *descent = miner::base14_descent(base) / 1000.0;
        return;
    }
    const char* fn = pdf_to_name(ctx, pdf_dict_get(ctx, desc, PDF_NAME(FontName)));
    if (!*fn) fn = pdf_to_str_buf(ctx, pdf_dict_get(ctx, desc, PDF_NAME(FontName)));
    std::snprintf(name, cap, "%s", *fn ? fn : "unknown");
    double d = pdf_to_real(ctx, pdf_dict_get(ctx, desc, PDF_NAME(Descent)));
    if (d > 0) d = -d;
    *descent = d / 1000.0;
}

// One font of a resource dictionary; its MuPDF errors stay here (the interpreter reports them
// when the font is used).
void load_font(fz_context* ctx, pdf_document* doc, pdf_obj* res, pdf_obj* dict, FontSink* sink) {
    pdf_font_desc* fd = nullptr;
    fz_var(fd);
    fz_try(ctx) {
        fd = pdf_load_font(ctx, doc, res, dict);
        char name[512];
        double descent = 0;
        describe_font(ctx, dict, name, sizeof name, &descent);
        if (fd && fd->font) sink_font(sink, fd->font, name, descent);
    }
    fz_always(ctx) { pdf_drop_font(ctx, fd); }
    fz_catch(ctx) {}
}

void walk_fonts(fz_context* ctx, pdf_document* doc, pdf_obj* res, FontSink* sink, int depth);

// The fonts of one marked resource dictionary and of its forms; throws MuPDF errors (the loops
// live here, outside any fz_try frame, so no loop variable is live across a setjmp).
void walk_marked_fonts(fz_context* ctx, pdf_document* doc, pdf_obj* res, FontSink* sink, int depth) {
    pdf_obj* fonts = pdf_dict_get(ctx, res, PDF_NAME(Font));
    int n = pdf_dict_len(ctx, fonts);
    for (int i = 0; i < n; ++i) load_font(ctx, doc, res, pdf_dict_get_val(ctx, fonts, i), sink);
    pdf_obj* xobjs = pdf_dict_get(ctx, res, PDF_NAME(XObject));
    n = pdf_dict_len(ctx, xobjs);
    for (int i = 0; i < n; ++i) {
        pdf_obj* x = pdf_dict_get_val(ctx, xobjs, i);
        if (pdf_name_eq(ctx, pdf_dict_get(ctx, x, PDF_NAME(Subtype)), PDF_NAME(Form)))
            walk_fonts(ctx, doc, pdf_dict_get(ctx, x, PDF_NAME(Resources)), sink, depth + 1);
    }
}

// Loads every font of a resource dictionary (and of the forms it holds, a few levels deep) so the
// fonts the interpreter meets later are known with their PDF names and descents. MuPDF keeps the
// loaded fonts in its store, so the interpreter gets the very same font objects.
void walk_fonts(fz_context* ctx, pdf_document* doc, pdf_obj* res, FontSink* sink, int depth) {
    if (!res || depth > 4) return;
    int busy = 1;
    fz_var(busy);
    fz_try(ctx) { busy = pdf_mark_obj(ctx, res); }
    fz_catch(ctx) { busy = 1; }
    if (busy) return;
    fz_try(ctx) { walk_marked_fonts(ctx, doc, res, sink, depth); }
    fz_always(ctx) { pdf_unmark_obj(ctx, res); }
    fz_catch(ctx) {}
}

// ---------------------------------------------------------------------------------------------
// The capturing device

// A style as a hash key: alpha and matrix compared bit for bit (NaN included).
struct StyleKey {
    const Font* font;
    uint32_t color;
    uint32_t mode;
    uint32_t bits[5];  // alpha, a, b, c, d
    explicit StyleKey(const TextStyle& s) : font(s.font), color(s.color), mode(uint32_t(s.mode)) {
        float f[5] = {s.alpha, s.a, s.b, s.c, s.d};
        std::memcpy(bits, f, sizeof bits);
    }
    bool operator==(const StyleKey& o) const {
        return font == o.font && color == o.color && mode == o.mode && std::memcmp(bits, o.bits, sizeof bits) == 0;
    }
};
struct StyleKeyHash {
    size_t operator()(const StyleKey& k) const {
        uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(k.font)) * 0x9E3779B97F4A7C15ull;
        auto mix = [&](uint64_t v) { h = (h ^ v) * 0xC2B2AE3D27D4EB4Full; };
        mix(uint64_t(k.color) << 8 | k.mode);
        for (uint32_t b : k.bits) mix(b);
        return size_t(h ^ (h >> 29));
    }
};

struct Capture {
    fz_context* ctx;
    Document::Impl* impl;
    Page* page;
    const PageOptions* options;
    std::vector<int32_t> form_stack;
    std::exception_ptr error;
    std::unordered_map<StyleKey, uint32_t, StyleKeyHash> style_ids;
    uint32_t last_style = 0;
    miner::Tracker* tracker = nullptr;
    // With PageOptions::chars_to: the characters of the page handed over so far, and past the
    // page's bound the character last made, handed over once its text is whole.
    size_t delivered = 0;
    bool have_pending = false;
    Char pending;
    std::string pending_text;
    // The text object last drawn, held so that its address is not reused: MuPDF draws one text
    // object several times for the render modes that fill and stroke, or paint and clip.
    const fz_text* last_text = nullptr;

    uint16_t depth() const { return uint16_t(form_stack.size()); }
    int32_t form() const { return form_stack.empty() ? -1 : form_stack.back(); }
};

struct CaptureDevice {
    fz_device super;
    Capture* cap;
};

thread_local Capture* t_capture = nullptr;
thread_local void (*t_run_do_form)(fz_context*, pdf_processor*, const char*, pdf_obj*, pdf_obj*) = nullptr;

uint32_t to_srgb(fz_context* ctx, fz_colorspace* cs, const float* color, fz_color_params params) {
    if (!cs || !color) return 0;
    float rgb[3] = {0, 0, 0};
    fz_try(ctx) { fz_convert_color(ctx, cs, color, fz_device_rgb(ctx), rgb, nullptr, params); }
    fz_catch(ctx) { return 0; }
    auto byte = [](float v) { return uint32_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
    return byte(rgb[0]) << 16 | byte(rgb[1]) << 8 | byte(rgb[2]);
}

float safe_advance(fz_context* ctx, fz_font* font, int gid, int wmode) {
    float adv = 0;
    if (gid < 0) return 0;
    fz_var(adv);
    fz_try(ctx) { adv = fz_advance_glyph(ctx, font, gid, wmode); }
    fz_catch(ctx) { adv = 0; }
    return adv;
}

}  // namespace

float Document::Impl::advance(std::vector<float>& cache, fz_font* f, int gid, int wmode) {
    if (gid < 0) return 0;
    if (size_t(gid) >= cache.size()) cache.resize(size_t(gid) + 1, std::numeric_limits<float>::quiet_NaN());
    float& slot = cache[size_t(gid)];
    if (std::isnan(slot)) slot = safe_advance(ctx, f, gid, wmode);
    return slot;
}

namespace {

// The index in the page's styles of `style`, added when new. Past a bound on the styles kept for
// lookup (a page whose every glyph is turned differently), a new style is only compared with the
// last one.
uint32_t style_index(Capture& cap, const TextStyle& style) {
    constexpr size_t kIndexedStyles = 1 << 16;
    Page& page = *cap.page;
    StyleKey key(style);
    if (!page.styles.empty() && StyleKey(page.styles[cap.last_style]) == key) return cap.last_style;
    auto found = cap.style_ids.find(key);
    if (found != cap.style_ids.end()) return cap.last_style = found->second;
    auto id = uint32_t(page.styles.size());
    if (page.styles.size() >= std::numeric_limits<uint32_t>::max())
        throw PageError("Cannot read page " + std::to_string(page.number + 1) + ": too many text styles");
    page.styles.push_back(style);
    if (cap.style_ids.size() < kIndexedStyles) cap.style_ids.emplace(key, id);
    return cap.last_style = id;
}

// Widens the boxes of form `f` and of the forms around it by r.
void grow_forms(Page& page, int32_t f, const Rect& r) {
    while (f >= 0 && size_t(f) < page.forms.size()) {
        page.forms[size_t(f)].bbox = page.forms[size_t(f)].bbox.united(r);
        f = page.forms[size_t(f)].parent;
    }
}

// With PageOptions::chars_to, characters reach the sink once their text is whole: those the page
// keeps when the next one starts (or the text object ends), and past the page's bound the one
// held in `pending`.
void deliver(Capture& cap) {
    Page& page = *cap.page;
    CharSink* sink = cap.options->chars_to;
    if (!sink) return;
    if (page.chars_complete) {
        for (; cap.delivered < page.chars.size(); ++cap.delivered) {
            const Char& c = page.chars[cap.delivered];
            sink->add(page, c, page.text(c), int64_t(cap.delivered));
        }
        return;
    }
    if (!cap.have_pending) return;
    cap.have_pending = false;
    sink->add(page, cap.pending, cap.pending_text, -1);
}

void put_char(Capture& cap, const Char& c, std::string_view text) {
    Page& page = *cap.page;
    if (!cap.options->chars_to) {
        page.add_char(c, text);
        return;
    }
    deliver(cap);
    if (page.chars_complete && page.chars.size() < cap.options->keep_chars) {
        page.add_char(c, text);
        return;
    }
    if (page.chars_complete) {  // past the bound: the page lets its characters go
        page.chars_complete = false;
        page.chars.release();
        std::string().swap(page.char_text);
    }
    cap.pending = c;
    cap.pending_text.assign(text.substr(0, std::numeric_limits<uint16_t>::max()));
    cap.pending.text_size = uint16_t(cap.pending_text.size());
    cap.have_pending = true;
}

void extend_char(Capture& cap, std::string_view text) {
    if (!cap.options->chars_to || cap.page->chars_complete) {
        cap.page->extend_last_char(text);
        return;
    }
    if (!cap.have_pending) return;
    size_t room = std::numeric_limits<uint16_t>::max() - cap.pending_text.size();
    cap.pending_text.append(text.substr(0, room));
    cap.pending.text_size = uint16_t(cap.pending_text.size());
}

void add_text(Capture& cap, const fz_text* text, fz_matrix ctm, uint32_t color, float alpha, TextMode mode) {
    Page& page = *cap.page;
    const Matrix dev = from_fz(ctm);
    const int32_t form = cap.form();
    char utf8[8];
    for (fz_text_span* span = text->head; span; span = span->next) {
        const Font* font = cap.impl->font(span->font);
        const bool vertical = span->wmode != 0;
        std::vector<float>& advances = cap.impl->advances[vertical ? 1 : 0][font];
        // The glyph matrix of every item: the span's, moved to the item's pen position, then
        // through the device matrix; only its translation changes from item to item.
        fz_matrix t0 = span->trm;
        t0.e = t0.f = 0;
        const Matrix base = from_fz(t0).then(dev);
        TextStyle ts{font, color, alpha, mode, float(base.a), float(base.b), float(base.c), float(base.d)};
        const uint32_t style = style_index(cap, ts);
        // pdfminer's upright test, in its y-up space (page space flipped).
        const bool upright = -base.a * base.d > 0 && -base.b * base.c <= 0;
        bool have_last = false, last_unmapped = false;
        for (int i = 0; i < span->len; ++i) {
            const fz_text_item& item = span->items[i];
            int n = item.ucs >= 0 ? fz_runetochar(utf8, item.ucs) : 0;
            if (item.gid < 0 && have_last) {  // one glyph, several characters: extend the previous one
                if (!last_unmapped) extend_char(cap, {utf8, size_t(n)});
                continue;
            }
            Matrix m = base;
            m.e = double(item.x) * dev.a + double(item.y) * dev.c + dev.e;
            m.f = double(item.x) * dev.b + double(item.y) * dev.d + dev.f;
            Char ch;
            ch.glyph = item.gid;
            ch.style = style;
            ch.advance = cap.impl->advance(advances, span->font, item.gid, span->wmode);
            double adv = ch.advance;
            miner::Glyph g;
            last_unmapped = false;
            if (cap.tracker && cap.tracker->take(span->font, item.gid, g)) {
                ch.miner_box = g.box;
                ch.upright = g.upright;
                if (g.unmapped) {  // a glyph name pdfminer cannot read: the replacement character
                    n = fz_runetochar(utf8, FZ_REPLACEMENT_CHARACTER);
                    last_unmapped = true;
                }
            } else {
                // MuPDF's own box, from page space into pdfminer's.
                Rect box = vertical ? m.map_rect({-0.5, -adv, 0.5, 0})
                                    : m.map_corners({0, font->pdf_descent}, {adv, font->pdf_descent + 1});
                ch.miner_box = page.to_bottom_up().map_rect(box);
                ch.upright = upright;
            }
            ch.x = float(m.e);
            ch.y = float(m.f);
            ch.vertical = vertical;
            ch.form = form;
            if (form >= 0) grow_forms(page, form, page.page_box(ch));
            put_char(cap, ch, {utf8, size_t(n)});
            have_last = true;
        }
    }
    deliver(cap);
}

// Path walking: subpaths with segments, transformed to page space.
struct PathBuilder {
    Matrix m;
    std::vector<Path> done;
    Path cur;
    Point start, pen;
    void flush() {
        if (!cur.segments.empty()) done.push_back(std::move(cur));
        cur = Path{};
    }
    void move(Point p) {
        flush();
        p = m.apply(p);
        cur.segments.push_back({PathSegment::Move, {p, {}, {}}});
        cur.points.push_back(p);
        start = pen = p;
    }
    void line(Point p) {
        p = m.apply(p);
        if (cur.segments.empty()) {
            cur.segments.push_back({PathSegment::Move, {pen, {}, {}}});
            cur.points.push_back(pen);
        }
        cur.segments.push_back({PathSegment::Line, {p, {}, {}}});
        cur.points.push_back(p);
        pen = p;
    }
    void curve(Point a, Point b, Point c) {
        a = m.apply(a), b = m.apply(b), c = m.apply(c);
        if (cur.segments.empty()) {
            cur.segments.push_back({PathSegment::Move, {pen, {}, {}}});
            cur.points.push_back(pen);
        }
        cur.segments.push_back({PathSegment::Curve, {a, b, c}});
        cur.points.push_back(a);
        cur.points.push_back(b);
        cur.points.push_back(c);
        pen = c;
    }
    void close() {
        if (cur.segments.empty()) return;
        cur.segments.push_back({PathSegment::Close, {}});
        pen = start;
    }
};

struct WalkState {
    PathBuilder* pb;
    std::exception_ptr error;
};

template <class F>
void walk_step(void* arg, F&& f) {
    auto* ws = static_cast<WalkState*>(arg);
    if (ws->error) return;
    try {
        f(*ws->pb);
    } catch (...) {
        ws->error = std::current_exception();
    }
}

const fz_path_walker kWalker = {
    [](fz_context*, void* arg, float x, float y) { walk_step(arg, [&](PathBuilder& b) { b.move({x, y}); }); },
    [](fz_context*, void* arg, float x, float y) { walk_step(arg, [&](PathBuilder& b) { b.line({x, y}); }); },
    [](fz_context*, void* arg, float x1, float y1, float x2, float y2, float x3, float y3) {
        walk_step(arg, [&](PathBuilder& b) { b.curve({x1, y1}, {x2, y2}, {x3, y3}); });
    },
    [](fz_context*, void* arg) { walk_step(arg, [&](PathBuilder& b) { b.close(); }); },
    nullptr,
    nullptr,
    nullptr,
    [](fz_context*, void* arg, float x1, float y1, float x2, float y2) {
        walk_step(arg, [&](PathBuilder& b) {
            b.move({x1, y1});
            b.line({x2, y1});
            b.line({x2, y2});
            b.line({x1, y2});
            b.close();
        });
    },
};

// pdfminer's shape rules: one "m l" subpath is a line; "m l l l (h)" whose sides are axis-aligned
// is a rectangle; anything else is a curve.
Path::Shape classify(const Path& p) {
    std::string shape;
    for (const auto& s : p.segments) shape += "mlch"[s.kind];
    if (shape == "ml" || shape == "mlh") return Path::LineShape;
    if (shape == "mllll" || shape == "mlllh") {
        const auto& q = p.points;
        bool a = q[0].x == q[1].x && q[1].y == q[2].y && q[2].x == q[3].x && q[3].y == q[0].y;
        bool b = q[0].y == q[1].y && q[1].x == q[2].x && q[2].y == q[3].y && q[3].x == q[0].x;
        if (a || b) return Path::RectShape;
    }
    return Path::CurveShape;
}

void add_path(Capture& cap, const fz_path* path, fz_matrix ctm, bool fill, bool even_odd, const fz_stroke_state* stroke,
              uint32_t color) {
    PathBuilder pb;
    pb.m = from_fz(ctm);
    WalkState ws{&pb, nullptr};
    Failure fail;
    fz_try(cap.ctx) { fz_walk_path(cap.ctx, path, &kWalker, &ws); }
    fz_catch(cap.ctx) { fail.take(cap.ctx); }
    if (ws.error) std::rethrow_exception(ws.error);
    pb.flush();
    double width = stroke ? stroke->linewidth * fz_matrix_expansion(ctm) : 0;
    for (Path& p : pb.done) {
        p.shape = classify(p);
        p.bbox = Rect::inverted();
        for (const Point& q : p.points) p.bbox = p.bbox.united({q.x, q.y, q.x, q.y});
        p.fill = fill;
        p.stroke = stroke != nullptr;
        p.even_odd = even_odd;
        p.line_width = width;
        if (fill) p.fill_color = color, p.has_fill_color = true;
        if (stroke) p.stroke_color = color, p.has_stroke_color = true;
        p.form_depth = cap.depth();
        p.form = cap.form();
        cap.page->paths.push_back(std::move(p));
    }
}

void add_image(Capture& cap, fz_image* img, fz_matrix ctm, bool mask) {
    Image im;
    im.matrix = from_fz(ctm);
    im.bbox = from_fz(fz_transform_rect(fz_unit_rect, ctm));
    im.width = img->w;
    im.height = img->h;
    im.bpc = img->bpc;
    im.components = img->n;
    im.mask = mask;
    im.form_depth = cap.depth();
    im.form = cap.form();
    if (cap.options->image_data) {
        fz_buffer* buf = nullptr;
        fz_var(buf);
        fz_try(cap.ctx) { buf = fz_new_buffer_from_image_as_png(cap.ctx, img, fz_default_color_params); }
        fz_catch(cap.ctx) { buf = nullptr; }
        if (buf) {
            unsigned char* data = nullptr;
            size_t n = fz_buffer_storage(cap.ctx, buf, &data);
            try {
                im.png.assign(reinterpret_cast<const char*>(data), n);
            } catch (...) {
                fz_drop_buffer(cap.ctx, buf);
                throw;
            }
            fz_drop_buffer(cap.ctx, buf);
        }
    }
    cap.page->images.push_back(std::move(im));
}

// Whether this text object was drawn just before (a second pass of the same glyphs).
bool drawn_again(Capture& cap, const fz_text* text) {
    if (text == cap.last_text) return true;
    fz_drop_text(cap.ctx, cap.last_text);
    cap.last_text = fz_keep_text(cap.ctx, text);
    return false;
}

// Runs `f` for the device; a C++ failure is stored and MuPDF is told to abort.
template <class F>
void device_call(fz_context* ctx, fz_device* dev, F&& f) {
    Capture* cap = reinterpret_cast<CaptureDevice*>(dev)->cap;
    bool failed = false;
    if (cap->error) return;
    try {
        f(*cap);
    } catch (...) {
        cap->error = std::current_exception();
        failed = true;
    }
    if (failed) fz_throw(ctx, FZ_ERROR_ABORT, "page reading stopped");
}

void dev_fill_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace* cs,
                   const float* color, float alpha, fz_color_params params) {
    uint32_t rgb = to_srgb(ctx, cs, color, params);
    device_call(ctx, dev, [&](Capture& c) {
        if (!drawn_again(c, text)) add_text(c, text, ctm, rgb, alpha, TextMode::Fill);
    });
}
void dev_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state*, fz_matrix ctm,
                     fz_colorspace* cs, const float* color, float alpha, fz_color_params params) {
    uint32_t rgb = to_srgb(ctx, cs, color, params);
    device_call(ctx, dev, [&](Capture& c) {
        if (!drawn_again(c, text)) add_text(c, text, ctm, rgb, alpha, TextMode::Stroke);
    });
}
void dev_ignore_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
    device_call(ctx, dev, [&](Capture& c) {
        if (!drawn_again(c, text)) add_text(c, text, ctm, 0, 1, TextMode::Invisible);
    });
}
void dev_clip_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect) {
    device_call(ctx, dev, [&](Capture& c) {
        if (!drawn_again(c, text)) add_text(c, text, ctm, 0, 1, TextMode::Clip);
    });
}
void dev_clip_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state*, fz_matrix ctm,
                          fz_rect) {
    device_call(ctx, dev, [&](Capture& c) {
        if (!drawn_again(c, text)) add_text(c, text, ctm, 0, 1, TextMode::Clip);
    });
}
void dev_fill_path(fz_context* ctx, fz_device* dev, const fz_path* path, int even_odd, fz_matrix ctm, fz_colorspace* cs,
                   const float* color, float, fz_color_params params) {
    uint32_t rgb = to_srgb(ctx, cs, color, params);
    device_call(ctx, dev, [&](Capture& c) { add_path(c, path, ctm, true, even_odd, nullptr, rgb); });
}
void dev_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke, fz_matrix ctm,
                     fz_colorspace* cs, const float* color, float, fz_color_params params) {
    uint32_t rgb = to_srgb(ctx, cs, color, params);
    device_call(ctx, dev, [&](Capture& c) { add_path(c, path, ctm, false, false, stroke, rgb); });
}
void dev_fill_image(fz_context* ctx, fz_device* dev, fz_image* img, fz_matrix ctm, float, fz_color_params) {
    device_call(ctx, dev, [&](Capture& c) { add_image(c, img, ctm, false); });
}
void dev_fill_image_mask(fz_context* ctx, fz_device* dev, fz_image* img, fz_matrix ctm, fz_colorspace*, const float*,
                         float, fz_color_params) {
    device_call(ctx, dev, [&](Capture& c) { add_image(c, img, ctm, true); });
}

// Form XObjects: the run processor's own handler, bracketed so that what the form draws is marked
// with its form.
void run_do_form(fz_context* ctx, pdf_processor* proc, const char* name, pdf_obj* form, pdf_obj* page_res) {
    Capture* cap = t_capture;
    bool failed = false;
    try {
        Form f;
        f.depth = uint16_t(cap->depth() + 1);
        f.parent = cap->form();
        f.bbox = Rect::inverted();
        cap->page->forms.push_back(f);
        cap->form_stack.push_back(int32_t(cap->page->forms.size() - 1));
    } catch (...) {
        if (!cap->error) cap->error = std::current_exception();
        failed = true;
    }
    if (failed) fz_throw(ctx, FZ_ERROR_ABORT, "page reading stopped");
    fz_try(ctx) { t_run_do_form(ctx, proc, name, form, page_res); }
    fz_always(ctx) { cap->form_stack.pop_back(); }
    fz_catch(ctx) { fz_rethrow(ctx); }
}

// Fills each form's box from what it drew (its characters widened it as they came; forms without
// content keep an empty box at 0,0).
void finish_forms(Page& page) {
    for (const Path& p : page.paths) grow_forms(page, p.form, p.bbox);
    for (const Image& i : page.images) grow_forms(page, i.form, i.bbox);
    for (Form& f : page.forms)
        if (f.bbox.x0 > f.bbox.x1) f.bbox = {};
}

int normalise_rotation(int r) {
    r %= 360;
    if (r < 0) r += 360;
    return (r / 90) * 90;
}

// The page's rotation, boxes and matrix (set before its content runs, so each character's box
// is final when it is made). Plain arithmetic: safe inside MuPDF's error frames.
void place(Page& page, int rotate, fz_matrix ctm, fz_rect area, fz_rect media, fz_rect crop) noexcept {
    page.rotation = normalise_rotation(rotate);
    page.user_to_page = from_fz(ctm);
    page.bound = page.user_to_page.map_rect(from_fz(area));
    page.media_box = page.user_to_page.map_rect(from_fz(media));
    page.crop_box = page.user_to_page.map_rect(from_fz(crop));
}

}  // namespace

namespace {

// Opens the file for reading (a regular file only), or throws FileNotFound or FileUnreadable.
int open_checked(const std::string& path) {
    try {
        return utils::open_regular_file(path);
    } catch (const utils::FileError& e) {
        if (e.error == ENOENT || e.error == ENOTDIR) throw FileNotFound(e.error, path, "No such file: '" + path + "'");
        throw FileUnreadable(e.error, path, "Cannot read file '" + path + "': " + utils::file_error_text(e.error));
    }
}

// The file a Document reads, as a MuPDF stream over a window of the file: MuPDF moves about the
// file (objects by their offsets, and each stream filter's source again before every read), and
// a move that lands inside the bytes read last reads nothing again. Reads are positioned (pread),
// so a move costs no system call. Plain C: its functions run inside MuPDF's error frames.
struct FileWindow {
    int fd;
    int64_t at;  // file offset of buf[0]
    unsigned char buf[64 * 1024];
};

// stm->pos is the file offset just past the bytes held (stm->wp).
int window_next(fz_context* ctx, fz_stream* stm, size_t) {
    auto* w = static_cast<FileWindow*>(stm->state);
    ssize_t n;
    do {
        n = pread(w->fd, w->buf, sizeof w->buf, off_t(stm->pos));
    } while (n < 0 && errno == EINTR);
    if (n < 0) fz_throw(ctx, FZ_ERROR_GENERIC, "read error: %s", std::strerror(errno));
    w->at = stm->pos;
    stm->rp = w->buf;
    stm->wp = w->buf + n;
    stm->pos += n;
    if (n == 0) return EOF;
    return *stm->rp++;
}

void window_seek(fz_context* ctx, fz_stream* stm, int64_t offset, int whence) {
    auto* w = static_cast<FileWindow*>(stm->state);
    if (whence == SEEK_END) {
        struct stat st;
        if (fstat(w->fd, &st) != 0) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek: %s", std::strerror(errno));
        offset += st.st_size;
    } else if (whence == SEEK_CUR) {
        offset += stm->pos - (stm->wp - stm->rp);
    }
    if (offset < 0) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek: %s", std::strerror(EINVAL));
    if (offset >= w->at && offset <= w->at + (stm->wp - w->buf)) {
        stm->rp = w->buf + (offset - w->at);
        return;
    }
    w->at = offset;
    stm->pos = offset;
    stm->rp = stm->wp = w->buf;
}

void window_drop(fz_context* ctx, void* state) {
    auto* w = static_cast<FileWindow*>(state);
    close(w->fd);
    fz_free(ctx, w);
}

// A stream over `fd`, which it owns from here on (closed with it, or at once when this throws).
fz_stream* open_window(fz_context* ctx, int fd) {
    FileWindow* w = nullptr;
    fz_var(w);
    fz_try(ctx) { w = fz_malloc_struct(ctx, FileWindow); }
    fz_catch(ctx) {
        close(fd);
        fz_rethrow(ctx);
    }
    w->fd = fd;
    w->at = 0;
    fz_stream* stm = fz_new_stream(ctx, w, window_next, window_drop);  // drops w when it throws
    stm->seek = window_seek;
    return stm;
}

void finish_open(Document::Impl& impl, const std::string& password, const std::string& what) {
    fz_context* ctx = impl.ctx;
    pdf_document* doc = impl.doc;
    impl.what = what;
    Failure fail;
    int needs = 0;
    fz_var(needs);
    fz_try(ctx) { needs = pdf_needs_password(ctx, doc); }
    fz_catch(ctx) { fail.take(ctx); }
    if (fail.code) throw DamagedFile("Damaged PDF " + what + ": " + fail.message);
    if (needs) {
        int ok = 0;
        if (!password.empty()) {
            const char* pw = password.c_str();
            fz_var(ok);
            fz_try(ctx) { ok = pdf_authenticate_password(ctx, doc, pw); }
            fz_catch(ctx) { fail.take(ctx); }
        }
        if (!ok)
            throw PasswordRequired(password.empty() ? "PDF is encrypted and needs a password: " + what
                                                    : "Wrong password for PDF: " + what);
    }
    try {
        impl.settle();
    } catch (const DamagedFile& e) {
        throw DamagedFile("Damaged PDF " + what + ": " + e.what());
    }
    if (impl.tree.pages.empty()) {
        if (impl.tree.too_deep)
            throw DamagedFile("Damaged PDF " + what + ": its page tree is nested too deep (" + impl.tree.left_out + ")");
        throw DamagedFile("Damaged PDF " + what + ": its page tree leads to no page");
    }
}

}  // namespace

Document::Document(const std::string& path, const std::string& password) : impl_(std::make_unique<Impl>()) {
    int fd = open_checked(path);
    fz_context* ctx = nullptr;
    try {
        ctx = thread_context();
    } catch (...) {
        close(fd);
        throw;
    }
    impl_->ctx = ctx;
    pdf_document* doc = nullptr;
    fz_stream* stm = nullptr;
    Failure fail;
    fz_var(doc);
    fz_var(stm);
    fz_try(ctx) { stm = open_window(ctx, fd); }
    fz_catch(ctx) { fail.take(ctx); }
    if (fail.code) throw DamagedFile("Cannot open PDF '" + path + "': " + fail.message);
    // A file in which MuPDF finds no document (nothing parses, even once repaired) is named as
    // such, whatever MuPDF's reason.
    fz_try(ctx) { doc = pdf_open_document_with_stream(ctx, stm); }
    fz_always(ctx) { fz_drop_stream(ctx, stm); }
    fz_catch(ctx) { doc = nullptr; }
    if (!doc) throw DamagedFile("Cannot open PDF '" + path + "': empty or not a PDF file");
    impl_->doc = doc;
    finish_open(*impl_, password, "'" + path + "'");
}

Document Document::from_bytes(const std::string& bytes, const std::string& password) {
    Document d;
    d.impl_ = std::make_unique<Impl>();
    fz_context* ctx = thread_context();
    d.impl_->ctx = ctx;
    Failure fail;
    fz_buffer* buf = nullptr;
    fz_stream* stm = nullptr;
    pdf_document* doc = nullptr;
    const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t size = bytes.size();
    fz_var(buf);
    fz_var(stm);
    fz_var(doc);
    fz_try(ctx) {
        buf = fz_new_buffer_from_copied_data(ctx, data, size);
        stm = fz_open_buffer(ctx, buf);
        doc = pdf_open_document_with_stream(ctx, stm);
    }
    fz_always(ctx) { fz_drop_stream(ctx, stm); }
    fz_catch(ctx) { fail.take(ctx); }
    d.impl_->buffer = buf;
    if (fail.code) throw DamagedFile(std::string("Cannot open PDF from memory: ") + fail.message);
    if (!doc) throw DamagedFile("Cannot open PDF from memory: empty or not a PDF");
    d.impl_->doc = doc;
    finish_open(*d.impl_, password, "(in memory)");
    return d;
}

Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

Document::Native Document::native() const { return {impl_->ctx, impl_->doc}; }

void Document::Impl::settle() {
    try {
        tree = settle_page_tree(ctx, doc);
    } catch (const std::runtime_error& e) {
        throw DamagedFile(e.what());
    }
    pages_forgotten = false;
}

int Document::page_count() const { return int(impl_->tree.pages.size()); }

const std::string& Document::pages_left_out() const { return impl_->tree.left_out; }

const PageTree& Document::page_tree() const { return impl_->tree; }

void Document::warn_default_size(int number) const {
    char size[64];
    std::snprintf(size, sizeof size, "%g x %g points", kDefaultPageWidth, kDefaultPageHeight);
    log::warning(kLogger, "PDF " + impl_->what + ": page " + std::to_string(number + 1) +
                              " has no usable /MediaBox; it is read as US Letter, " + size);
}

Page Document::page(int number, const PageOptions& options) const {
    Page page;
    read_page(number, page, options);
    return page;
}

void Document::read_page(int number, Page& page, const PageOptions& options) const {
    fz_context* ctx = impl_->ctx;
    if (ctx != thread_context()) throw Error("PDF document used from another thread than the one that opened it");
    int count = page_count();
    if (number < 0 || number >= count)
        throw PageOutOfRange("page " + std::to_string(number) + " out of range (" + std::to_string(count) + " pages)");

    page.chars.clear();
    page.styles.clear();
    page.char_text.clear();
    page.paths.clear();
    page.images.clear();
    page.forms.clear();
    page.links.clear();
    page.chars_complete = true;
    page.number = number;
    Capture cap{ctx, impl_.get(), &page, &options, {}, nullptr, {}, 0, nullptr, 0, false, {}, {}, nullptr};
    FontSink sink{impl_.get(), nullptr};
    miner::Tracker tracker(ctx, impl_->doc, &impl_->miner_fonts, &impl_->glyph_queue);
    cap.tracker = &tracker;
    float raw_media[4] = {0, 0, 0, 0};
    int default_size = 0;

    pdf_document* doc = impl_->doc;
    // A page is found through the tree learnt (page_tree.h), with the attributes it inherits from
    // the nodes the walk met it under; a page whose links are read is loaded by MuPDF from that.
    Impl& d = *impl_;
    const PageTree& tree = d.tree;
    const PageRef ref = tree.pages[size_t(number)];
    // Read through the tree, a page's object is needed only while its page is read.
    if (!d.pages_forgotten) forget_pages(ctx, doc, tree);
    d.pages_forgotten = true;
    pdf_obj* view = nullptr;
    pdf_page* pg = nullptr;
    fz_device* dev = nullptr;
    pdf_processor* proc = nullptr;
    fz_link* links = nullptr;
    fz_rect area, media = fz_empty_rect, crop = fz_empty_rect;
    fz_matrix ctm = fz_identity;
    int rotate = 0;
    Failure fail;
    Capture* prev_capture = t_capture;
    auto prev_do_form = t_run_do_form;
    fz_var(view);
    fz_var(pg);
    fz_var(dev);
    fz_var(proc);
    fz_var(links);
    fz_var(media);
    fz_var(crop);
    fz_var(rotate);
    fz_var(area);
    fz_var(ctm);
    fz_var(default_size);
    const bool want_links = options.links;
    fz_try(ctx) {
        pdf_obj* page_obj = view = page_view(ctx, tree, number);
        // MuPDF's page object loads the annotations, and with them the links.
        if (want_links) pg = load_page_view(ctx, doc, page_obj);
        pdf_page_obj_transform(ctx, page_obj, &area, &ctm);
        pdf_obj* resources = pdf_dict_get(ctx, page_obj, PDF_NAME(Resources));
        pdf_obj* contents = pdf_dict_get(ctx, page_obj, PDF_NAME(Contents));
        pdf_obj* mb = pdf_dict_get(ctx, page_obj, PDF_NAME(MediaBox));
        media = pdf_to_rect(ctx, mb);
        for (int i = 0; i < 4; ++i) raw_media[i] = pdf_to_real(ctx, pdf_array_get(ctx, mb, i));
        if (fz_is_empty_rect(media)) {
            // No usable /MediaBox: the size MuPDF reads such a page at.
            media = fz_make_rect(0, 0, float(kDefaultPageWidth), float(kDefaultPageHeight));
            raw_media[0] = raw_media[1] = 0;
            raw_media[2] = float(kDefaultPageWidth);
            raw_media[3] = float(kDefaultPageHeight);
            default_size = 1;
        }
        pdf_obj* cb = pdf_dict_get(ctx, page_obj, PDF_NAME(CropBox));
        crop = cb ? fz_intersect_rect(pdf_to_rect(ctx, cb), media) : media;
        rotate = pdf_to_int(ctx, pdf_dict_get(ctx, page_obj, PDF_NAME(Rotate)));
        place(page, rotate, ctm, area, media, crop);
        if (page_content_missing(ctx, contents))
            fz_throw(ctx, FZ_ERROR_GENERIC, "the page's content stream is missing");
        walk_fonts(ctx, doc, resources, &sink, 0);

        CaptureDevice* cd = fz_new_derived_device(ctx, CaptureDevice);
        dev = &cd->super;
        cd->cap = &cap;
        dev->fill_text = dev_fill_text;
        dev->stroke_text = dev_stroke_text;
        dev->ignore_text = dev_ignore_text;
        dev->fill_path = dev_fill_path;
        dev->stroke_path = dev_stroke_path;
        dev->fill_image = dev_fill_image;
        dev->fill_image_mask = dev_fill_image_mask;
        dev->clip_text = dev_clip_text;
        dev->clip_stroke_text = dev_clip_stroke_text;

        proc = pdf_new_run_processor(ctx, dev, ctm, "View", nullptr, nullptr, nullptr);
        tracker.install(proc, resources, raw_media, rotate);
        t_capture = &cap;
        t_run_do_form = proc->op_Do_form;
        if (proc->op_Do_form) proc->op_Do_form = run_do_form;
        pdf_process_contents(ctx, proc, doc, resources, contents, nullptr);
        pdf_close_processor(ctx, proc);
        fz_close_device(ctx, dev);
        if (want_links) links = pdf_load_links(ctx, pg);
    }
    fz_always(ctx) {
        t_capture = prev_capture;
        t_run_do_form = prev_do_form;
        pdf_drop_processor(ctx, proc);
        fz_drop_device(ctx, dev);
        pdf_drop_obj(ctx, view);
    }
    fz_catch(ctx) { fail.take(ctx); }
    if (ref.num) forget_object(ctx, doc, ref.num);

    // From here on plain C++: collect, then release MuPDF objects.
    fz_drop_text(ctx, cap.last_text);
    cap.last_text = nullptr;
    std::exception_ptr error = cap.error ? cap.error : sink.error ? sink.error : tracker.error();
    if (!error && !fail.code) {
        try {
            for (fz_link* l = links; l; l = l->next) page.links.push_back({from_fz(l->rect), host::replace_invalid_utf8(l->uri ? l->uri : "")});
        } catch (...) {
            error = std::current_exception();
        }
    }
    fz_drop_link(ctx, links);
    fz_drop_page(ctx, pg ? &pg->super : nullptr);
    if (error) std::rethrow_exception(error);
    if (fail.code) throw PageError("Cannot read page " + std::to_string(number + 1) + ": " + fail.message);
    if (default_size) warn_default_size(number);

    place(page, rotate, ctm, area, media, crop);
    finish_forms(page);
}

}  // namespace orvant::pdf
