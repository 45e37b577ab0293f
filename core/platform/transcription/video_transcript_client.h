#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/transcription/audio_transcript.h"

namespace orvant::transcription {

struct VideoTranscriptSettings {
    std::string base_url = "https://www.youtube.com";
    std::vector<std::string> languages{"en"};
    long timeout_seconds = 60;
};

// The video id of a watch, short, embed or youtu.be address, or of a bare 11-character id;
// empty when the source is none of these.
std::string video_id(std::string_view source);

// Fetches the timed transcript of a video ({base_url}/api/timedtext?v=ID&lang=L&fmt=json3), the
// languages tried in order. Throws NoTranscriptError when no language has one,
// TranscriptionError for a source that names no video or an error answer, the service layer's
// ConnectionFailure when no answer comes.
std::vector<AudioTranscript> fetch_video_transcript(const VideoTranscriptSettings& settings, std::string_view source);

}  // namespace orvant::transcription
