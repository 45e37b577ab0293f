// The default chunk enrichers: they carry page positions (PDF) or transcript segments (audio)
// from the elements a chunk was cut from into the chunk. Each changes the chunk in place and
// reads the source elements only.
#pragma once

#include <functional>
#include <span>

#include "chunker/chunk_record.h"

namespace orvant::chunker {

// Takes a chunk and its source elements (never empty) and returns the record that takes the
// chunk's place.
using ChunkEnricher = std::function<Record(Record chunk, Sources sources)>;

// Dispatches on the chunk's source type: "pdf" and "audio" are enriched, every other chunk is
// left as it is.
void enrich_chunk(Record& chunk, Sources sources);
// Sets "position": one {"coordinates", "page_number"} entry per source element that has both
// keys; no key at all when none has.
void enrich_pdf_chunk(Record& chunk, Sources sources);
// Turns each blank line of the text into a single line break and sets "transcripts": one
// {"text", "start_time", "end_time", "lang_id"} entry per source element (MissingMetadataKey
// when start_time or end_time is absent).
void enrich_audio_chunk(Record& chunk, Sources sources);

// The metadata keys the enrichers above read of a chunk and of its source elements.
std::span<const keys::KeyId> enricher_keys();

}  // namespace orvant::chunker
