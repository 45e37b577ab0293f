// Reading the JSON answers of the transcription services.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/transcription/audio_transcript.h"
#include "value/value.h"

namespace orvant::transcription {

// The answer's JSON value, or none when the body is not JSON.
Value parse_answer(std::string_view body);

// Member `name` of a JSON object when it is text, else null.
const std::string* text_member(const Value& object, std::string_view name);
// Member `name` of a JSON object as a number, or `fallback` when it is absent or not a number.
double number_member(const Value& object, std::string_view name, double fallback);

// The segments of a speech transcription answer (verbose JSON): its "segments" when there are
// any, else its whole "text"; TranscriptionError when the answer is neither.
std::vector<AudioTranscript> speech_transcripts(std::string_view body);
// The caption events of a video transcript answer in language `lang`, those with text; empty when
// it has none. TranscriptionError when the answer is not a JSON object.
std::vector<AudioTranscript> video_transcript_events(std::string_view body, const std::string& lang);

}  // namespace orvant::transcription
