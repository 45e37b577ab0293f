// The arithmetic below is pdfminer's, term by term and in its order (see the header); it must not
// be contracted into fused multiply-adds, so this file is built with -ffp-contract=off.
extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "platform/pdf/miner_text.h"

#include "platform/pdf/glyph_names.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace orvant::pdf::miner {

namespace {

// Marks a width the file did not give, so char_width falls back to default_width.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// CID widths a page's fonts keep at most, all together (the rest take the default width).
constexpr size_t kMaxCidMetrics = size_t(1) << 20;
// Fonts a document's FontCache keeps (a few kilobytes each).
constexpr size_t kMaxCachedFonts = 1024;
// How far ahead of the queue's front a drawn glyph is looked for.
constexpr size_t kWindow = 64;
// Bytes of one show operation handed to MuPDF at a time (see the header).
constexpr size_t kPieceBytes = size_t(1) << 12;
// Form XObjects nested this deep make Do_form give up tracking (broken_), so levels_ cannot grow
// without bound.
constexpr int kMaxLevels = 64;
// Glyphs a lent queue keeps room for once its page is done (a few megabytes); a page that needed
// more gives its room back.
constexpr size_t kKeptQueue = size_t(1) << 16;

// The Tracker whose hooks run on this thread. The processor callbacks receive only (ctx, p), so
// the hooks find their tracker here. install stores the previous one in prev_ and the destructor
// restores it, so trackers nest per thread.
thread_local Tracker* t_tracker = nullptr;

// A float operand as the decimal the file most likely wrote: the shortest one that reads back as
// the same float, read as a double.
double shortest_decimal(float v) {
    // Infinities and NaN have no decimal to read back, so they pass through widened.
    if (!std::isfinite(v)) return v;
    char buf[48];
    // to_chars without a format writes the shortest text that reads back as this float. For 0.1f,
    // held as 0.100000001490116..., it writes "0.1", and reading that as a double gives 0.1 rather
    // than the widened float.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    double d = v;
    // If the read fails, d keeps the widened float.
    std::from_chars(buf, r.ptr, d);
    return d;
}

// The same through a small table of the values worked out last on this thread, by their bits:
// operands come again and again (sizes, spacings, the same kerning).
double exact(float v) {
    struct Slot {
        uint32_t bits = 0;
        bool set = false;
        double value = 0;
    };
    // 256 slots per thread, each remembering the last float that landed in it; a different float
    // in the same slot replaces it.
    thread_local Slot slots[256];
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    // The top 8 bits of the 32-bit product pick one of the 256 slots.
    Slot& s = slots[(bits * 2654435761u) >> 24];
    if (s.set && s.bits == bits) return s.value;
    s = {bits, true, shortest_decimal(v)};
    return s.value;
}

// Integers go through int64, so large values are not rounded through float. Reals come from MuPDF
// as float, and exact restores the decimal written in the file.
double number(fz_context* ctx, pdf_obj* o) {
    if (pdf_is_int(ctx, o)) return double(pdf_to_int64(ctx, o));
    return exact(pdf_to_real(ctx, o));
}

// pdfminer's mult_matrix(m1, m0): m1 first, then m0.
Mat mult(const Mat& m1, const Mat& m0) {
    // Every term is kept in pdfminer's order because floating-point addition is not associative.
    // For m1 a translation by (5, 0) and m0 a scale by 2, e = 2*5 + 0*0 + 0 = 10: the translation
    // is scaled.
    return {m0.a * m1.a + m0.c * m1.b,        m0.b * m1.a + m0.d * m1.b,        m0.a * m1.c + m0.c * m1.d,
            m0.b * m1.c + m0.d * m1.d,        m0.a * m1.e + m0.c * m1.f + m0.e, m0.b * m1.e + m0.d * m1.f + m0.f};
}

// pdfminer's apply_matrix_pt.
Point apply(const Mat& m, double x, double y) { return {m.a * x + m.c * y + m.e, m.b * x + m.d * y + m.f}; }

// The advance MuPDF's font program gives a glyph, in thousandths of an em (0 when it fails).
float program_advance(fz_context* ctx, fz_font* font, int gid) {
    float adv = 0;
    // fz_var keeps adv valid across the longjmp out of fz_try. MuPDF gives the advance in ems, so
    // 0.5 becomes 500.
    fz_var(adv);
    fz_try(ctx) { adv = fz_advance_glyph(ctx, font, gid, 0); }
    fz_catch(ctx) { adv = 0; }
    return adv * 1000;
}

// A CID read from a number: beyond 0..65535 (or not a number) it is -1 below, 65536 above.
int64_t cid_of(double v) {
    // !(v >= 0) also catches NaN. Fractions are truncated (12.7 gives 12), and 65536 is out of
    // range, so add() rejects it.
    if (!(v >= 0)) return -1;
    return v > 65535 ? 65536 : int64_t(v);
}

// Sorts what /W or /W2 gave by CID, keeping the last entry given for each (pdfminer fills a
// dictionary in order).
void settle(FontInfo& f) {
    // stable_sort keeps entries with the same CID in the order given, so the loop keeps the last
    // of each run. For CID 5 given width 500 and then 600, only 600 stays.
    auto& m = f.cid_metrics;
    std::stable_sort(m.begin(), m.end(), [](const auto& a, const auto& b) { return a.cid < b.cid; });
    size_t out = 0;
    for (size_t i = 0; i < m.size(); ++i) {
        if (i + 1 < m.size() && m[i + 1].cid == m[i].cid) continue;
        m[out++] = m[i];
    }
    m.resize(out);
}

// pdfminer's get_widths over /W ("c [w1 w2 ...]" and "c1 c2 w"), or get_widths2 over /W2
// ("c [w vx vy ...]" and "c1 c2 w vx vy"). CIDs run to 65535; `budget` bounds the entries kept.
void read_cid_metrics(fz_context* ctx, pdf_obj* w, bool vertical, FontInfo& f, size_t& budget) {
    // /W has one number per CID inside brackets and three for a range (c1 c2 w). /W2 has three per
    // CID (w vx vy) and five for a range.
    const int group = vertical ? 3 : 1, run = vertical ? 5 : 3;
    int n = pdf_array_len(ctx, w);
    double r[5];
    // r gathers the numbers seen since the last complete entry. An array right after them starts
    // at the last of these numbers.
    int nr = 0;
    auto add = [&](int64_t cid, double width, double vx, double vy) {
        // Returning false ends the current run once the budget is spent or the CID is out of
        // range. The budget is shared by every font read through the same Tracker.
        if (budget == 0 || cid < 0 || cid > 0xFFFF) return false;
        --budget;
        f.cid_metrics.push_back({uint32_t(cid), vertical, width, vx, vy});
        return true;
    };
    for (int i = 0; i < n && budget > 0; ++i) {
        pdf_obj* v = pdf_array_get(ctx, w, i);
        if (pdf_is_array(ctx, v)) {
            if (nr > 0) {
                // In "3 [250 300]", CIDs 3 and 4 get widths 250 and 300. Integer division drops a
                // trailing group that is short of elements.
                int64_t first = cid_of(r[nr - 1]);
                int m = pdf_array_len(ctx, v) / group;
                for (int k = 0; k < m; ++k) {
                    double width = number(ctx, pdf_array_get(ctx, v, group * k));
                    double vx = vertical ? number(ctx, pdf_array_get(ctx, v, group * k + 1)) : 0;
                    double vy = vertical ? number(ctx, pdf_array_get(ctx, v, group * k + 2)) : 0;
                    if (!add(first + k, width, vx, vy)) break;
                }
                // Numbers before the start CID, as in "1 2 [..]", are discarded.
                nr = 0;
            }
        } else if (pdf_is_number(ctx, v)) {
            r[nr++] = number(ctx, v);
            if (nr == run) {
                // The range is clipped to 0..65535: "65530 70000 500" adds CIDs 65530 through
                // 65535 only, and a negative start begins at 0.
                int64_t lo = std::max<int64_t>(cid_of(r[0]), 0), hi = std::min<int64_t>(cid_of(r[1]), 65535);
                for (int64_t c = lo; c <= hi; ++c)
                    if (!add(c, r[2], vertical ? r[3] : 0, vertical ? r[4] : 0)) break;
                nr = 0;
            }
        }
    }
    // Sorted, unique cid_metrics are what FontInfo::metrics binary-searches.
    settle(f);
}

// widths is indexed by code. Codes below FirstChar and past the end of /Widths stay NaN and later
// take default_width. FirstChar 32 with 95 widths gives 127 slots, with 32..126 filled.
void read_simple_widths(fz_context* ctx, pdf_obj* dict, FontInfo& f) {
    int64_t first = pdf_to_int64(ctx, pdf_dict_get(ctx, dict, PDF_NAME(FirstChar)));
    pdf_obj* w = pdf_dict_get(ctx, dict, PDF_NAME(Widths));
    int n = pdf_array_len(ctx, w);
    // Without /Widths, every code from FirstChar to 255 gets width 0.
    if (!w) n = 256;  // pdfminer's default: 256 zeros
    if (first < 0 || first > 0xFF) return;  // codes of simple fonts are single bytes
    // Clipped to single-byte codes: FirstChar 200 with 100 widths fills 200..255 only.
    size_t end = std::min(size_t(first) + size_t(n), size_t(0x100));
    f.widths.assign(end, kNaN);
    for (size_t c = size_t(first); c < end; ++c)
        f.widths[c] = w ? number(ctx, pdf_array_get(ctx, w, int(c - size_t(first)))) : 0.0;
}

// Which codes of a simple font without a ToUnicode map have glyph names pdfminer cannot read.
void read_names(fz_context* ctx, pdf_obj* dict, bool builtin, FontInfo& f) {
    // With a ToUnicode map, names stays empty, and show() then marks no glyph unmapped.
    if (pdf_dict_get(ctx, dict, PDF_NAME(ToUnicode))) return;
    // Per code: 0 means not yet known, 1 a name that gives no text, 2 a name that gives text.
    f.names.assign(256, 0);
    pdf_obj* enc = pdf_dict_get(ctx, dict, PDF_NAME(Encoding));
    if (!enc) {
        // pdfminer reads a Type 1 program's own encoding when the PDF gives none.
        pdf_obj* subtype = pdf_dict_get(ctx, dict, PDF_NAME(Subtype));
        // A font dictionary without /Subtype counts as Type 1.
        bool type1 = !subtype || pdf_name_eq(ctx, subtype, PDF_NAME(Type1)) || pdf_name_eq(ctx, subtype, PDF_NAME(MMType1));
        pdf_obj* desc = pdf_dict_get(ctx, dict, PDF_NAME(FontDescriptor));
        // With no /Encoding, every code stays 0. program_names makes show() look each code's name
        // up in the embedded program when the code is first drawn.
        f.program_names = type1 && !builtin && pdf_dict_get(ctx, desc, PDF_NAME(FontFile));
        return;
    }
    // An integer sets the code for the names after it: [65 /A /B 97 /a] gives 65 A, 66 B and 97 a.
    pdf_obj* diff = pdf_dict_get(ctx, enc, PDF_NAME(Differences));
    int n = pdf_array_len(ctx, diff);
    int64_t code = 0;
    for (int i = 0; i < n; ++i) {
        pdf_obj* v = pdf_array_get(ctx, diff, i);
        if (pdf_is_int(ctx, v)) {
            code = pdf_to_int64(ctx, v);
        } else if (pdf_is_name(ctx, v)) {
            // A name pdfminer cannot read leaves what an earlier entry gave the code.
            if (code >= 0 && code < 256 && f.names[size_t(code)] != 2)
                f.names[size_t(code)] = glyph_name_has_unicode(pdf_to_name(ctx, v)) ? 2 : 1;
            // The code advances for every name, even one out of range or already readable, so
            // later names keep their codes.
            ++code;
        }
    }
}

// A glyph's name in MuPDF's font program ("" when it has none or cannot say).
void program_glyph_name(fz_context* ctx, fz_font* font, int gid, char* buf, int size) {
    // Cleared first, so a font that writes nothing or throws leaves an empty name, which
    // glyph_name_has_unicode rejects.
    buf[0] = 0;
    fz_try(ctx) { fz_get_glyph_name(ctx, font, gid, buf, size); }
    fz_catch(ctx) { buf[0] = 0; }
}

void read_descriptor(fz_context* ctx, pdf_obj* desc, FontInfo& f) {
    f.descent = number(ctx, pdf_dict_get(ctx, desc, PDF_NAME(Descent)));
    // A positive Descent is flipped below the baseline: 200 becomes -200.
    if (f.descent > 0) f.descent = -f.descent;
    f.default_width = number(ctx, pdf_dict_get(ctx, desc, PDF_NAME(MissingWidth)));
}

// What pdfminer's resource manager makes of a font dictionary (null: an undefined font, which
// pdfminer reads as a Type 1 font without widths).
void read_font(fz_context* ctx, pdf_obj* dict, FontInfo& f, size_t& budget) {
    // Three cases. Type0 reads CID metrics from its descendant font. Type3 reads widths, its font
    // box and its own FontMatrix scale. Any other type is a simple font, and base 14 names take
    // program widths and a fixed descent.
    pdf_obj* subtype = pdf_dict_get(ctx, dict, PDF_NAME(Subtype));
    if (pdf_name_eq(ctx, subtype, PDF_NAME(Type0))) {
        pdf_obj* kid = pdf_array_get(ctx, pdf_dict_get(ctx, dict, PDF_NAME(DescendantFonts)), 0);
        f.multibyte = true;
        // Writing mode comes from the font MuPDF loaded, not from the dictionary.
        f.vertical = f.desc && f.desc->wmode;
        read_descriptor(ctx, pdf_dict_get(ctx, kid, PDF_NAME(FontDescriptor)), f);
        if (f.vertical) {
            read_cid_metrics(ctx, pdf_dict_get(ctx, kid, PDF_NAME(W2)), true, f, budget);
            pdf_obj* dw2 = pdf_dict_get(ctx, kid, PDF_NAME(DW2));
            // Without /DW2 the defaults are vy 880 and width -1000. The negative width makes each
            // vertical advance move the pen down.
            f.default_vy = dw2 ? number(ctx, pdf_array_get(ctx, dw2, 0)) : 880;
            f.default_width = dw2 ? number(ctx, pdf_array_get(ctx, dw2, 1)) : -1000;
        } else {
            read_cid_metrics(ctx, pdf_dict_get(ctx, kid, PDF_NAME(W)), false, f, budget);
            pdf_obj* dw = pdf_dict_get(ctx, kid, PDF_NAME(DW));
            // Without /DW every CID defaults to 1000.
            f.default_width = dw ? number(ctx, dw) : 1000;
        }
        return;
    }
    if (pdf_name_eq(ctx, subtype, PDF_NAME(Type3))) {
        read_simple_widths(ctx, dict, f);
        pdf_obj* desc = pdf_dict_get(ctx, dict, PDF_NAME(FontDescriptor));
        pdf_obj* bbox = nullptr;
        if (desc) {
            read_descriptor(ctx, desc, f);
            bbox = pdf_dict_get(ctx, desc, PDF_NAME(FontBBox));
        } else {
            bbox = pdf_dict_get(ctx, dict, PDF_NAME(FontBBox));
        }
        // Type 3 descent is the font box's lower y in glyph space. It overrides any descriptor
        // Descent read above.
        f.descent = number(ctx, pdf_array_get(ctx, bbox, 1));
        pdf_obj* m = pdf_dict_get(ctx, dict, PDF_NAME(FontMatrix));
        // apply_matrix_norm(matrix, (1, 1))
        f.hscale = number(ctx, pdf_array_get(ctx, m, 0)) * 1 + number(ctx, pdf_array_get(ctx, m, 2)) * 1;
        f.vscale = number(ctx, pdf_array_get(ctx, m, 1)) * 1 + number(ctx, pdf_array_get(ctx, m, 3)) * 1;
        read_names(ctx, dict, false, f);
        return;
    }
    const char* base = pdf_to_name(ctx, pdf_dict_get(ctx, dict, PDF_NAME(BaseFont)));
    // Base 14 fonts never read names from the program, even with no encoding.
    read_names(ctx, dict, is_base14_name(base), f);
    if (is_base14_name(base)) {
        // For base 14 fonts, /Widths and the descriptor are not read: widths come from the font
        // program glyph by glyph, and descent from base14_descent.
        f.builtin_widths = true;
        f.descent = base14_descent(base);
        return;
    }
    read_descriptor(ctx, pdf_dict_get(ctx, dict, PDF_NAME(FontDescriptor)), f);
    read_simple_widths(ctx, dict, f);
}

// Returns the width in thousandths of the font's units times hscale. It is NaN only until it falls
// back to default_width.
double char_width(fz_context* ctx, FontInfo& f, uint32_t cid, int gid) {
    double w = kNaN;
    if (f.builtin_widths) {
        // Program widths are read on first use per glyph id, rounded to whole units and cached in
        // program_widths. Ids past 65535, or a font with no program, fall back to default_width.
        if (gid >= 0 && gid < 0x10000 && f.desc && f.desc->font) {
            if (size_t(gid) >= f.program_widths.size()) f.program_widths.resize(size_t(gid) + 1, kNaN);
            double& slot = f.program_widths[size_t(gid)];
            if (std::isnan(slot)) slot = std::nearbyint(program_advance(ctx, f.desc->font, gid));
            w = slot;
        }
    } else if (f.multibyte) {
        // Multibyte fonts look the CID up in the sorted cid_metrics; a CID not listed takes
        // default_width.
        if (const FontInfo::CidMetrics* m = f.metrics(cid)) w = m->width;
    } else if (cid < f.widths.size()) {
        w = f.widths[cid];
    }
    if (std::isnan(w)) w = f.default_width;
    return w * f.hscale;
}

}  // namespace

