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
#include "utils/fuzz_support.h"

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

    return fuzz::run([&] {
        check_shown(client->error_message(response.body));
        check_shown(client->redact(response.body));
        // Whatever a client refuses an answer with, its text shows no secret.
        for (const auto& refused : {
                 fuzz::refusal([&] { talvir_ocr::read_answer(*client, response, "f.pdf"); }),
                 fuzz::refusal([&] {
                     for (const auto& t : transcription::speech_transcripts(response.body)) (void)t;
                 }),
                 fuzz::refusal([&] { (void)transcription::video_transcript_events(response.body, "en"); }),
             })
            if (refused) check_shown(*refused);
    });
}
