#include "platform/transcription/speech_transcription_client.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "platform/http/http_client.h"

namespace orvant::transcription {

namespace {

std::string trim_slash(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// The service's own error text from an error answer, or a short excerpt of the body.
std::string error_text(const std::string& body) {
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_object() && j.contains("error")) {
        const auto& e = j["error"];
        if (e.is_object() && e.contains("message") && e["message"].is_string()) return e["message"].get<std::string>();
        if (e.is_string()) return e.get<std::string>();
    }
    return body.substr(0, 200);
}

}  // namespace

std::vector<AudioTranscript> transcribe_speech(const SpeechTranscriptionSettings& settings, const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        throw TranscriptionError(path + " is not a readable local audio file");

    http::Request req;
    req.method = "POST";
    req.url = trim_slash(settings.base_url) + "/v1/audio/transcriptions";
    req.headers.emplace_back("Authorization", "Bearer " + settings.api_key);
    req.form.push_back({"file", "", path, ""});
    req.form.push_back({"model", settings.model, "", ""});
    req.form.push_back({"response_format", "verbose_json", "", ""});
    req.form.push_back({"timestamp_granularities[]", "segment", "", ""});
    req.timeout_seconds = settings.timeout_seconds;
    http::Response res = http::send(req);
    if (res.status < 200 || res.status >= 300)
        throw TranscriptionError("speech transcription answered " + std::to_string(res.status) + ": " +
                                 error_text(res.body));

    auto j = nlohmann::json::parse(res.body, nullptr, false);
    if (!j.is_object()) throw TranscriptionError("speech transcription gave an answer that is not a JSON object");
    std::string lang = j.contains("language") && j["language"].is_string() ? j["language"].get<std::string>() : "";
    std::vector<AudioTranscript> out;
    if (j.contains("segments") && j["segments"].is_array() && !j["segments"].empty()) {
        for (const auto& s : j["segments"]) {
            if (!s.is_object() || !s.contains("text") || !s["text"].is_string())
                throw TranscriptionError("speech transcription gave a segment without text");
            AudioTranscript t;
            t.text = s["text"].get<std::string>();
            t.start_time = s.value("start", 0.0);
            t.end_time = s.value("end", 0.0);
            t.lang_id = lang;
            out.push_back(std::move(t));
        }
    } else if (j.contains("text") && j["text"].is_string()) {
        AudioTranscript t;
        t.text = j["text"].get<std::string>();
        t.end_time = j.contains("duration") && j["duration"].is_number() ? j["duration"].get<double>() : 0.0;
        t.lang_id = lang;
        out.push_back(std::move(t));
    } else {
        throw TranscriptionError("speech transcription gave an answer without text");
    }
    return out;
}

}  // namespace orvant::transcription