// Exact matches only: "Helvetica-Narrow" or "Arial,Black" do not count.
bool is_base14_name(std::string_view n) {
    static const char* names[] = {"Courier", "Courier-Bold", "Courier-BoldOblique", "Courier-Oblique",
                                  "Helvetica", "Helvetica-Bold", "Helvetica-BoldOblique",
                                  "Helvetica-Oblique", "Symbol", "Times-Bold", "Times-BoldItalic",
                                  "Times-Italic", "Times-Roman", "ZapfDingbats", "Arial", "Arial,Italic",
                                  "Arial,Bold", "Arial,BoldItalic", "CourierNew", "CourierNew,Italic",
                                  "CourierNew,Bold", "CourierNew,BoldItalic", "TimesNewRoman",
                                  "TimesNewRoman,Italic", "TimesNewRoman,Bold", "TimesNewRoman,BoldItalic"};
    for (const char* s : names)
        if (n == s) return true;
    return false;
}

// Matches by prefix: "CourierNew,Bold" gets -194 through "Courier", and Symbol or ZapfDingbats get
// 0.
double base14_descent(std::string_view n) {
    auto starts = [&](std::string_view p) { return n.substr(0, p.size()) == p; };
    if (starts("Courier")) return -194;
    if (starts("Helvetica") || starts("Arial")) return -207;
    if (starts("Times")) return -217;
    return 0;
}

