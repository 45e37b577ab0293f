/*
 * Turns a parsed docx Document into a flat list of loaded elements: header stories first, then the
 * body, then footer stories. Then three passes run over that list. Image markers are cut into
 * base64 image elements, note markers are replaced with bracketed note text, and HTML anchors are
 * rewritten as Markdown links. Body paragraphs get metadata by style name through one
 * StyleMetadata, while header and footer elements carry the base metadata unchanged. A table
 * resolved to a grid with a row of two or more cells becomes one table element. A single-column
 * table falls back to text elements, one per paragraph.
 */
#include "loader/docx/docx2python_loader.h"
#include "utils/base64.h"


#include "host/host_rules.h"
#include "model/metadata_keys.h"

namespace orvant::loader::docx {

namespace dx = orvant::docx;

namespace {

// The paragraphs of a table's cells, row by row and cell by cell, as the merge option resolves
// the grid (a covered cell that is not duplicated holds no paragraph).
template <class F>
void for_each_cell(const dx::Table& table, bool duplicate, F&& f) {
    // Cells in the grid may be null: covered merged cells when duplicate is false. The callback
    // must accept null.
    std::vector<dx::GridRow> grid = dx::table_grid(table, duplicate);
    for (const dx::GridRow& row : grid)
        for (const dx::Cell* cell : row) f(cell);
}

// Only a row of two or more cells makes a table a table element. A grid of one-cell rows, or an
// empty grid, is read as text.
bool has_wide_row(const std::vector<dx::GridRow>& grid) {
    for (const auto& row : grid)
        if (row.size() > 1) return true;
    return false;
}

// Each paragraph becomes its own element with trailing white space removed by the host's rstrip
// rules. This differs from header and footer paragraphs, which keep their text as marked.
void text_elements(const std::vector<const dx::Paragraph*>& paragraphs, StyleMetadata& styles, Elements& out) {
    for (const dx::Paragraph* p : paragraphs)
        out.push_back({std::string(host::rstrip(p->marked)), "uncategorized", styles.get(p->style_name, true)});
}

// A table with a row of two or more cells becomes one table element (none when every cell is
// blank); any other table gives one text element per cell paragraph.
void table_elements(const dx::Table& table, const Metadata& base, StyleMetadata& styles, bool duplicate, Elements& out) {
    // The grid is resolved once and serves both the shape check and the cell text, so both see the
    // same merge handling.
    std::vector<dx::GridRow> grid = dx::table_grid(table, duplicate);
    if (!has_wide_row(grid)) {
        std::vector<const dx::Paragraph*> cells;
        for (const auto& grow : grid)
            for (const dx::Cell* cell : grow)
                if (cell)
                    for (const dx::Paragraph& p : cell->paragraphs) cells.push_back(&p);
        text_elements(cells, styles, out);
        return;
    }
    orvant::loader::Table rows;
    rows.reserve(grid.size());
    for (const auto& grow : grid) {
        rows.emplace_back();
        for (const dx::Cell* cell : grow) {
            // A null cell adds an empty string so the row keeps its width. A cell with paragraphs
            // "a" and "b" gives "a\nb".
            std::string text;
            if (cell)
                for (size_t i = 0; i < cell->paragraphs.size(); ++i) {
                    if (i) text += "\n";
                    text += cell->paragraphs[i].marked;
                }
            rows.back().push_back(std::move(text));
        }
    }
    LoadedElement e = table_element(rows, base);
    if (!e.text.empty()) out.push_back(std::move(e));
}

// Consecutive paragraphs outside tables form one text section; section breaks end none.
void body_elements(const dx::Document& doc, const Metadata& base, bool duplicate, Elements& out) {
    StyleMetadata styles(base);
    std::vector<const dx::Paragraph*> run;
    for (const dx::Section& section : doc.sections) {
        for (const dx::Block& block : section.body) {
            // Paragraphs collect into a run. A table first flushes the pending run, then adds its
            // own elements, which keeps document order. The final run is flushed after the last
            // section.
            if (const auto* p = std::get_if<dx::Paragraph>(&block)) {
                run.push_back(p);
                continue;
            }
            text_elements(run, styles, out);
            run.clear();
            table_elements(std::get<dx::Table>(block), base, styles, duplicate, out);
        }
    }
    text_elements(run, styles, out);
}

void story_elements(const std::vector<dx::Story>& stories, const char* structure, bool duplicate,
                    const Metadata& base, Elements& out) {
    // Each header or footer paragraph, including each paragraph inside a table cell, becomes one
    // element. The element uses the story's structure name and the base metadata.
    for (const dx::Story& story : stories)
        for (const dx::Block& block : story.blocks) {
            if (const auto* p = std::get_if<dx::Paragraph>(&block)) {
                out.push_back({p->marked, structure, base});
                continue;
            }
            for_each_cell(std::get<dx::Table>(block), duplicate, [&](const dx::Cell* cell) {
                if (cell)
                    for (const dx::Paragraph& p : cell->paragraphs) out.push_back({p.marked, structure, base});
            });
        }
}

// The search resumes after the inserted text, so a replacement that contains `from` is not scanned
// again. Replacing "a" with "aa" in "a" gives "aa".
void replace_all(std::string& text, const std::string& from, const std::string& to) {
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

// Markers number from 1, so "----footnote2----" becomes "[" + notes[1] + "]". The trailing dashes
// keep marker 1 from matching inside marker 10. A text with no marker of this kind is left
// untouched.
void replace_notes(std::string& text, const char* kind, const std::vector<std::string>& notes) {
    std::string prefix = std::string("----") + kind;
    if (text.find(prefix) == std::string::npos) return;
    for (size_t i = 0; i < notes.size(); ++i)
        replace_all(text, prefix + std::to_string(i + 1) + "----", "[" + notes[i] + "]");
}

// --- the anchor pattern <a\s+(?:[^>]*?\s+)?href="([^"]*)"[^>]*?>(.*?)</a>, matched by hand

bool space_at(std::string_view s, size_t i, size_t& next) {
    size_t j = i;
    if (j >= s.size()) return false;
    // next_code_point advances j past one whole code point, so `next` lands on the byte after a
    // multi-byte space. `next` is left unchanged when the code point is not a space.
    char32_t c = host::next_code_point(s, j);
    if (!host::is_space(c)) return false;
    next = j;
    return true;
}

// Whether the code point ending at byte `end` (exclusive) is white space.
bool space_before(std::string_view s, size_t end) {
    if (end == 0) return false;
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t next = start;
    return space_at(s, start, next) && next == end;
}

// From `q` (at `href="`): the rest of the pattern. Sets the groups and the end of the match.
bool match_rest(std::string_view s, size_t q, std::string_view& target, std::string_view& label, size_t& end) {
    // v is the byte after the six bytes of `href="`. The target runs to the next quote, and the
    // first '>' after it closes the tag. The label ends at the first "</a>", like a lazy match. A
    // newline in the label refuses the match, as '.' does not cross one. `<a href="x">y</a>` gives
    // target "x" and label "y".
    size_t v = q + 6;
    size_t close = s.find('"', v);
    if (close == std::string_view::npos) return false;
    size_t gt = s.find('>', close + 1);
    if (gt == std::string_view::npos) return false;
    size_t stop = s.find("</a>", gt + 1);
    if (stop == std::string_view::npos) return false;
    if (s.substr(gt + 1, stop - gt - 1).find('\n') != std::string_view::npos) return false;
    target = s.substr(v, close - v);
    label = s.substr(gt + 1, stop - gt - 1);
    end = stop + 4;
    return true;
}

// A match starting at `i` (at "<a"). The regular expression tries, in this order, every later
// `href="` that follows white space inside the tag, then the `href="` right after the leading
// white space.
bool match_anchor(std::string_view s, size_t i, std::string_view& target, std::string_view& label, size_t& end) {
    // "<a" must be followed by at least one white space code point. ws_end then moves past the
    // whole run of white space.
    size_t ws_end = i + 2, next = 0;
    if (!space_at(s, ws_end, next)) return false;
    while (space_at(s, ws_end, next)) ws_end = next;
    // The scan ends after the tag's first '>', which [^>] cannot cross. It starts one byte past
    // ws_end because an href at ws_end is the fallback tried on the last line.
    for (size_t q = ws_end + 1; q < s.size() && s[q - 1] != '>'; ++q) {
        if (s[q] == 'h' && s.compare(q, 6, "href=\"") == 0 && space_before(s, q) &&
            match_rest(s, q, target, label, end))
            return true;
    }
    return s.compare(ws_end, 6, "href=\"") == 0 && match_rest(s, ws_end, target, label, end);
}

}  // namespace

std::string hyperlinks_to_markdown(std::string_view text) {
    size_t pos = text.find("<a");
    if (pos == std::string_view::npos) return std::string(text);
    std::string out;
    size_t done = 0;
    // `done` marks how much text has been copied. A match copies the gap and then the link as
    // [label](target), and the search resumes after "</a>". A failure retries from the next "<a".
    // "see <a href=\"u\">here</a>." becomes "see [here](u).".
    while (pos != std::string_view::npos) {
        std::string_view target, label;
        size_t end = 0;
        if (match_anchor(text, pos, target, label, end)) {
            out.append(text.substr(done, pos - done));
            out += "[";
            out.append(label);
            out += "](";
            out.append(target);
            out += ")";
            done = end;
            pos = text.find("<a", end);
        } else {
            pos = text.find("<a", pos + 1);
        }
    }
    out.append(text.substr(done));
    return out;
}

// A marker is "----media/" followed by an image name and "----". The first image whose name fits
// wins. Outside tables the text is cut at each marker: "a----media/x.png----b" gives "a", an image
// element, then "b". A fragment may be empty. With no images the elements return unchanged.
Elements append_media_information(Elements elements, const std::vector<dx::Image>& images) {
    if (images.empty()) return elements;
    const std::string lead = "----media/";
    Elements out;
    out.reserve(elements.size());
    Elements table_images;
    for (LoadedElement& e : elements) {
        const bool is_table = e.structure == "table";
        size_t start = 0, pos = e.text.find(lead);
        while (pos != std::string::npos) {
            const dx::Image* hit = nullptr;
            for (const dx::Image& img : images) {
                size_t after = pos + lead.size();
                if (e.text.compare(after, img.name.size(), img.name) == 0 &&
                    e.text.compare(after + img.name.size(), 4, "----") == 0) {
                    hit = &img;
                    break;
                }
            }
            // A marker naming no known image stays in the text, and the search moves on one byte.
            if (!hit) {
                pos = e.text.find(lead, pos + 1);
                continue;
            }
            size_t mark_end = pos + lead.size() + hit->name.size() + 4;
            // A table's text keeps its markers. Its images are collected here and emitted after
            // it.
            if (is_table) {
                table_images.push_back({utils::base64_encode(hit->bytes), "image", e.metadata});
            } else {
                out.push_back({e.text.substr(start, pos - start), e.structure, e.metadata});
                out.push_back({utils::base64_encode(hit->bytes), "image", e.metadata});
                start = mark_end;
            }
            pos = e.text.find(lead, mark_end);
        }
        // start is still 0 only when no cut was made, which is always the case for tables. The
        // element then moves over whole.
        if (start == 0) {
            out.push_back(std::move(e));
        } else {
            out.push_back({e.text.substr(start), e.structure, e.metadata});
        }
        // A table stays one element; the images of its cells follow it.
        for (LoadedElement& img : table_images) out.push_back(std::move(img));
        table_images.clear();
    }
    return out;
}

void append_endnote_footnote_information(Elements& elements, const std::vector<std::string>& footnotes,
                                         const std::vector<std::string>& endnotes) {
    for (LoadedElement& e : elements) {
        replace_notes(e.text, "footnote", footnotes);
        replace_notes(e.text, "endnote", endnotes);
    }
}

Elements docx2python_elements(const dx::Document& doc, const Metadata& base, bool duplicate_merged_cells) {
    Elements body;
    body_elements(doc, base, duplicate_merged_cells, body);
    const Metadata shared = base;
    Elements elements;
    elements.reserve(body.size() + 8);
    story_elements(doc.headers, "header", duplicate_merged_cells, shared, elements);
    for (auto& e : body) elements.push_back(std::move(e));
    story_elements(doc.footers, "footer", duplicate_merged_cells, shared, elements);

    // Notes are replaced before links are rewritten, so anchors inside inserted note text also
    // become Markdown. Only texts containing "<a" go through the rewrite.
    elements = append_media_information(std::move(elements), doc.images);
    append_endnote_footnote_information(elements, doc.footnotes, doc.endnotes);
    for (LoadedElement& e : elements)
        if (e.text.find("<a") != std::string::npos) e.text = hyperlinks_to_markdown(e.text);
    return elements;
}

}  // namespace orvant::loader::docx
