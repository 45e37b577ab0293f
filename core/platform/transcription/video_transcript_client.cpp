/*
 * Extracts a video id from an address or a bare id, then fetches that video's timed transcript.
 * video_id splits scheme, host and path by hand and accepts a few known hosts and path forms.
 * id_at cuts the run of id characters at a position and keeps it only when it is exactly 11
 * characters long. fetch_video_transcript queries the timedtext endpoint once per configured
 * language, in order. It skips 404s, empty bodies and answers with no text events, and returns the
 * first non-empty result.
 */
#include "platform/transcription/video_transcript_client.h"

#include "platform/service/service_client.h"
#include "platform/transcription/service_answer.h"

namespace orvant::transcription {

namespace {

bool is_id_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_video_id(std::string_view s) {
    if (s.size() != 11) return false;
    for (char c : s)
        if (!is_id_char(c)) return false;
    return true;
}

// The id that starts at `pos`: the run of id characters there.
std::string id_at(std::string_view s, size_t pos) {
    // The run stops at the first non-id character, so "abcdefghijk&t=1" yields the 11 characters
    // before "&"; a 12-character run is rejected outright.
    size_t e = pos;
    while (e < s.size() && is_id_char(s[e])) ++e;
    std::string_view id = s.substr(pos, e - pos);
    return is_video_id(id) ? std::string(id) : std::string();
}

}  // namespace

std::string video_id(std::string_view source) {
    if (is_video_id(source)) return std::string(source);
    size_t scheme = source.find("://");
    // Without a scheme the whole source is read as host plus path, as in "youtu.be/abcdefghijk".
    std::string_view rest = scheme == std::string_view::npos ? source : source.substr(scheme + 3);
    size_t slash = rest.find('/');
    // A source with no slash after the host has no path, and so no id.
    if (slash == std::string_view::npos) return "";
    std::string_view host = rest.substr(0, slash), path = rest.substr(slash);
    if (host.substr(0, 4) == "www.") host.remove_prefix(4);
    if (host.substr(0, 2) == "m.") host.remove_prefix(2);
    if (host == "youtu.be") return id_at(path, 1);
    if (host != "youtube.com" && host != "youtube-nocookie.com" && host != "music.youtube.com") return "";
    for (std::string_view prefix : {"/shorts/", "/embed/", "/live/", "/v/"})
        if (path.substr(0, prefix.size()) == prefix) return id_at(path, prefix.size());
    size_t q = path.find('?');
    // Walks the query parameters after "?" one at a time via "&" until one starts with "v=";
    // "watch?list=x&v=abcdefghijk" finds it at the second parameter.
    while (q != std::string_view::npos && q < path.size()) {
        size_t start = q + 1;
        if (path.substr(start, 2) == "v=") return id_at(path, start + 2);
        q = path.find('&', start);
    }
    return "";
}

std::vector<AudioTranscript> fetch_video_transcript(const VideoTranscriptSettings& settings, std::string_view source) {
    std::string id = video_id(source);
    if (id.empty()) throw TranscriptionError(std::string(source) + " does not name a video");
    service::Transport transport;
    transport.timeout_ms = settings.timeout_seconds > 0 ? settings.timeout_seconds * 1000 : 0;
    const service::Client client("video transcript service", settings.base_url, transport);
    std::string tried;
    for (const std::string& lang : settings.languages) {
        http::Request req;
        // Only the language is URL-encoded; video_id limits the id to letters, digits, '-' and
        // '_'.
        req.url = client.base() + "/api/timedtext?v=" + id + "&lang=" + http::url_encode(lang) + "&fmt=json3";
        // These requests carry no credentials.
        http::Response res = client.exchange(std::move(req), service::Auth::anonymous);
        // Each language is recorded before the status checks, so the final error lists every
        // language asked, including those that answered 404.
        tried += (tried.empty() ? "" : ", ") + lang;
        if (res.status == 404) continue;
        // Any non-2xx status other than 404 ends the search at once, without trying the remaining
        // languages.
        if (res.status < 200 || res.status >= 300)
            throw TranscriptionError("video transcript service answered " + std::to_string(res.status));
        if (res.body.empty()) continue;
        std::vector<AudioTranscript> out = video_transcript_events(res.body, lang);
        if (!out.empty()) return out;
    }
    // With an empty languages list nothing is requested, and the message says "any language".
    throw NoTranscriptError("no transcript for video " + id + " in " + (tried.empty() ? "any language" : tried));
}

}  // namespace orvant::transcription
