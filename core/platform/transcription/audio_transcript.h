// Audio-to-text converters: HTTP clients of a speech-transcription service and of a video
// transcript service, each giving transcript segments.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace orvant::transcription {

// One transcript segment: its text, where it starts and ends (seconds) and its language.
struct AudioTranscript {
    std::string text;
    double start_time = 0;
    double end_time = 0;
    std::string lang_id;
};

// The service could not give a transcript (an error answer, a malformed answer, a source the
// converter cannot take).
class TranscriptionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The source has no transcript at all.
class NoTranscriptError : public TranscriptionError {
public:
    using TranscriptionError::TranscriptionError;
};

}  // namespace orvant::transcription
