// libFuzzer entry point: any bytes as the body of an outside service's answer, read as the clients
// read it: a service's own error text, the Talvir OCR answer check, the speech transcription
// segments and the video transcript events. Bad answers must end in the clients' own errors,
// never in a crash or a hang, and no error text may show the client's secret as sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/service/service_client.h"
#include "platform/talvir_ocr/talvir_ocr_client.h"
#include "platform/transcription/service_answer.h"

namespace {

constexpr const char* kSecret = "k3y/+Secret";

void check_shown(const std::string& text) {
    if (text.find(kSecret) != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvant;
    static service::Client* client = [] {
        auto* c = new service::Client("Talvir OCR request", "https://ocr.example");
        c->secrets().add_basic("user", kSecret);
        c->secrets().add(kSecret);
        return c;
    }();
    http::Response response;
    response.status = 200;
    response.body.assign(reinterpret_cast<const char*>(data), size);

    check_shown(client->error_message(response.body));
    check_shown(client->redact(response.body));
    try {
        talvir_ocr::read_answer(*client, response, "f.pdf");
    } catch (const service::ResponseDecodeError& e) {
        check_shown(e.what());
    } catch (const talvir_ocr::MissingMember&) {
    } catch (const talvir_ocr::OcrRequestFailed& e) {
        check_shown(e.what());
    }
    try {
        for (const auto& t : transcription::speech_transcripts(response.body)) (void)t;
    } catch (const transcription::TranscriptionError&) {
    }
    try {
        (void)transcription::video_transcript_events(response.body, "en");
    } catch (const transcription::TranscriptionError&) {
    }
    return 0;
}