// ---------------------------------------------------------------------------------------------

const FontInfo::CidMetrics* FontInfo::metrics(uint32_t cid) const {
    // Relies on cid_metrics being sorted and free of duplicates, which settle ensures.
    auto it = std::lower_bound(cid_metrics.begin(), cid_metrics.end(), cid,
                               [](const CidMetrics& m, uint32_t c) { return m.cid < c; });
    return it != cid_metrics.end() && it->cid == cid ? &*it : nullptr;
}

FontInfo* FontCache::find(uint64_t key) const {
    auto it = fonts_.find(key);
    return it == fonts_.end() ? nullptr : it->second.get();
}

FontInfo* FontCache::add(uint64_t key, std::unique_ptr<FontInfo> f) {
    // Once the cache is full, add returns null, and font_for then reads the font into this
    // tracker's own fonts_ instead.
    if (fonts_.size() >= kMaxCachedFonts) return nullptr;
    FontInfo* kept = f.get();
    fonts_[key] = std::move(f);
    return kept;
}

// queue_ refers to the caller's vector when one is lent, so its capacity is reused across pages,
// or else to own_queue_. Either way it starts empty.
Tracker::Tracker(fz_context* ctx, pdf_document* doc, FontCache* cache, std::vector<Glyph>* queue)
    : ctx_(ctx), doc_(doc), metrics_budget_(kMaxCidMetrics), cache_(cache), queue_(queue ? *queue : own_queue_) {
    queue_.clear();
}

