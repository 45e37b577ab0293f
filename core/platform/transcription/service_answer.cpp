/*
 * Turns raw service answer bodies into AudioTranscript lists. parse_answer gives an empty Value
 * for a body that does not parse, so each reader below first checks is_dict and throws
 * TranscriptionError when it fails. text_member and number_member read one member leniently,
 * giving null or the fallback for anything absent or of another kind. speech_transcripts and
 * video_transcript_events both run body, then parse_answer, then member lookups, then
 * AudioTranscript records. The first uses the answer's own language and the second the language
 * the caller passes in.
 */
#include "platform/transcription/service_answer.h"

#include "utils/json.h"

namespace orvant::transcription {

Value parse_answer(std::string_view body) {
    // Every std::exception from the parser is swallowed, so callers see only a none value and
    // cannot tell one parse error from another.
    try {
        return json::loads(body);
    } catch (const std::exception&) {
        return Value();
    }
}

const std::string* text_member(const Value& object, std::string_view name) {
    if (!object.is_dict()) return nullptr;
    const Value* v = object.as_dict().find(name);
    return v && v->is_str() ? &v->as_str() : nullptr;
}

double number_member(const Value& object, std::string_view name, double fallback) {
    if (!object.is_dict()) return fallback;
    const Value* v = object.as_dict().find(name);
    // Integers and floats both count: {"start": 1} gives 1.0, while the string "1" gives the
    // fallback.
    return v && (v->is_int() || v->is_float()) ? v->to_double() : fallback;
}

std::vector<AudioTranscript> speech_transcripts(std::string_view body) {
    Value answer = parse_answer(body);
    if (!answer.is_dict()) throw TranscriptionError("speech transcription gave an answer that is not a JSON object");
    const std::string* language = text_member(answer, "language");
    std::string lang = language ? *language : "";
    const Value* segments = answer.as_dict().find("segments");
    std::vector<AudioTranscript> out;
    // A present but empty segments list falls through to the whole-text form, so {"segments": [],
    // "text": "hi", "duration": 2} gives one transcript from 0 to 2.
    if (segments && segments->is_list() && !segments->items().empty()) {
        for (const Value& s : segments->items()) {
            const std::string* text = text_member(s, "text");
            // One segment without text fails the whole answer rather than being skipped.
            if (!text) throw TranscriptionError("speech transcription gave a segment without text");
            out.push_back({*text, number_member(s, "start", 0.0), number_member(s, "end", 0.0), lang});
        }
    } else if (const std::string* text = text_member(answer, "text")) {
        out.push_back({*text, 0.0, number_member(answer, "duration", 0.0), lang});
    } else {
        throw TranscriptionError("speech transcription gave an answer without text");
    }
    return out;
}

std::vector<AudioTranscript> video_transcript_events(std::string_view body, const std::string& lang) {
    Value answer = parse_answer(body);
    if (!answer.is_dict()) throw TranscriptionError("video transcript service gave an answer that is not JSON");
    std::vector<AudioTranscript> out;
    const Value* events = answer.as_dict().find("events");
    if (events && events->is_list()) {
        for (const Value& ev : events->items()) {
            const Value* segs = ev.is_dict() ? ev.as_dict().find("segs") : nullptr;
            // Events that are not objects or have no segs list are skipped without error.
            if (!segs || !segs->is_list()) continue;
            std::string text;
            for (const Value& seg : segs->items())
                if (const std::string* piece = text_member(seg, "utf8")) text += *piece;
            // An event whose joined pieces are only spaces and newlines is dropped; other white
            // space such as tabs still counts as text.
            if (text.find_first_not_of(" \n") == std::string::npos) continue;
            // Times arrive in milliseconds: tStartMs 1500 with dDurationMs 2000 becomes start 1.5
            // and end 3.5 seconds.
            double start = number_member(ev, "tStartMs", 0.0), duration = number_member(ev, "dDurationMs", 0.0);
            out.push_back({std::move(text), start / 1000.0, (start + duration) / 1000.0, lang});
        }
    }
    return out;
}

}  // namespace orvant::transcription
