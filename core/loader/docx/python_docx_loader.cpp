/*
 * Builds the python-docx style element list. Each section yields its header paragraphs, then its
 * body paragraphs that have text and its tables that have a non-blank cell, then its footer
 * paragraphs. One StyleMetadata shared across all sections gives every text element of a style the
 * same map.
 */
#include "loader/docx/python_docx_loader.h"

#include "host/host_rules.h"
#include "model/metadata_keys.h"

namespace orvant::loader::docx {

namespace dx = orvant::docx;

namespace {

LoadedElement text_element(const dx::Paragraph& p, StyleMetadata& styles, const char* structure) {
    // Only trailing white space is cut; a missing style gets a null style_name because
    // none_as_empty is false.
    return {std::string(host::rstrip(p.text)), structure, styles.get(p.style_name, false)};
}

// Header and footer: the paragraphs standing directly in the part, empty ones included.
void story_elements(const dx::Story* story, StyleMetadata& styles, const char* structure, Elements& out) {
    // A section without a header or footer part adds nothing.
    if (!story) return;
    for (const dx::Block& block : story->blocks)
        if (const auto* p = std::get_if<dx::Paragraph>(&block)) out.push_back(text_element(*p, styles, structure));
}

}  // namespace

orvant::loader::Table python_docx_rows(const dx::Table& table) {
    orvant::loader::Table rows;
    std::vector<dx::GridRow> grid = dx::table_grid(table, true);
    rows.reserve(grid.size());
    for (const dx::GridRow& grow : grid) {
        rows.emplace_back();
        rows.back().reserve(grow.size());
        for (const dx::Cell* cell : grow)
            rows.back().emplace_back(cell ? std::string(host::strip(dx::cell_text(*cell))) : std::string());
    }
    return rows;
}

Elements python_docx_elements(const dx::Document& doc, const Metadata& base) {
    StyleMetadata styles(base);
    Elements out;
    for (size_t i = 0; i < doc.sections.size(); ++i) {
        story_elements(doc.section_header(i), styles, "header", out);
        for (const dx::Block& block : doc.sections[i].body) {
            if (const auto* p = std::get_if<dx::Paragraph>(&block)) {
                LoadedElement e = text_element(*p, styles, "uncategorized");
                // Body paragraphs that are empty after rstrip are dropped, unlike header and
                // footer paragraphs.
                if (!e.text.empty()) out.push_back(std::move(e));
            } else {
                // Tables carry the base metadata rather than a style map; an all-blank table comes
                // back with empty text and is dropped.
                LoadedElement e = table_element(python_docx_rows(std::get<dx::Table>(block)), base);
                if (!e.text.empty()) out.push_back(std::move(e));
            }
        }
        story_elements(doc.section_footer(i), styles, "footer", out);
    }
    return out;
}

}  // namespace orvant::loader::docx