Tracker::~Tracker() {
    // The previous tracker is restored only if this one is still the thread's current tracker.
    if (t_tracker == this) t_tracker = prev_;
    // clear() would keep the capacity; swapping with an empty vector frees a lent queue that grew
    // past kKeptQueue.
    if (queue_.capacity() > kKeptQueue) std::vector<Glyph>().swap(queue_);
    for (auto& [dict, f] : fonts_) pdf_drop_font(ctx_, f->desc);
    for (auto& [desc, f] : loose_fonts_) pdf_drop_font(ctx_, f->desc);
    // A cached font is added to lent_ only when this tracker first gives it a desc. Dropping and
    // resetting that desc leaves the cache for the next tracker without a desc it would see as
    // current.
    for (FontInfo* f : lent_) {
        pdf_drop_font(ctx_, f->desc);
        f->desc = nullptr;
    }
}

// Finds the font by resource name in the current level's resources. Indirect, non-Type0 fonts go
// through the document cache, keyed by object and generation. A name with no dictionary becomes an
// empty font of 256 zero widths, one per desc. Any other font gets a record per dictionary in
// fonts_ for this tracker's life.
const FontInfo* Tracker::font_for(const char* name, pdf_font_desc* desc) {
    pdf_obj* fonts = pdf_dict_get(ctx_, levels_.back().resources, PDF_NAME(Font));
    pdf_obj* ref = pdf_dict_gets(ctx_, fonts, name);
    pdf_obj* dict = pdf_resolve_indirect(ctx_, ref);
    if (dict && cache_ && pdf_is_indirect(ctx_, ref) &&
        !pdf_name_eq(ctx_, pdf_dict_get(ctx_, dict, PDF_NAME(Subtype)), PDF_NAME(Type0))) {
        // Read once per document, by the font's object number: the same font on every page.
        const uint64_t key = (uint64_t(uint32_t(pdf_to_num(ctx_, ref))) << 16) | uint16_t(pdf_to_gen(ctx_, ref));
        FontInfo* f = cache_->find(key);
        if (!f) {
            auto made = std::make_unique<FontInfo>();
            made->desc = desc;
            read_font(ctx_, dict, *made, metrics_budget_);
            // The record is cached without a desc, so the code below keeps one and enters it in
            // lent_.
            made->desc = nullptr;
            f = cache_->add(key, std::move(made));
        }
        if (f) {
            // A different desc means MuPDF loaded the font again or this tracker has not used it
            // yet. The old desc is dropped; a null one marks the record as lent by this tracker.
            if (f->desc != desc) {
                if (f->desc) pdf_drop_font(ctx_, f->desc);
                else lent_.push_back(f);
                f->desc = pdf_keep_font(ctx_, desc);
            }
            return f;
        }
    }
    if (!dict) {
        auto& slot = loose_fonts_[desc];
        if (!slot) {
            auto f = std::make_unique<FontInfo>();
            f->widths.assign(256, 0.0);
            f->desc = pdf_keep_font(ctx_, desc);
            slot = std::move(f);
        }
        return slot.get();
    }
    auto& slot = fonts_[dict];
    if (!slot) {
        auto f = std::make_unique<FontInfo>();
        // The desc is kept only after read_font returns, so a throw leaves nothing to drop.
        f->desc = desc;
        read_font(ctx_, dict, *f, metrics_budget_);
        f->desc = pdf_keep_font(ctx_, desc);
        slot = std::move(f);
    } else if (slot->desc != desc) {
        // The same dictionary loaded again by MuPDF: its new font object is the one drawn now
        // (state saved with the old one keeps pointing at this record).
        pdf_drop_font(ctx_, slot->desc);
        slot->desc = pdf_keep_font(ctx_, desc);
        // Cached program widths belonged to the old font program.
        slot->program_widths.clear();
    }
    return slot.get();
}

// Compaction stops the vector growing while glyphs are taken from its front. With head_ at 5000 of
// 9000, the first 5000 are erased. The 4096 floor avoids shifting small queues.
void Tracker::push_glyph(const Glyph& g) {
    // Taken glyphs leave the front: drop them once they are most of the queue.
    if (head_ >= 4096 && head_ * 2 >= queue_.size()) {
        queue_.erase(queue_.begin(), queue_.begin() + std::ptrdiff_t(head_));
        head_ = 0;
    }
    queue_.push_back(g);
}

bool Tracker::take(const fz_font* font, int gid, Glyph& out) {
    // Only the next kWindow glyphs past head_ are searched. A match skips any earlier glyphs,
    // which are then never taken.
    size_t n = std::min(queue_.size() - head_, kWindow);
    for (size_t i = head_; i < head_ + n; ++i) {
        if (queue_[i].font == font && queue_[i].gid == gid) {
            out = queue_[i];
            head_ = i + 1;
            // Taking the last glyph empties the queue, so compaction is rarely needed.
            if (head_ == queue_.size()) {
                queue_.clear();
                head_ = 0;
            }
            return true;
        }
    }
    return false;
}

