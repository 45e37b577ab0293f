/*
 * Converts PyMuPDF-style page text dictionaries into element records. extract_elements_from_page
 * builds a PageContext and a link pool from the page's links. It sends each block with "lines" to
 * the block or per-span text extractor, and each block with "image" to the image extractor. The
 * text extractors remove every link they use from the shared pool, so a link record goes to at
 * most one span of the page. Records hold the three base fields first, then the extractor's keys.
 * load_pages stores each page's records by page index under a mutex.
 */
#include "loader/pdf/pymupdf_loader.h"

#include <algorithm>
#include <mutex>
#include <cstdio>
#include <stdexcept>

#include "host/host_rules.h"
#include "loader/pdf/pdf_loader_utils.h"
#include "model/metadata_keys.h"
#include "platform/pdf/page_model.h"
#include "platform/pdf/page_walk.h"
#include "platform/pdf/text_page.h"
#include "utils/base64.h"

namespace orvant::loader::pdf {

namespace {

// Default Value appended for a base field that base lacks.
const Value kNone;

// Looks up a key that must be present; a missing key throws out_of_range with the key as its
// message.
const Value& item(const Value& mapping, std::string_view key) {
    const Value* v = mapping.as_dict().find(key);
    if (!v) throw std::out_of_range(std::string(key));
    return *v;
}

// at() throws out_of_range when the sequence has fewer than i + 1 items.
double num(const Value& seq, size_t i) { return seq.items().at(i).to_double(); }

std::string color_text(const Value& color) {
    char buf[16];
    // The colour integer is printed as lowercase hex padded to six digits after a '#', so 16711680
    // gives "#ff0000" and 255 gives "#0000ff".
    std::snprintf(buf, sizeof buf, "#%06llx", static_cast<unsigned long long>(color.to_int()));
    return buf;
}

// The three declared fields of `base` (none where it lacks one), room left for the keys to come.
model::Metadata element_metadata(const model::Metadata& base) {
    model::Metadata md;
    // Room for the three base fields plus the nine keys extract_text_element appends.
    md.reserve(12);
    // The fields go in this fixed order whatever order base has, so every record starts the same
    // way.
    for (keys::KeyId key : {keys::source_id, keys::source_type_id, keys::loaded_datetime_id}) {
        const Value* v = base.find(key);
        md.append(key, v ? *v : kNone);
    }
    return md;
}

// Uses the first link of the pool that lies on the span: returns its address (none when no
// link matched) and removes it from the pool.
const Value* take_link(const Value& bbox, std::vector<Value>& pool, Value& used, const PageContext& page) {
    ptrdiff_t i = find_related_link(bbox, pool);
    if (i < 0) return nullptr;
    // The link record is copied into used before the pool entry is erased, so the returned uri
    // pointer points into used, not into the pool.
    used = pool[static_cast<size_t>(i)];
    pool.erase(pool.begin() + i);
    // Taken links are reported in the order they are used, but only when the caller asked for
    // them.
    if (page.used_links) page.used_links->push_back(used);
    return &item(used, "uri");
}

std::string markdown_link(const std::string& text, const Value& uri) {
    // The uri goes through host::str, so text "Docs" and uri "x/y" give "[Docs](x/y)".
    return "[" + text + "](" + host::str(uri) + ")";
}

}  // namespace

bool link_area_meets(const double area[4], const double text_rect[4]) {
    const double tx0 = text_rect[0], ty0 = text_rect[1], tx1 = text_rect[2], ty1 = text_rect[3];
    // A text rectangle with no width or no height never matches.
    if (tx0 >= tx1 || ty0 >= ty1) return false;
    const double x0 = area[0], y0 = area[1], x1 = area[2], y1 = area[3];
    const double h = y1 - y0, w = x1 - x0;
    // The link area is shrunk by 10% on each side: area (0,0,100,20) becomes (10,2,90,18).
    const double sx0 = x0 + w * 0.1, sy0 = y0 + h * 0.1, sx1 = x1 - w * 0.1, sy1 = y1 - h * 0.1;
    if (sx0 >= sx1 || sy0 >= sy1) return false;  // an empty rectangle meets nothing
    // The comparisons are strict, so rectangles that only share an edge do not meet: text
    // (90,0,120,20) does not meet the shrunk area (10,2,90,18).
    return std::max(sx0, tx0) < std::min(sx1, tx1) && std::max(sy0, ty0) < std::min(sy1, ty1);
}

ptrdiff_t find_related_link(const Value& text_rect, const std::vector<Value>& links) {
    // text_rect needs at least four numeric items; with fewer, num throws out_of_range.
    const double rect[4] = {num(text_rect, 0), num(text_rect, 1), num(text_rect, 2), num(text_rect, 3)};
    for (size_t i = 0; i < links.size(); ++i) {
        // Every link record reached must have "from"; a record without it throws before any later
        // link is tried.
        const Value& r = item(links[i], "from");
        const double area[4] = {num(r, 0), num(r, 1), num(r, 2), num(r, 3)};
        if (link_area_meets(area, rect)) return static_cast<ptrdiff_t>(i);
    }
    return -1;
}

model::Record extract_image_element(const Value& block, int64_t page_idx, const model::Metadata& base,
                                    const Value& layout_width, const Value& layout_height) {
    // The image bytes are held as a str of raw bytes and become the record text in Base64.
    const Value& bytes = item(block, "image");
    Value coordinates = bbox_to_coordinates(item(block, "bbox"));
    model::Metadata md = element_metadata(base);
    md.append(keys::id(keys::coordinates), std::move(coordinates));
    md.append(keys::id(keys::layout_width), layout_width);
    md.append(keys::id(keys::layout_height), layout_height);
    // page_idx is 0-based, so the first page is recorded as 1.
    md.append(keys::id(keys::page_number), Value(page_idx + 1));
    return model::Record{utils::base64_encode(bytes.as_str()), std::string(structure::image), std::move(md)};
}

Value span_style(const Value& span) {
    // The size is rounded half to even (10.5 gives 10), so spans whose sizes round alike share one
    // style.
    return Value::tuple({host::round_half_even(item(span, "size").to_double()), item(span, "font"),
                         Value(color_text(item(span, "color")))});
}

int64_t span_char_count(const Value& span) { return static_cast<int64_t>(host::length(item(span, "text").as_str())); }

std::optional<model::Record> extract_text_element(const Value& block, const PageContext& page,
                                                  std::vector<Value>& pool) {
    std::string text;
    // style triple -> character count, in first-seen order
    std::vector<std::pair<Value, int64_t>> styles;
    // The uri values of the links this block's spans used, in span order.
    List used_links;
    for (const Value& line : item(block, "lines").items()) {
        std::string line_text;
        for (const Value& span : item(line, "spans").items()) {
            std::string span_text = item(span, "text").as_str();
            Value link;
            // Each span takes at most one link: the first pool entry whose shrunk area meets the
            // span's box.
            if (const Value* uri = take_link(item(span, "bbox"), pool, link, page)) {
                if (page.hyperlink_as_markdown) span_text = markdown_link(span_text, *uri);
                used_links.items.push_back(*uri);
            }
            line_text += span_text;
            Value style = span_style(span);
            int64_t count = span_char_count(span);
            // Styles are compared by value in a linear scan; the list keeps first-seen order for
            // the stable sort below.
            bool found = false;
            for (auto& [s, c] : styles)
                if (s == style) {
                    c += count;
                    found = true;
                    break;
                }
            if (!found) styles.emplace_back(std::move(style), count);
        }
        // Lines are joined with one space only when neither side already has white space at the
        // seam, so "a" then "b" give "a b", and "a " then "b" also give "a b".
        bool text_ends_in_space = host::rstrip(text).size() != text.size();
        bool line_starts_with_space = host::lstrip(line_text).size() != line_text.size();
        if (!text.empty() && !text_ends_in_space && !line_starts_with_space) text += ' ';
        text += line_text;
    }
    std::string stripped(host::strip(text));
    // A block whose text is only white space gives no record, yet its spans have already taken
    // their links from the pool.
    if (stripped.empty()) return std::nullopt;

    // Sorting by descending character count is stable, so a tie keeps first-seen order. styles is
    // not empty here, because non-blank text came from at least one span.
    std::stable_sort(styles.begin(), styles.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    List ranking;
    // The ranking lists each style triple as a list, most used first.
    for (auto& [s, c] : styles) ranking.items.push_back(Value(List{s.as_tuple().items}));
    const auto& first = styles.front().first.as_tuple().items;

    model::Metadata md = element_metadata(*page.base);
    // The font fields come from the most used style.
    md.append(keys::id(keys::font_size), first[0]);
    md.append(keys::id(keys::font_family), first[1]);
    md.append(keys::id(keys::font_color), first[2]);
    md.append(keys::id(keys::coordinates), bbox_to_coordinates(item(block, "bbox")));
    md.append(keys::id(keys::links), Value(std::move(used_links)));
    md.append(keys::id(keys::layout_width), page.layout_width);
    md.append(keys::id(keys::layout_height), page.layout_height);
    md.append(keys::id(keys::page_number), Value(page.page_idx + 1));
    md.append(keys::id(keys::sorted_element_format), Value(std::move(ranking)));
    return model::Record{std::move(stripped), std::string(structure::uncategorized_text), std::move(md)};
}

model::Records extract_text_elements_per_span(const Value& block, const PageContext& page, std::vector<Value>& pool) {
    model::Records out;
    for (const Value& line : item(block, "lines").items()) {
        for (const Value& span : item(line, "spans").items()) {
            // Unlike the block extractor, this keeps blank spans and does not strip the text.
            std::string text = item(span, "text").as_str();
            const Value& bbox = item(span, "bbox");
            Value coordinates = bbox_to_coordinates(bbox);
            List links;
            Value link;
            if (const Value* uri = take_link(bbox, pool, link, page)) {
                if (page.hyperlink_as_markdown) text = markdown_link(text, *uri);
                links.items.push_back(*uri);
            }
            Value style_v = span_style(span);
            const auto& style = style_v.as_tuple().items;
            model::Metadata md = element_metadata(*page.base);
            md.append(keys::id(keys::font_size), style[0]);
            md.append(keys::id(keys::font_family), style[1]);
            md.append(keys::id(keys::font_color), style[2]);
            md.append(keys::id(keys::coordinates), std::move(coordinates));
            md.append(keys::id(keys::links), Value(std::move(links)));
            md.append(keys::id(keys::layout_width), page.layout_width);
            md.append(keys::id(keys::layout_height), page.layout_height);
            md.append(keys::id(keys::page_number), Value(page.page_idx + 1));
            out.push_back(model::Record{std::move(text), std::string(structure::uncategorized_text), std::move(md)});
        }
    }
    return out;
}

// Links without a "uri" key, or with a falsy one such as an empty string, are left out.
std::vector<Value> link_pool(const Value& links) {
    std::vector<Value> pool;
    for (const Value& l : links.items()) {
        const Value* uri = l.as_dict().find("uri");
        if (uri && uri->truthy()) pool.push_back(l);
    }
    return pool;
}

std::pair<Value, Value> layout_size(const Value& page) {
    return {Value(host::round_half_even(item(page, "width").to_double())),
            Value(host::round_half_even(item(page, "height").to_double()))};
}

model::Records extract_elements_from_page(const Value& page, int64_t page_idx, const model::Metadata& base,
                                          bool hyperlink_as_markdown, bool per_span) {
    PageContext ctx;
    ctx.page_idx = page_idx;
    ctx.base = &base;
    std::tie(ctx.layout_width, ctx.layout_height) = layout_size(page);
    ctx.hyperlink_as_markdown = hyperlink_as_markdown;
    const Value& blocks = item(page, "blocks");
    const Value* links = page.as_dict().find("links");
    // A page without "links" gets an empty pool, so no span gets a link.
    std::vector<Value> pool = links ? link_pool(*links) : std::vector<Value>{};
    model::Records out;
    for (const Value& block : blocks.items()) {
        // A block is classed by its keys, and "lines" wins over "image"; a block with neither
        // aborts the whole page with invalid_argument.
        if (block.as_dict().contains("lines")) {
            if (per_span) {
                for (model::Record& e : extract_text_elements_per_span(block, ctx, pool)) out.push_back(std::move(e));
            } else {
                std::optional<model::Record> e = extract_text_element(block, ctx, pool);
                if (e) out.push_back(std::move(*e));
            }
        } else if (block.as_dict().contains("image")) {
            out.push_back(extract_image_element(block, page_idx, base, ctx.layout_width, ctx.layout_height));
        } else {
            throw std::invalid_argument("Invalid instance type: " + host::str(block));
        }
    }
    // On a cropped or rotated page the boxes are not measured as pdfminer and the table loaders
    // measure them: the records say how, so that a merge can compare them.
    const Value* media = page.as_dict().find("media_box");
    const Value* rotation = page.as_dict().find("rotation");
    // page_frame is added only when media_box is a sequence, rotation is an int and the page gave
    // at least one record.
    if (media && media->is_sequence() && rotation && rotation->is_int() && !out.empty()) {
        const auto& m = media->items();
        // A four-item box is reordered to items 0, 2, 3, 1, so [0, 0, 612, 792] becomes [0, 612,
        // 792, 0]; any other length passes an empty Value.
        Value box = m.size() == 4 ? Value::list({m[0], m[2], m[3], m[1]}) : Value();
        // When page_frame gives nothing, no record gets the key.
        if (std::optional<Value> frame = page_frame(box, rotation->to_int())) {
            for (model::Record& r : out) r.metadata.append(keys::id(keys::page_frame), *frame);
        }
    }
    return out;
}

std::vector<model::Records> load_pages(const std::string& path, const model::Metadata& base, bool hyperlink_as_markdown,
                                       bool per_span) {
    std::vector<model::Records> pages;
    // The walk callback locks this before growing or writing pages, since callbacks may overlap.
    std::mutex grow;
    struct NoState {};
    int n = orvant::pdf::walk_pages<NoState>(path, [&](const orvant::pdf::Document& doc, int i, NoState&) {
        // Extraction runs before the lock is taken, so only the store is serialized.
        model::Records records = extract_elements_from_page(orvant::pdf::read_text_page(doc, i), i, base, hyperlink_as_markdown,
                                                  per_span);
        std::lock_guard<std::mutex> lock(grow);
        // Pages can finish out of order, so the vector grows to cover index i before slot i is
        // filled.
        if (pages.size() <= static_cast<size_t>(i)) pages.resize(static_cast<size_t>(i) + 1);
        pages[static_cast<size_t>(i)] = std::move(records);
    });
    // The walk's count n sets the final size, which leaves empty lists at indexes no callback
    // stored.
    pages.resize(static_cast<size_t>(n));
    return pages;
}

}  // namespace orvant::loader::pdf
