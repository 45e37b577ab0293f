/*
 * Loads one PDF page through MuPDF, runs its content through a structured-text device in an
 * unrotated, top-left frame, and converts the resulting blocks, lines and characters into a nested
 * Value dictionary together with the page's links. read_text_page is the only function outside the
 * anonymous namespace, and each helper builds one level of the result. make_spans cuts a line into
 * style runs, using the corrected boxes from char_bbox and char_quad. make_image_block copies
 * image bytes, and make_links classifies link targets. MuPDF objects are acquired inside fz_try
 * and released afterwards by RAII holders, so a C++ exception while the Value is built still drops
 * them.
 */
#include "platform/pdf/text_page.h"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/host_rules.h"
#include "platform/pdf/page_content.h"
#include "platform/pdf/page_tree.h"

namespace orvant::pdf {

namespace {

// MuPDF's single-precision coordinates are widened to double inside the tuples.
Value point_value(fz_point p) { return Value::tuple({double(p.x), double(p.y)}); }
Value rect_value(fz_rect r) { return Value::tuple({double(r.x0), double(r.y0), double(r.x1), double(r.y1)}); }

// The font name without a subset tag ("ABCDEF+Name" -> "Name").
const char* display_font_name(fz_context* ctx, fz_font* font) {
    const char* name = fz_font_name(ctx, font);
    const char* plus = std::strchr(name, '+');
    // Only a tag of exactly six characters before '+' is stripped, so "AB+Name" or a name with no
    // '+' comes back whole; the result points into MuPDF's own name string.
    if (plus == nullptr || plus - name != 6) return name;
    return plus + 1;
}

// Bit layout: 1 superscript (tested only on horizontal left-to-right lines), 2 italic, 4 serif, 8
// monospaced, 16 bold, so a bold serif character gives 20. A character counts as superscript when
// its origin lies more than a tenth of its size above the line's first origin, y growing downward.
int font_flags(fz_context* ctx, fz_font* font, const fz_stext_line* line, const fz_stext_char* ch) {
    int flags = 0;
    if (line->wmode == 0 && line->dir.x == 1 && line->dir.y == 0)
        flags = ch->origin.y < line->first_char->origin.y - ch->size * 0.1f;  // superscript
    flags += fz_font_is_italic(ctx, font) * 2;
    flags += fz_font_is_serif(ctx, font) * 4;
    flags += fz_font_is_monospaced(ctx, font) * 8;
    flags += fz_font_is_bold(ctx, font) * 16;
    return flags;
}

float glyph_advance(fz_context* ctx, fz_font* font, int c, int wmode) {
    float w = 0;
    // fz_var keeps w valid after MuPDF's longjmp, so a throw from either call yields 0, as does a
    // font with no glyph for c.
    fz_var(w);
    fz_try(ctx) {
        int glyph = fz_encode_character(ctx, font, c);
        if (glyph) w = fz_advance_glyph(ctx, font, glyph, wmode);
    }
    fz_catch(ctx) { w = 0; }
    return w;
}

// The font program's ascender and descender (0.8 and -0.2 when MuPDF cannot read them).
void font_metrics(fz_context* ctx, fz_font* font, float* asc, float* desc) {
    // The defaults are set before fz_try so that they stand when the font reports nothing
    // readable.
    float a = 0.8f, d = -0.2f;
    fz_var(a);
    fz_var(d);
    fz_try(ctx) {
        a = fz_font_ascender(ctx, font);
        d = fz_font_descender(ctx, font);
    }
    fz_catch(ctx) {
        a = 0.8f;
        d = -0.2f;
    }
    *asc = a;
    *desc = d;
}

// A character's quad with its height taken from the font's ascender and descender where the
// font program's own values span less than one em (the correction PyMuPDF applies).
fz_quad char_quad(fz_context* ctx, const fz_stext_line* line, const fz_stext_char* ch) {
    // Vertical lines keep MuPDF's quad unchanged.
    if (line->wmode) return ch->quad;
    fz_font* font = ch->font;
    float asc, dsc;
    font_metrics(ctx, font, &asc, &dsc);
    float fsize = ch->size;
    float asc_dsc = asc - dsc + FLT_EPSILON;
    // Fonts whose span already reaches one em keep their quad; for example ascender 0.8 and
    // descender -0.2 give 1 + FLT_EPSILON, so the quad is returned as is.
    if (asc_dsc >= 1) return ch->quad;
    if (asc < 1e-3f) {
        dsc = -0.1f;
        asc = 0.9f;
        asc_dsc = 1.0f;
    }
    // Normalises the span to exactly one em: ascender 0.6 and descender -0.15 (0.75) become 0.8
    // and -0.2, which at size 10 become 8 and -2 below.
    if (asc_dsc < 1) {
        dsc = dsc / asc_dsc;
        asc = asc / asc_dsc;
    }
    asc_dsc = asc - dsc;
    asc = asc * fsize / asc_dsc;
    dsc = dsc * fsize / asc_dsc;

    // dir is the line's unit direction (cos, sin); trm1 turns the quad so its baseline runs along
    // x from the character's origin, and trm2 turns it back.
    float c = line->dir.x, s = line->dir.y;
    fz_matrix trm1 = fz_make_matrix(c, -s, s, c, 0, 0);  // de-rotate
    fz_matrix trm2 = fz_make_matrix(c, s, -s, c, 0, 0);  // rotate
    // For right-to-left lines the matrices become a mirror in x only, so y keeps its sign instead
    // of being turned by 180 degrees.
    if (c == -1) {
        trm1.d = 1;
        trm2.d = 1;
    }
    fz_matrix xlate1 = fz_make_matrix(1, 0, 0, 1, -ch->origin.x, -ch->origin.y);
    fz_matrix xlate2 = fz_make_matrix(1, 0, 0, 1, ch->origin.x, ch->origin.y);
    fz_quad quad = fz_transform_quad(ch->quad, xlate1);
    quad = fz_transform_quad(quad, trm1);
    // In this downward-y frame, a top edge with positive y takes the ascender on that side;
    // otherwise the top sits at -asc above the baseline and the bottom at -dsc.
    if (c == 1 && quad.ul.y > 0) {
        quad.ul.y = asc;
        quad.ur.y = asc;
        quad.ll.y = dsc;
        quad.lr.y = dsc;
    } else {
        quad.ul.y = -asc;
        quad.ur.y = -asc;
        quad.ll.y = -dsc;
        quad.lr.y = -dsc;
    }
    // The left edge never starts before the character's origin.
    if (quad.ll.x < 0) {
        quad.ll.x = 0;
        quad.ul.x = 0;
    }
    float cwidth = quad.lr.x - quad.ll.x;
    // A zero-width quad is widened by the glyph's advance times the size, so an advance of 0.25 at
    // size 12 gives 3 units; a glyph without an advance stays zero width.
    if (cwidth < FLT_EPSILON) {
        float adv = glyph_advance(ctx, font, ch->c, line->wmode);
        if (adv != 0) {
            quad.lr.x = quad.ll.x + adv * fsize;
            quad.ur.x = quad.lr.x;
        }
    }
    quad = fz_transform_quad(quad, trm2);
    return fz_transform_quad(quad, xlate2);
}

fz_rect char_bbox(fz_context* ctx, const fz_stext_line* line, const fz_stext_char* ch) {
    fz_rect r = fz_rect_from_quad(char_quad(ctx, line, ch));
    if (!line->wmode) return r;
    // In vertical text the box is made at least one font size tall, grown upward from its bottom
    // edge.
    if (r.y1 < r.y0 + ch->size) r.y0 = r.y1 - ch->size;
    return r;
}

// The style of the span last opened; the -1 sentinels and the empty font mark that no span has
// been started yet.
struct SpanStyle {
    float size = -1;
    int flags = -1;
    std::string font;
    int color = -1;
};

// The spans of one line; returns the union of their boxes.
fz_rect make_spans(fz_context* ctx, const fz_stext_line* line, fz_rect page_rect, List& spans) {
    fz_rect line_rect = fz_empty_rect;
    fz_rect span_rect = fz_empty_rect;
    fz_point span_origin = {0, 0};
    SpanStyle old;
    Dict span;
    std::string text;
    bool open = false;
    // Writes the accumulated text, origin and box into the current span, grows the line box, and
    // leaves span and text empty for the next run.
    auto flush = [&]() {
        span.set("text", Value(std::move(text)));
        text.clear();
        span.set("origin", point_value(span_origin));
        span.set("bbox", rect_value(span_rect));
        line_rect = fz_union_rect(line_rect, span_rect);
        spans.items.emplace_back(std::move(span));
        span = Dict();
    };
    for (const fz_stext_char* ch = line->first_char; ch; ch = ch->next) {
        fz_rect r = char_bbox(ctx, line, ch);
        if (!fz_contains_rect(page_rect, r) && !fz_is_infinite_rect(page_rect)) continue;  // wholly on the page
        int flags = font_flags(ctx, ch->font, line, ch);
        const char* font = display_font_name(ctx, ch->font);
        // Any change of size, flags (superscript included), colour or displayed font name closes
        // the open span and starts a new one.
        if (ch->size != old.size || flags != old.flags || ch->color != old.color || old.font != font) {
            if (open) flush();
            float asc, desc;
            font_metrics(ctx, ch->font, &asc, &desc);
            // The span's stored ascender and descender get the same fallback as char_quad.
            if (asc < 1e-3f) {
                asc = 0.9f;
                desc = -0.1f;
            }
            span.set("size", Value(double(ch->size)));
            span.set("flags", Value(flags));
            // PyMuPDF's reading of the name's bytes (a font name is no text of known encoding).
            span.set("font", Value(host::latin1_to_utf8(font)));
            span.set("color", Value(ch->color));
            span.set("ascender", Value(double(asc)));
            span.set("descender", Value(double(desc)));
            old.size = ch->size;
            old.flags = flags;
            old.font = font;
            old.color = ch->color;
            // The span's box and origin start at its first character, and each further character
            // only unions into the box.
            span_rect = r;
            span_origin = ch->origin;
            open = true;
        }
        span_rect = fz_union_rect(span_rect, r);
        host::append_utf8(text, char32_t(ch->c));
    }
    // A line whose characters were all skipped adds no span and returns an empty rectangle.
    if (open) flush();
    return line_rect;
}

const char* image_extension(int type) {
    switch (type) {
        case FZ_IMAGE_BMP: return "bmp";
        case FZ_IMAGE_GIF: return "gif";
        case FZ_IMAGE_JPEG: return "jpeg";
        case FZ_IMAGE_JPX: return "jpx";
        case FZ_IMAGE_JXR: return "jxr";
        case FZ_IMAGE_PNG: return "png";
        case FZ_IMAGE_PNM: return "pnm";
        case FZ_IMAGE_TIFF: return "tiff";
        // Any type not listed here is labelled "png".
        default: return "png";
    }
}

void make_image_block(fz_context* ctx, const fz_stext_block* block, Dict& out) {
    fz_image* image = block->u.i.image;
    fz_compressed_buffer* cbuf = fz_compressed_image_buffer(ctx, image);
    int type = cbuf ? cbuf->params.type : FZ_IMAGE_UNKNOWN;
    // Types that come before FZ_IMAGE_BMP in MuPDF's enumeration, and JBIG2, are treated as
    // unknown, so their bytes are re-encoded as PNG rather than copied.
    if (type < FZ_IMAGE_BMP || type == FZ_IMAGE_JBIG2) type = FZ_IMAGE_UNKNOWN;
    fz_buffer* png = nullptr;
    const unsigned char* data = nullptr;
    size_t len = 0;
    int failed = 0;
    if (type != FZ_IMAGE_UNKNOWN) {
        // data points into the image's own compressed buffer without a copy; png stays null on
        // this path.
        len = fz_buffer_storage(ctx, cbuf->buffer, const_cast<unsigned char**>(&data));
    } else {
        fz_var(png);
        fz_try(ctx) {
            png = fz_new_buffer_from_image_as_png(ctx, image, fz_default_color_params);
            len = fz_buffer_storage(ctx, png, const_cast<unsigned char**>(&data));
        }
        // On failure the "image" value is an empty string, while width, height and ext are still
        // set.
        fz_catch(ctx) { failed = 1; }
    }
    // The buffer goes however the copy ends (it can fail for want of memory).
    struct DropBuffer {
        fz_context* ctx;
        fz_buffer* buf;
        ~DropBuffer() { fz_drop_buffer(ctx, buf); }
    } drop{ctx, png};
    out.set("width", Value(image->w));
    out.set("height", Value(image->h));
    out.set("ext", Value(image_extension(type)));
    // data points into png or the image's buffer, and both stay alive until drop runs when the
    // function returns, after this copy.
    out.set("image", Value(failed ? std::string() : std::string(reinterpret_cast<const char*>(data), len)));
}

Value make_links(fz_context* ctx, fz_link* links) {
    List out;
    for (fz_link* l = links; l; l = l->next) {
        Dict d;
        const char* uri = l->uri ? l->uri : "";
        bool external = uri[0] && fz_is_external_link(ctx, uri);
        bool file = std::strncmp(uri, "file://", 7) == 0;
        d.set("from", rect_value(l->rect));
        if (external && !file) {
            d.set("kind", Value(2));  // an address outside the document
            d.set("uri", Value(host::replace_invalid_utf8(uri)));
        } else if (uri[0] == '#') {
            d.set("kind", Value(1));  // a place in this document
        } else {
            d.set("kind", Value(file ? 3 : 0));
        }
        out.items.emplace_back(std::move(d));
    }
    return Value(std::move(out));
}

}  // namespace

Value read_text_page(const Document& doc, int number, const TextPageOptions& options) {
    auto native = doc.native();
    fz_context* ctx = static_cast<fz_context*>(native.ctx);
    pdf_document* pdoc = static_cast<pdf_document*>(native.doc);

    // number is 0-based but reported 1-based, so number 5 in a 3-page document reads "Cannot read
    // page 6: ... leads to 3 pages".
    if (number < 0 || number >= doc.page_count())
        throw PageError("Cannot read page " + std::to_string(number + 1) + ": the file's page tree leads to " +
                        std::to_string(doc.page_count()) + " pages");

    const PageTree& tree = doc.page_tree();
    // A page inherits its attributes through its /Parent chain, as PyMuPDF reads them.
    const InheritedAttributes& inherited = parent_attributes(ctx, tree, number);
    pdf_obj* view = nullptr;
    pdf_page* page = nullptr;
    fz_stext_page* text = nullptr;
    fz_device* dev = nullptr;
    fz_link* links = nullptr;
    fz_rect bound = fz_empty_rect;
    fz_rect unrotated = fz_empty_rect;
    fz_rect media = fz_empty_rect;  // the MediaBox in the text's coordinates
    int rotate = 0;
    int default_size = 0;
    int failed = 0;
    char message[256] = {0};

    // Every MuPDF object starts null and is marked with fz_var, so the always and catch blocks and
    // the holder below see its last value after a longjmp.
    fz_var(view);
    fz_var(page);
    fz_var(text);
    fz_var(dev);
    fz_var(links);
    fz_var(media);
    fz_var(rotate);
    fz_var(default_size);
    fz_try(ctx) {
        // The page from the page list the walk made (page_tree.h), not looked up from the root of
        // the page tree by its number: a lookup walks the kids before it, so a flat tree of n
        // pages would cost n^2.
        view = page_view(ctx, tree, number, &inherited);
        page = load_page_view(ctx, pdoc, view);
        if (page_content_missing(ctx, pdf_page_contents(ctx, page)))
            fz_throw(ctx, FZ_ERROR_GENERIC, "the page's content stream is missing");
        // bound is the displayed, rotated page, and gives the reported width and height.
        bound = fz_bound_page(ctx, &page->super);
        // Read the text as if the page were not rotated: page space of /Rotate 0.
        fz_rect box;
        fz_matrix ctm;
        pdf_page_transform(ctx, page, &box, &ctm);
        // The square root of the determinant's magnitude is ctm's scale without its rotation:
        // /Rotate 90 at scale 1, (0,1,-1,0), gives 1; a zero determinant falls back to 1.
        float unit = std::sqrt(std::fabs(ctm.a * ctm.d - ctm.b * ctm.c));
        if (unit <= 0) unit = 1;
        // Scales and flips y, then shifts the box's corner to the origin: a box of 0,0,612,792
        // maps to 0,-792,612,0 and then back to 0,0,612,792.
        fz_matrix ctm0 = fz_scale(unit, -unit);
        fz_rect real = fz_transform_rect(box, ctm0);
        ctm0 = fz_concat(ctm0, fz_translate(-real.x0, -real.y0));
        unrotated = fz_transform_rect(box, ctm0);
        // Undoes MuPDF's page transform, rotation included, then applies ctm0, so the text lands
        // in the unrotated frame.
        fz_matrix to_unrotated = fz_concat(fz_invert_matrix(ctm), ctm0);
        fz_rect written = pdf_to_rect(ctx, pdf_dict_get(ctx, page->obj, PDF_NAME(MediaBox)));
        if (fz_is_empty_rect(written)) {
            // No usable /MediaBox: MuPDF reads the page at the default size, and so is it told.
            written = fz_make_rect(0, 0, float(kDefaultPageWidth), float(kDefaultPageHeight));
            default_size = 1;
        }
        media = fz_transform_rect(written, ctm0);
        // A missing /Rotate reads as 0.
        rotate = pdf_to_int(ctx, pdf_dict_get(ctx, page->obj, PDF_NAME(Rotate)));

        fz_stext_options opts;
        std::memset(&opts, 0, sizeof opts);
        opts.flags = FZ_STEXT_PRESERVE_LIGATURES | FZ_STEXT_PRESERVE_WHITESPACE | FZ_STEXT_MEDIABOX_CLIP;
        if (options.images) opts.flags |= FZ_STEXT_PRESERVE_IMAGES;
        text = fz_new_stext_page(ctx, unrotated);
        dev = fz_new_stext_device(ctx, text, &opts);
        fz_run_page(ctx, &page->super, dev, to_unrotated, nullptr);
        fz_close_device(ctx, dev);
        links = fz_load_links(ctx, &page->super);
    }
    // The device and the view are dropped on both paths; the page, the text and the links are left
    // for Held.
    fz_always(ctx) {
        if (dev) fz_drop_device(ctx, dev);
        dev = nullptr;
        pdf_drop_obj(ctx, view);
        view = nullptr;
    }
    fz_catch(ctx) {
        failed = 1;
        std::snprintf(message, sizeof message, "%s", fz_caught_message(ctx));
    }
    // From here on plain C++, which can throw (for want of memory): the page, its text and its
    // links go however this function ends.
    struct Held {
        fz_context* ctx;
        pdf_page* page;
        fz_stext_page* text;
        fz_link* links;
        ~Held() {
            fz_drop_link(ctx, links);
            fz_drop_stext_page(ctx, text);
            if (page) fz_drop_page(ctx, &page->super);
        }
    } held{ctx, page, text, links};
    if (failed) throw PageError("Cannot read page " + std::to_string(number + 1) + ": " + message);
    // The default-size warning is given only for a page that was read successfully.
    if (default_size) doc.warn_default_size(number);

    Dict out;
    out.set("width", Value(double(bound.x1 - bound.x0)));
    out.set("height", Value(double(bound.y1 - bound.y0)));
    // Where the text's frame lies on the page as pdfminer measures it: the MediaBox as written, in
    // the text's coordinates, and the page's /Rotate (pdfminer turns only by quarter turns).
    out.set("media_box", rect_value(media));
    // Normalises /Rotate to 0..359: -90 becomes 270 and 450 becomes 90; a value that is not a
    // multiple of 90, such as 45, is reported as 0.
    rotate %= 360;
    if (rotate < 0) rotate += 360;
    out.set("rotation", Value(rotate % 90 ? 0 : rotate));
    List blocks;
    // page_rect is the unrotated rectangle the text page was created with.
    fz_rect page_rect = text->mediabox;
    // Counts every block, skipped ones included, so numbers follow MuPDF's block order and can
    // have gaps.
    int block_n = -1;
    for (fz_stext_block* block = text->first_block; block; block = block->next) {
        ++block_n;
        // Image blocks must lie wholly on the page, while any block that does not meet the page at
        // all is skipped; an infinite page rectangle skips nothing.
        if (block->type == FZ_STEXT_BLOCK_IMAGE && !fz_contains_rect(page_rect, block->bbox) &&
            !fz_is_infinite_rect(page_rect))
            continue;
        if (!fz_is_infinite_rect(page_rect) && fz_is_empty_rect(fz_intersect_rect(page_rect, block->bbox)))
            continue;
        Dict b;
        b.set("number", Value(block_n));
        b.set("type", Value(block->type));
        if (block->type == FZ_STEXT_BLOCK_IMAGE) {
            b.set("bbox", rect_value(block->bbox));
            make_image_block(ctx, block, b);
        } else {
            List lines;
            // The block box is the union of the kept spans, not MuPDF's own block box, and a line
            // with no kept spans is still listed, with an empty box.
            fz_rect block_rect = fz_empty_rect;
            for (fz_stext_line* line = block->u.t.first_line; line; line = line->next) {
                if (fz_is_empty_rect(fz_intersect_rect(page_rect, line->bbox)) && !fz_is_infinite_rect(page_rect))
                    continue;
                List spans;
                fz_rect line_rect = make_spans(ctx, line, page_rect, spans);
                block_rect = fz_union_rect(block_rect, line_rect);
                Dict l;
                l.set("spans", Value(std::move(spans)));
                l.set("wmode", Value(line->wmode));
                l.set("dir", point_value(line->dir));
                l.set("bbox", rect_value(line_rect));
                lines.items.emplace_back(std::move(l));
            }
            b.set("bbox", rect_value(block_rect));
            b.set("lines", Value(std::move(lines)));
        }
        blocks.items.emplace_back(std::move(b));
    }
    out.set("blocks", Value(std::move(blocks)));
    out.set("links", make_links(ctx, links));
    return Value(std::move(out));
}

}  // namespace orvant::pdf