// pdfminer's render_string: the string's glyphs from the pen (x, y) of the line, in text space.
void Tracker::show(const unsigned char* s, size_t len, bool& needcharspace, double& x, double& y, const Mat& matrix) {
    TextState& ts = levels_.back().ts;
    auto* font = const_cast<FontInfo*>(ts.font);
    pdf_font_desc* fd = font->desc;
    double fontsize = ts.fontsize;
    // Tz is a percentage, and it also scales character and word spacing: Tz 50 halves them.
    double scaling = ts.scaling * 0.01;
    double charspace = ts.charspace * scaling;
    double wordspace = ts.wordspace * scaling;
    double rise = ts.rise;
    // Word spacing applies to simple fonts only.
    if (font->multibyte) wordspace = 0;
    const unsigned char* p = s;
    const unsigned char* end = s + len;
    while (p < end) {
        unsigned int cpt = 0;
        // Decodes one code, w bytes long, by the font's CMap. A code that cannot be decoded ends
        // the string.
        int w = pdf_decode_cmap(fd->encoding, const_cast<unsigned char*>(p), const_cast<unsigned char*>(end), &cpt);
        if (w <= 0) break;
        p += w;
        int cid = pdf_lookup_cmap(fd->encoding, cpt);
        if (cid < 0) continue;  // MuPDF draws nothing for it
        int gid = pdf_font_cid_to_gid(ctx_, fd, cid);
        // Character spacing comes before each glyph except the first of a show. Tc 2 on "AB" adds
        // 2 before B only, since begin_show clears needcharspace.
        if (font->vertical) {
            if (needcharspace) y += charspace;
        } else if (needcharspace) {
            x += charspace;
        }
        // translate_matrix(matrix, (x, y))
        Mat m{matrix.a, matrix.b, matrix.c, matrix.d, x * matrix.a + y * matrix.c + matrix.e,
              x * matrix.b + y * matrix.d + matrix.f};
        // LTChar
        double textwidth = char_width(ctx_, *font, uint32_t(cid), gid);
        // A width of 500 with hscale 0.001, size 12 and Tz 100 advances 6 units.
        double adv = textwidth * fontsize * scaling;
        Point ll, ur;
        if (font->vertical) {
            const FontInfo::CidMetrics* cm = font->metrics(uint32_t(cid));
            bool has_vx = cm && cm->has_disp;
            double vx = has_vx ? cm->vx : 0;
            double vy = has_vx ? cm->vy : font->default_vy;
            // Without a per-CID displacement, vx is half the font size. With the default vy 880
            // and size 10, vy becomes (1000 - 880) * 10 * 0.001 = 1.2.
            vx = has_vx ? vx * fontsize * 0.001 : fontsize * 0.5;
            vy = (1000 - vy) * fontsize * 0.001;
            ll = {-vx, vy + rise + adv};
            ur = {-vx + fontsize, vy + rise};
        } else {
            // Descent in text space: -207 with vscale 0.001 and size 12 gives -2.484 below the
            // baseline.
            double descent = font->descent * font->vscale * fontsize;
            ll = {0, descent + rise};
            ur = {adv, descent + rise + fontsize};
        }
        Point p0 = apply(m, ll.x, ll.y), p1 = apply(m, ur.x, ur.y);
        Glyph g;
        g.font = fd->font;
        g.gid = gid;
        // Upright when the combined matrix neither flips nor rotates: a*d*scaling positive and b*c
        // not positive.
        g.upright = 0 < m.a * m.d * scaling && m.b * m.c <= 0;
        // The corners are sorted so the box is min to max whatever the matrix's orientation.
        g.box = {std::min(p0.x, p1.x), std::min(p0.y, p1.y), std::max(p0.x, p1.x), std::max(p0.y, p1.y)};
        g.vertical = font->vertical;
        g.unmapped = false;
        if (!font->names.empty() && cid < 256) {
            uint8_t& known = font->names[size_t(cid)];
            // Names are looked up in the program once per code; the answer is stored back in
            // names.
            if (known == 0 && font->program_names) {
                char name[128];
                program_glyph_name(ctx_, fd->font, gid, name, sizeof name);
                known = glyph_name_has_unicode(name) ? 2 : 1;
            }
            g.unmapped = known == 1;
        }
        push_glyph(g);
        if (font->vertical) {
            y += adv;
            // Word spacing follows only code 32, after the glyph's own advance.
            if (cid == 32 && wordspace != 0) y += wordspace;
        } else {
            x += adv;
            if (cid == 32 && wordspace != 0) x += wordspace;
        }
        needcharspace = true;
    }
}

// Fails, and nothing is tracked, when the font is unknown or has no encoding. The pen starts at
// lx, ly, which end_show writes back, so the next show on the same line continues there; BT, Td,
// TD, Tm and T* reset it to 0.
bool Tracker::begin_show(Pen& pen) {
    TextState& ts = levels_.back().ts;
    if (!ts.font || !ts.font->desc || !ts.font->desc->encoding) return false;
    // Text matrix first, then the CTM.
    pen.matrix = mult(ts.matrix, levels_.back().ctm);
    // Scale for TJ numbers: -250 at size 10 and Tz 100 moves the pen 2.5 units forward.
    pen.dxscale = 0.001 * ts.fontsize * (ts.scaling * 0.01);
    pen.need = false;
    pen.x = ts.lx;
    pen.y = ts.ly;
    return true;
}

void Tracker::end_show(const Pen& pen) {
    levels_.back().ts.lx = pen.x;
    levels_.back().ts.ly = pen.y;
}

void Tracker::show_string(const unsigned char* s, size_t len) {
    Pen pen;
    if (!begin_show(pen)) return;
    show(s, len, pen.need, pen.x, pen.y, pen.matrix);
    end_show(pen);
}

void Tracker::show_item(pdf_obj* o, Pen& pen) {
    if (pdf_is_number(ctx_, o)) {
        double v = number(ctx_, o);
        // A positive number moves back (left, or down when vertical). The glyph after it then gets
        // character spacing.
        if (levels_.back().ts.font->vertical)
            pen.y -= v * pen.dxscale;
        else
            pen.x -= v * pen.dxscale;
        pen.need = true;
    } else if (pdf_is_string(ctx_, o)) {
        show(reinterpret_cast<const unsigned char*>(pdf_to_str_buf(ctx_, o)), pdf_to_str_len(ctx_, o), pen.need, pen.x,
             pen.y, pen.matrix);
    }
}

void Tracker::show_array(pdf_obj* array) {
    Pen pen;
    if (!begin_show(pen)) return;
    int n = pdf_array_len(ctx_, array);
    for (int i = 0; i < n; ++i) show_item(pdf_array_get(ctx_, array, i), pen);
    end_show(pen);
}

bool Tracker::in_pieces() const {
    // Pieces need live tracking and an encoding, because piece ends are found by decoding codes.
    if (broken_ || levels_.empty()) return false;
    const TextState& ts = levels_.back().ts;
    return ts.font && ts.font->desc && ts.font->desc->encoding;
}

