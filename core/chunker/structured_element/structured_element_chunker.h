// The structured element chunker: cuts structured element records into chunk records.
//
// Runs of text elements are written out as one marked text ("#" marks before titles and
// headings), split, and every piece is tied to the elements it was cut from; each table goes to the
// table chunker alone; image, audio and video elements are kept as they are. Then every chunk gets
// its title and heading context and last its ids and neighbour links.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chunker/chunk_record.h"
#include "chunker/structured_element/chunk_enricher.h"
#include "platform/text_splitter/recursive_character_text_splitter.h"

namespace orvant::chunker {

// The text splitter: our own (pieces come back as spans), or any other that gives pieces as
// strings, which are then located in the text.
struct TextSplitting {
    const text_splitter::RecursiveCharacterTextSplitter* native = nullptr;
    std::function<std::vector<std::string>(const std::string&)> foreign;
};

// The table chunker: takes one table record, returns its pieces.
using TableChunking = std::function<Records(const Record& table)>;

struct StructuredChunkerSettings {
    TextSplitting splitter;
    TableChunking table_chunker;
    bool include_parent_structure = true;
    // Text forms of the splitter's size and overlap, the table chunker's size, overlap and
    // format, and the include flag, as they appear in every chunk id.
    std::string splitter_size = "0", splitter_overlap = "0";
    std::string table_size = "0", table_overlap = "0", table_format;
    std::string include_flag = "True";
};

struct ChunkRequest {
    Records elements;            // every input record, converted
    std::vector<char> excluded;  // per element: dropped before chunking
    ChunkEnricher enricher;      // empty: the default enricher
    std::optional<Value> file_id;
};

// The structures that are not cut as text: tables go to the table chunker, the others are kept as
// they are.
std::span<const std::string_view> non_text_structures();

// The marked text of a list of elements; `starts`, when given, receives the byte offset at which
// each element's part begins.
std::string marked_text(Sources elements, std::vector<size_t>* starts = nullptr);

// The ids of one call: lowercase SHA-256 of the element texts joined with "\n".
std::string file_id_of(const Records& elements);

// Throws std::invalid_argument("Chunk '...' not found in the provided elements.") when a piece
// is not found in the text after the previous piece.
std::vector<text_splitter::Span> locate_pieces(std::string_view text, const std::vector<std::string>& pieces);

Records chunk_structured(const StructuredChunkerSettings& settings, ChunkRequest request);

// A title or heading mark the chunker wrote into a text chunk: where it starts in the chunk's text
// as cut, its level (0 for a title, 1 to 6 for headings) and, when known, the mark line as written
// (the marks, the space and the heading's first line, as far as the piece holds it; `whole`: the
// piece holds the line to its end) with the number of lines alike before it in the piece.
struct HeadingMark {
    size_t offset;
    int level;
    std::string line = {};
    bool whole = false;
    size_t nth = 0;
    // A line of the piece as cut that looks like a mark but is text (`level` the level it would
    // have): never read back, only a landmark when the marks are placed again (see below).
    bool text_only = false;
};

// The two finishing passes over a chunk list, exposed for tests. `run_of[i]` is the run a text
// chunk came from, or -1 for table pieces and kept non-text elements; `marks[i]` are the marks in
// chunk i, by offset. Only those marks are read back: text that merely looks like one stays text.
// An enricher may have changed the text around a mark (a line added, blank lines joined): a mark
// whose line is known is found again as that line standing alone at the start of a line, the
// same occurrence of it as in the piece as cut. When an enricher changed the mark lines themselves
// (their case, spacing or words), the lines of the chunk that look like marks are matched, in
// order, to the piece's lines that did (its marks and its `text_only` look-alikes), level for
// level, lines alike but for case and spacing first: a mark matched so is read back from its new
// line, and a line that matches no mark stays text.
void add_heading_context(Records& chunks, const std::vector<int>& run_of,
                         const std::vector<std::vector<HeadingMark>>& marks, bool include_prefix);
void add_chunk_relations(Records& chunks, const Value& file_id, const std::string& base_chunk_id);

}  // namespace orvant::chunker
