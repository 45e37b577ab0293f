#pragma once

#include <string>
#include <vector>

#include "platform/transcription/audio_transcript.h"

namespace orvant::transcription {

struct SpeechTranscriptionSettings {
    std::string base_url = "https://api.openai.com";
    std::string api_key;
    std::string model = "whisper-1";
    long timeout_seconds = 600;
};

// Uploads a local audio file to the speech-transcription service ({base_url}/v1/audio/
// transcriptions, multipart, bearer key) and returns its segments with the detected language.
// A source that is not a readable regular file throws utils::FileError (its errno and path)
// before anything is sent; an error answer (its status and the service's message, never the
// key in any spelling) or an answer without text throws TranscriptionError; no answer at all,
// the service layer's ConnectionFailure. The key goes to the base address's origin only.
std::vector<AudioTranscript> transcribe_speech(const SpeechTranscriptionSettings& settings, const std::string& path);

}  // namespace orvant::transcription