// Length of the next piece, ending on a whole code. Codes are decoded until at least kPieceBytes
// are covered, so 2-byte codes give exactly 4096. Returns 0 when not splitting, and the whole
// length when the string is short or cannot be decoded.
size_t Tracker::piece(const unsigned char* s, size_t len) const {
    if (!in_pieces()) return 0;
    if (len <= kPieceBytes) return len;
    pdf_cmap* cmap = levels_.back().ts.font->desc->encoding;
    auto* p = const_cast<unsigned char*>(s);
    auto* end = p + len;
    size_t at = 0;
    while (at < kPieceBytes) {
        unsigned int cpt = 0;
        int w = pdf_decode_cmap(cmap, p + at, end, &cpt);
        if (w <= 0) return len;
        at += size_t(w);
    }
    return std::min(at, len);
}

// ---------------------------------------------------------------------------------------------
// The operator wrappers: each updates the copy (unless it was given up), then runs MuPDF's own.

struct Tracker::Hooks {
    template <class F>
    static void follow(F&& f) {
        // Runs a tracking step unless there is no tracker or it has given up. Any exception marks
        // the tracker broken and keeps the first error in error_. MuPDF's own operator runs after
        // the step either way.
        Tracker* t = t_tracker;
        if (!t || t->broken_) return;
        try {
            f(*t);
        } catch (...) {
            t->broken_ = true;
            if (!t->error_) t->error_ = std::current_exception();
        }
    }
    static TextState& ts(Tracker& t) { return t.levels_.back().ts; }

    static void q(fz_context* ctx, pdf_processor* p) {
        follow([](Tracker& t) {
            Level& l = t.levels_.back();
            l.stack.push_back({l.ctm, l.ts});
        });
        t_tracker->next_.op_q(ctx, p);
    }
    static void Q(fz_context* ctx, pdf_processor* p) {
        follow([](Tracker& t) {
            Level& l = t.levels_.back();
            // A Q without a matching q is ignored for tracking.
            if (l.stack.empty()) return;
            l.ctm = l.stack.back().ctm;
            l.ts = l.stack.back().ts;
            l.stack.pop_back();
        });
        t_tracker->next_.op_Q(ctx, p);
    }
    static void cm(fz_context* ctx, pdf_processor* p, float a, float b, float c, float d, float e, float f) {
        follow([&](Tracker& t) {
            Level& l = t.levels_.back();
            // cm 2 0 0 2 0 0 doubles whatever the CTM held, since the operand comes first.
            l.ctm = mult({exact(a), exact(b), exact(c), exact(d), exact(e), exact(f)}, l.ctm);
        });
        t_tracker->next_.op_cm(ctx, p, a, b, c, d, e, f);
    }
    static void BT(fz_context* ctx, pdf_processor* p) {
        follow([](Tracker& t) {
            ts(t).matrix = {};
            ts(t).lx = ts(t).ly = 0;
        });
        t_tracker->next_.op_BT(ctx, p);
    }
    // MuPDF has drawn the text object's glyphs once it ends: those still waiting (hidden
    // content, say) never will be.
    static void ET(fz_context* ctx, pdf_processor* p) {
        // MuPDF's ET runs first, so its glyphs reach the device before the glyphs left waiting are
        // discarded.
        t_tracker->next_.op_ET(ctx, p);
        follow([](Tracker& t) {
            t.queue_.clear();
            t.head_ = 0;
        });
    }
    static void Tc(fz_context* ctx, pdf_processor* p, float v) {
        follow([&](Tracker& t) { ts(t).charspace = exact(v); });
        t_tracker->next_.op_Tc(ctx, p, v);
    }
    static void Tw(fz_context* ctx, pdf_processor* p, float v) {
        follow([&](Tracker& t) { ts(t).wordspace = exact(v); });
        t_tracker->next_.op_Tw(ctx, p, v);
    }
    static void Tz(fz_context* ctx, pdf_processor* p, float v) {
        follow([&](Tracker& t) { ts(t).scaling = exact(v); });
        t_tracker->next_.op_Tz(ctx, p, v);
    }
    static void TL(fz_context* ctx, pdf_processor* p, float v) {
        // Leading is stored negated so that next_line can add it: TL 14 makes T* move by -14.
        follow([&](Tracker& t) { ts(t).leading = -exact(v); });
        t_tracker->next_.op_TL(ctx, p, v);
    }
    static void Ts(fz_context* ctx, pdf_processor* p, float v) {
        follow([&](Tracker& t) { ts(t).rise = exact(v); });
        t_tracker->next_.op_Ts(ctx, p, v);
    }
    static void Tf(fz_context* ctx, pdf_processor* p, const char* name, pdf_font_desc* font, float size) {
        follow([&](Tracker& t) {
            // A font MuPDF could not load leaves no font, and begin_show then tracks nothing.
            ts(t).font = font ? t.font_for(name, font) : nullptr;
            ts(t).fontsize = exact(size);
        });
        t_tracker->next_.op_Tf(ctx, p, name, font, size);
    }
    static void move(Tracker& t, double tx, double ty) {
        Mat& m = ts(t).matrix;
        // Translates by (tx, ty) within the current text matrix.
        m = {m.a, m.b, m.c, m.d, tx * m.a + ty * m.c + m.e, tx * m.b + ty * m.d + m.f};
        ts(t).lx = ts(t).ly = 0;
    }
    static void Td(fz_context* ctx, pdf_processor* p, float tx, float ty) {
        follow([&](Tracker& t) { move(t, exact(tx), exact(ty)); });
        t_tracker->next_.op_Td(ctx, p, tx, ty);
    }
    static void TD(fz_context* ctx, pdf_processor* p, float tx, float ty) {
        follow([&](Tracker& t) {
            move(t, exact(tx), exact(ty));
            // TD keeps ty as given: TD 0 -14 gives leading -14, the same as TL 14.
            ts(t).leading = exact(ty);
        });
        t_tracker->next_.op_TD(ctx, p, tx, ty);
    }
    static void Tm(fz_context* ctx, pdf_processor* p, float a, float b, float c, float d, float e, float f) {
        follow([&](Tracker& t) {
            ts(t).matrix = {exact(a), exact(b), exact(c), exact(d), exact(e), exact(f)};
            ts(t).lx = ts(t).ly = 0;
        });
        t_tracker->next_.op_Tm(ctx, p, a, b, c, d, e, f);
    }
    static void next_line(Tracker& t) {
        Mat& m = ts(t).matrix;
        double lead = ts(t).leading;
        // Translates by (0, leading) within the text matrix.
        m = {m.a, m.b, m.c, m.d, lead * m.c + m.e, lead * m.d + m.f};
        ts(t).lx = ts(t).ly = 0;
    }
    static void Tstar(fz_context* ctx, pdf_processor* p) {
        follow([](Tracker& t) { next_line(t); });
        t_tracker->next_.op_Tstar(ctx, p);
    }
    // Hands MuPDF's pending glyphs to the device: a save and restore of its graphics state.
    static void hand_over(fz_context* ctx, pdf_processor* p) {
        t_tracker->next_.op_q(ctx, p);
        t_tracker->next_.op_Q(ctx, p);
    }
    // Splitting is possible only when the processor has both q and Q to hand over with.
    static bool can_hand_over() { return t_tracker->next_.op_q && t_tracker->next_.op_Q; }

