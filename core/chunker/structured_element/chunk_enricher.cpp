/*
 * Copies location data from a chunk's source elements into the chunk. PDF chunks get a list of
 * coordinates and page-number pairs. Audio chunks get their blank lines collapsed and a list of
 * transcript segments. enrich_chunk chooses between the two by the chunk's source_type, and
 * enricher_keys lists the metadata keys these functions read. The chunk is changed in place, while
 * the sources are only read.
 */
#include "chunker/structured_element/chunk_enricher.h"

#include "model/element_constants.h"
#include "model/metadata_keys.h"

namespace orvant::chunker {

namespace {

// "\n\n" -> "\n", left to right over non-overlapping occurrences.
std::string collapse_blank_lines(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        // Skipping the second newline of a pair turns "a\n\n\nb" into "a\n\nb": the first newline
        // is kept, the second skipped, and the third kept.
        if (text[i] == '\n' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

}  // namespace

std::span<const keys::KeyId> enricher_keys() {
    // The static array outlives the call, which keeps the returned span valid.
    static constexpr keys::KeyId read[] = {keys::id(keys::source_type), keys::id(keys::coordinates),
                                           keys::id(keys::page_number), keys::id(keys::start_time),
                                           keys::id(keys::end_time), keys::id(keys::lang_id)};
    return read;
}

void enrich_chunk(Record& chunk, Sources sources) {
    const Value* type = chunk.metadata.find(keys::id(keys::source_type));
    // A chunk with no source_type, a non-string one, or any type other than pdf or audio is left
    // unchanged.
    if (!type || !type->is_str()) return;
    if (type->as_str() == source_type::pdf)
        enrich_pdf_chunk(chunk, sources);
    else if (type->as_str() == source_type::audio)
        enrich_audio_chunk(chunk, sources);
}

void enrich_pdf_chunk(Record& chunk, Sources sources) {
    std::vector<Value> positions;
    for (const Record& e : sources) {
        const Value* box = e.metadata.find(keys::id(keys::coordinates));
        const Value* page = e.metadata.find(keys::id(keys::page_number));
        // An element lacking either key adds nothing. Entries follow the order of the sources.
        if (!box || !page) continue;
        positions.push_back(Value(Dict{{Value(keys::coordinates), *box}, {Value(keys::page_number), *page}}));
    }
    // When no element has both keys, set is not called, so any existing position entry stays as it
    // was.
    if (!positions.empty()) chunk.metadata.set(keys::id(keys::position), Value(std::move(positions)));
}

void enrich_audio_chunk(Record& chunk, Sources sources) {
    chunk.text = collapse_blank_lines(chunk.text);
    std::vector<Value> transcripts;
    transcripts.reserve(sources.size());
    for (const Record& e : sources) {
        // Throws MissingMetadataKey at the first element lacking either time. By then the text has
        // already been collapsed, but transcripts is not yet set.
        const Value& start = required(e.metadata, keys::start_time);
        const Value& end = required(e.metadata, keys::end_time);
        // lang_id is optional; when it is absent, the entry holds an empty Value.
        const Value* lang = e.metadata.find(keys::id(keys::lang_id));
        transcripts.push_back(Value(Dict{{Value(keys::text), Value(e.text)},
                                         {Value(keys::start_time), start},
                                         {Value(keys::end_time), end},
                                         {Value(keys::lang_id), lang ? *lang : Value()}}));
    }
    chunk.metadata.set(keys::id(keys::transcripts), Value(std::move(transcripts)));
}

}  // namespace orvant::chunker
