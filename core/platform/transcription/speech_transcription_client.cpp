/*
 * Sends one local audio file to a speech transcription endpoint and turns its answer into
 * transcripts. transcribe_speech checks the file first, then builds a service client that holds
 * the API key both as a bearer header and as a registered secret. It posts a multipart form and
 * hands a 2xx body to speech_transcripts. On any other status, error_text pulls the service's own
 * message, redacted, into the TranscriptionError it throws.
 */
#include "platform/transcription/speech_transcription_client.h"

#include "platform/service/service_client.h"
#include "platform/transcription/service_answer.h"
#include "utils/file_utils.h"

namespace orvant::transcription {

namespace {

// The service's own error text from an error answer, or a short excerpt of the body; cleared of
// the client's secrets.
std::string error_text(const service::Client& client, const std::string& body) {
    Value answer = parse_answer(body);
    if (answer.is_dict()) {
        // Both an error object with a message and a bare error string are accepted; anything else
        // falls back to a 200-character excerpt of the body.
        if (const Value* e = answer.as_dict().find("error")) {
            if (const std::string* m = text_member(*e, "message")) return client.redact(*m);
            if (e->is_str()) return client.redact(e->as_str());
        }
    }
    return client.secrets().redact_excerpt(body, 200);
}

}  // namespace

std::vector<AudioTranscript> transcribe_speech(const SpeechTranscriptionSettings& settings, const std::string& path) {
    utils::check_regular_file(path);  // a file that cannot be read fails before any request

    service::Transport transport;
    // A timeout of zero or less becomes 0 ms; the default 600 seconds becomes 600000.
    transport.timeout_ms = settings.timeout_seconds > 0 ? settings.timeout_seconds * 1000 : 0;
    service::Client client("speech transcription", settings.base_url, transport);
    // The key is registered before any exchange, so error text built later from the answer can be
    // redacted of it.
    client.secrets().add(settings.api_key);
    client.set_credential_headers({{"Authorization", "Bearer " + settings.api_key}});
    http::Request req;
    req.method = "POST";
    req.url = client.base() + "/v1/audio/transcriptions";
    // The file field carries the path rather than the bytes; reading the file is left to the
    // request layer.
    req.form.push_back({"file", "", path, ""});
    req.form.push_back({"model", settings.model, "", ""});
    req.form.push_back({"response_format", "verbose_json", "", ""});
    req.form.push_back({"timestamp_granularities[]", "segment", "", ""});
    http::Response res = client.exchange(std::move(req));
    // Only 2xx answers are parsed; a 401, for example, throws "speech transcription answered 401:
    // " followed by the redacted message.
    if (res.status < 200 || res.status >= 300)
        throw TranscriptionError("speech transcription answered " + std::to_string(res.status) + ": " +
                                 error_text(client, res.body));

    return speech_transcripts(res.body);
}

}  // namespace orvant::transcription