    // A string shown by Tj, ' or ": MuPDF's own operator `first` shows the first piece (it also
    // does what the operator does before showing), Tj the pieces after it.
    template <class First>
    static void show_pieces(fz_context* ctx, pdf_processor* p, char* s, size_t len, First&& first) {
        Tracker* t = t_tracker;
        Pen pen;
        bool following = false;
        // following is false when tracking has given up or the font cannot be tracked; MuPDF still
        // shows every piece.
        follow([&](Tracker& tr) { following = tr.begin_show(pen); });
        size_t at = 0;
        do {
            size_t n = t->piece(reinterpret_cast<unsigned char*>(s) + at, len - at);
            // A 0 from piece takes the rest in one go.
            if (n == 0) n = len - at;
            if (following)
                follow([&](Tracker& tr) { tr.show(reinterpret_cast<unsigned char*>(s) + at, n, pen.need, pen.x, pen.y, pen.matrix); });
            // The operator itself shows the first piece, so ' and " still move the line or set
            // spacing in MuPDF. Later pieces go through Tj.
            if (at == 0)
                first(s, n);
            else
                t->next_.op_Tj(ctx, p, s + at, n);
            at += n;
            // Between pieces MuPDF hands its glyphs over, so the queue never waits for the whole
            // string.
            if (at < len) hand_over(ctx, p);
        } while (at < len);
        if (following) follow([&](Tracker& tr) { tr.end_show(pen); });
    }
    static bool long_string(const char* s, size_t len) {
        if (len <= kPieceBytes || !can_hand_over()) return false;
        size_t n = t_tracker->piece(reinterpret_cast<const unsigned char*>(s), len);
        // Splits only when piece gives a proper prefix; otherwise the string is shown whole.
        return n > 0 && n < len;
    }

    // One run of a TJ array's elements: followed here, then shown by MuPDF's TJ.
    static void show_run(fz_context* ctx, pdf_processor* p, pdf_obj* run, Pen& pen, bool following, bool hand) {
        if (following)
            follow([&](Tracker& t) {
                int n = pdf_array_len(ctx, run);
                for (int k = 0; k < n; ++k) t.show_item(pdf_array_get(ctx, run, k), pen);
            });
        t_tracker->next_.op_TJ(ctx, p, run);
        if (hand) hand_over(ctx, p);
    }
    // A long TJ array: runs of its elements of about kPieceBytes of text, a long string on its own
    // in pieces. `run` holds the run being gathered (dropped by the caller). Throws MuPDF errors.
    static void show_runs(fz_context* ctx, pdf_processor* p, pdf_obj* array, pdf_obj*& run, Pen& pen, bool following) {
        // Short elements gather into runs of at least kPieceBytes of text. Five strings of 1000
        // bytes close a run at the fifth, since 5000 >= 4096.
        Tracker* t = t_tracker;
        int n = pdf_array_len(ctx, array);
        size_t bytes = 0;
        for (int i = 0; i < n; ++i) {
            pdf_obj* o = pdf_array_get(ctx, array, i);
            size_t len = pdf_is_string(ctx, o) ? pdf_to_str_len(ctx, o) : 0;
            if (len > kPieceBytes) {
                // A long string first flushes the run gathered so far, keeping elements in order.
                if (run) show_run(ctx, p, run, pen, following, true);
                pdf_drop_obj(ctx, run);
                run = nullptr;
                bytes = 0;
                const char* s = pdf_to_str_buf(ctx, o);
                for (size_t at = 0; at < len;) {
                    size_t k = t->piece(reinterpret_cast<const unsigned char*>(s) + at, len - at);
                    if (k == 0) k = len - at;
                    run = pdf_new_array(ctx, t->doc_, 1);
                    pdf_array_push_drop(ctx, run, pdf_new_string(ctx, s + at, k));
                    at += k;
                    // A hand-over follows every piece except the very last of the array.
                    show_run(ctx, p, run, pen, following, at < len || i + 1 < n);
                    pdf_drop_obj(ctx, run);
                    run = nullptr;
                }
                continue;
            }
            if (!run) run = pdf_new_array(ctx, t->doc_, 8);
            // The run holds its own reference to o, so dropping the run leaves the array intact.
            pdf_array_push(ctx, run, o);
            bytes += len;
            if (bytes >= kPieceBytes) {
                show_run(ctx, p, run, pen, following, i + 1 < n);
                pdf_drop_obj(ctx, run);
                run = nullptr;
                bytes = 0;
            }
        }
        if (run) show_run(ctx, p, run, pen, following, false);
    }
    static size_t text_bytes(fz_context* ctx, pdf_obj* array) {
        size_t bytes = 0;
        int n = pdf_array_len(ctx, array);
        for (int i = 0; i < n; ++i) {
            pdf_obj* o = pdf_array_get(ctx, array, i);
            if (pdf_is_string(ctx, o)) bytes += pdf_to_str_len(ctx, o);
        }
        return bytes;
    }

