// The two pdfminer-style loaders: one record per text box (PDFMinerLoader) and one record per
// word (PDFMinerWordLoader), both over the page model and the layout analysis of
// platform/pdf_layout. Records are the model's element records; coordinates are [left, right,
// bottom, top] in points from the page's top-left corner, measured against the page's rounded
// height.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/record.h"
#include "platform/pdf_layout/layout.h"
#include "value/value.h"

namespace orvant::loader::pdf {

inline constexpr std::string_view expected_extension = "PDF";
inline constexpr std::string_view miner_loader_name = "PDF Miner Loader";
inline constexpr std::string_view miner_word_loader_name = "PDF Miner Word Loader";

// Style of a character: (rounded size, font name).
struct CharStyle {
    int64_t size;
    std::string font;
    bool operator==(const CharStyle& o) const { return size == o.size && font == o.font; }
};

// Styles most frequent first; equal counts keep the order of first sight.
std::vector<CharStyle> rank_styles(const std::vector<std::pair<CharStyle, size_t>>& counts);

// Box text as the text-box loader records it: line breaks become spaces, pairs of spaces become
// one (a single pass), then white space is stripped from both ends.
std::string normalise_box_text(std::string_view text);

// One page walked as both loaders walk it: its rounded size, its layout and the page's items
// sorted by top edge (higher first), then left edge, stable.
struct MinerPage {
    int index = 0;  // 0-based
    int64_t width = 0, height = 0;
    pdf_layout::PageLayout layout;
    std::vector<const pdf_layout::PageItem*> sorted_items;
};

// Receives the records of the pages read so far, a run of whole pages at a time, pages in order, on
// the calling thread while the pages after are read. What it throws stops the reading and is rethrown to the caller.
using PageSink = std::function<void(model::Records&& records)>;

// Records of every text box of the file `path` with non-empty text. `base` holds the three base
// metadata fields copied into each record. The sink form hands each page's records over as soon
// as it and the pages before it are read, so the core keeps only a few pages' records.
void load_text_boxes(const std::string& path, const model::Metadata& base, const PageSink& sink);
model::Records load_text_boxes(const std::string& path, const model::Metadata& base);

// Records of every word of the file `path`.
void load_words(const std::string& path, const model::Metadata& base, const PageSink& sink);
model::Records load_words(const std::string& path, const model::Metadata& base);

// The two per-page steps, for tests.
void text_box_records(const MinerPage& page, const model::Metadata& base, model::Records& out);
void word_records(const MinerPage& page, const model::Metadata& base, model::Records& out);
MinerPage miner_page(const orvant::pdf::Page& page);
void fill_miner_page(const orvant::pdf::Page& page, MinerPage& into);
// The part of fill_miner_page after the layout (into.layout analysed already).
void finish_miner_page(const orvant::pdf::Page& page, MinerPage& into);

}  // namespace orvant::loader::pdf
