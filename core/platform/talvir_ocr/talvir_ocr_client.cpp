/*
 * Sends one multipart POST of a document file to the OCR service and checks its JSON answer.
 * general_document checks the file first and builds a client for this call alone, with its own
 * time-out. It registers the credentials both as secrets and as headers, then hands the response
 * to read_answer.
 */
#include "platform/talvir_ocr/talvir_ocr_client.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "host/host_rules.h"
#include "utils/base64.h"
#include "utils/file_utils.h"

namespace orvant::talvir_ocr {

std::string basic_authorization(const std::string& username, const std::string& password) {
    return "Basic " + utils::base64_encode(username + ":" + password);
}

Value read_answer(const service::Client& client, const http::Response& response, const std::string& source) {
    Value answer = client.json_object(response);
    const Dict& d = answer.as_dict();
    const Value* status = d.find("status");
    if (!status) throw MissingMember("status");
    // Only a status that is exactly the string "SUCCESS" passes; "reason" is read only on failure.
    if (!(status->is_str() && status->as_str() == "SUCCESS")) {
        const Value* reason = d.find("reason");
        if (!reason) throw MissingMember("reason");
        // The reason goes through the client's redact, so registered secrets can be masked in the
        // message.
        throw OcrRequestFailed("Talvir Vision OCR API request failed for file " + source +
                               " with reason: " + client.redact(host::str(*reason)));
    }
    return answer;
}

Value general_document(const Settings& settings, const std::string& path, const std::string& source,
                       std::optional<double> timeout_seconds) {
    // The file must open before anything is sent.
    utils::check_regular_file(path);

    service::Transport transport = settings.transport;
    // Seconds become whole milliseconds, rounded up and at least 1: 0.0004 s gives 1 and 2.5 s
    // gives 2500. No time-out gives 0.
    transport.timeout_ms = timeout_seconds ? std::max<long>(1, long(std::ceil(*timeout_seconds * 1000))) : 0;
    service::Client client("Talvir OCR request", settings.base_url, transport);
    // Secrets are registered before the send so that read_answer's redact can mask them.
    client.secrets().add_basic(settings.username, settings.password);
    client.secrets().add(settings.api_key);
    client.set_credential_headers(
        {{"Authorization", basic_authorization(settings.username, settings.password)}, {"x-api-key", settings.api_key}});

    http::Request request;
    request.method = "POST";
    request.url = client.base() + kPath;
    request.form.push_back({"image", "", path, ""});
    request.form.push_back({"table", "true", "", ""});
    return read_answer(client, client.send(std::move(request)), source);
}

}  // namespace orvant::talvir_ocr