    static void TJ(fz_context* ctx, pdf_processor* p, pdf_obj* array) {
        // Splits only when the array's text is longer than kPieceBytes in total and it can be
        // split.
        if (can_hand_over() && t_tracker->in_pieces() && text_bytes(ctx, array) > kPieceBytes) {
            Pen pen;
            bool following = false;
            follow([&](Tracker& t) { following = t.begin_show(pen); });
            pdf_obj* run = nullptr;
            // fz_var and fz_always free the run in progress even when MuPDF throws. end_show is
            // then skipped, because the error propagates.
            fz_var(run);
            fz_try(ctx) { show_runs(ctx, p, array, run, pen, following); }
            fz_always(ctx) { pdf_drop_obj(ctx, run); }
            fz_catch(ctx) { fz_rethrow(ctx); }
            if (following) follow([&](Tracker& t) { t.end_show(pen); });
            return;
        }
        follow([&](Tracker& t) { t.show_array(array); });
        t_tracker->next_.op_TJ(ctx, p, array);
    }
    static void Tj(fz_context* ctx, pdf_processor* p, char* s, size_t len) {
        if (long_string(s, len)) {
            show_pieces(ctx, p, s, len, [&](char* s0, size_t n) { t_tracker->next_.op_Tj(ctx, p, s0, n); });
            return;
        }
        follow([&](Tracker& t) { t.show_string(reinterpret_cast<unsigned char*>(s), len); });
        t_tracker->next_.op_Tj(ctx, p, s, len);
    }
    static void squote(fz_context* ctx, pdf_processor* p, char* s, size_t len) {
        if (long_string(s, len)) {
            // The line move is tracked once here; MuPDF's ' does its own with the first piece.
            follow([](Tracker& t) { next_line(t); });
            show_pieces(ctx, p, s, len, [&](char* s0, size_t n) { t_tracker->next_.op_squote(ctx, p, s0, n); });
            return;
        }
        follow([&](Tracker& t) {
            next_line(t);
            t.show_string(reinterpret_cast<unsigned char*>(s), len);
        });
        t_tracker->next_.op_squote(ctx, p, s, len);
    }
    static void dquote(fz_context* ctx, pdf_processor* p, float aw, float ac, char* s, size_t len) {
        if (long_string(s, len)) {
            follow([&](Tracker& t) {
                // The spacing is set before the first piece is tracked, as " sets it before
                // showing.
                ts(t).wordspace = exact(aw);
                ts(t).charspace = exact(ac);
            });
            show_pieces(ctx, p, s, len,
                        [&](char* s0, size_t n) { t_tracker->next_.op_dquote(ctx, p, aw, ac, s0, n); });
            return;
        }
        follow([&](Tracker& t) {
            ts(t).wordspace = exact(aw);
            ts(t).charspace = exact(ac);
            t.show_string(reinterpret_cast<unsigned char*>(s), len);
        });
        t_tracker->next_.op_dquote(ctx, p, aw, ac, s, len);
    }
    static void Do_form(fz_context* ctx, pdf_processor* p, const char* name, pdf_obj* form, pdf_obj* page_res) {
        bool pushed = false;
        follow([&](Tracker& t) {
            // Too deep a nesting gives up tracking for the rest of the page.
            if (t.levels_.size() >= size_t(kMaxLevels)) {
                t.broken_ = true;
                return;
            }
            Mat fm;
            pdf_obj* m = pdf_dict_get(ctx, form, PDF_NAME(Matrix));
            if (pdf_is_array(ctx, m) && pdf_array_len(ctx, m) >= 6)
                fm = {number(ctx, pdf_array_get(ctx, m, 0)), number(ctx, pdf_array_get(ctx, m, 1)),
                      number(ctx, pdf_array_get(ctx, m, 2)), number(ctx, pdf_array_get(ctx, m, 3)),
                      number(ctx, pdf_array_get(ctx, m, 4)), number(ctx, pdf_array_get(ctx, m, 5))};
            pdf_obj* res = pdf_dict_get(ctx, form, PDF_NAME(Resources));
            if (!res) res = t.levels_.back().resources;
            // The form's matrix comes first, then the current CTM. A form without a valid /Matrix
            // keeps fm as default-constructed.
            Mat ctm = mult(fm, t.levels_.back().ctm);
            t.levels_.push_back({ctm, {}, {}, res});
            pushed = true;
        });
        fz_try(ctx) { t_tracker->next_.op_Do_form(ctx, p, name, form, page_res); }
        fz_always(ctx) {
            // Pops even when MuPDF throws, and never the page's own level.
            if (pushed && t_tracker && t_tracker->levels_.size() > 1) t_tracker->levels_.pop_back();
        }
        fz_catch(ctx) { fz_rethrow(ctx); }
    }
};

void Tracker::install(pdf_processor* proc, pdf_obj* page_resources, const float mediabox[4], int rotate) noexcept {
    double x0 = exact(mediabox[0]), y0 = exact(mediabox[1]), x1 = exact(mediabox[2]), y1 = exact(mediabox[3]);
    Mat ctm;
    // Normalised into 0..359: -90 becomes 270. Any angle other than 90, 180 or 270 is treated as
    // 0.
    rotate = ((rotate % 360) + 360) % 360;
    if (rotate == 90)
        ctm = {0, -1, 1, 0, -y0, x1};
    else if (rotate == 180)
        ctm = {-1, 0, 0, -1, x1, y1};
    else if (rotate == 270)
        ctm = {0, 1, -1, 0, y1, -x0};
    else
        ctm = {1, 0, 0, 1, -x0, -y0};
    try {
        levels_.push_back({ctm, {}, {}, page_resources});
    } catch (...) {
        // If the page level cannot be pushed, nothing is hooked and t_tracker stays as it was.
        return;
    }
    proc_ = proc;
    // next_ keeps the processor's original operators; each hook calls through it after tracking.
    next_ = *proc;
    prev_ = t_tracker;
    t_tracker = this;
    // Only operators the processor has are replaced, so a null slot stays null and can_hand_over
    // sees the original.
    auto hook = [](auto& slot, auto fn) {
        if (slot) slot = fn;
    };
    hook(proc->op_q, Hooks::q);
    hook(proc->op_Q, Hooks::Q);
    hook(proc->op_cm, Hooks::cm);
    hook(proc->op_BT, Hooks::BT);
    hook(proc->op_ET, Hooks::ET);
    hook(proc->op_Tc, Hooks::Tc);
    hook(proc->op_Tw, Hooks::Tw);
    hook(proc->op_Tz, Hooks::Tz);
    hook(proc->op_TL, Hooks::TL);
    hook(proc->op_Ts, Hooks::Ts);
    hook(proc->op_Tf, Hooks::Tf);
    hook(proc->op_Td, Hooks::Td);
    hook(proc->op_TD, Hooks::TD);
    hook(proc->op_Tm, Hooks::Tm);
    hook(proc->op_Tstar, Hooks::Tstar);
    hook(proc->op_TJ, Hooks::TJ);
    hook(proc->op_Tj, Hooks::Tj);
    hook(proc->op_squote, Hooks::squote);
    hook(proc->op_dquote, Hooks::dquote);
    hook(proc->op_Do_form, Hooks::Do_form);
}

}  // namespace orvant::pdf::miner
