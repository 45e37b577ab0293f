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

Value general_document(const Settings& settings, const std::string& path, const std::string& source,
                       std::optional<double> timeout_seconds) {
    // The file must open before anything is sent.
    utils::check_regular_file(path);

    std::string authorization = basic_authorization(settings.username, settings.password);
    std::vector<std::string> secrets{settings.password, settings.api_key, authorization.substr(6)};
    std::string base = settings.base_url;
    while (!base.empty() && base.back() == '/') base.pop_back();

    http::Request request;
    request.method = "POST";
    request.url = base + kPath;
    request.headers = {{"Authorization", authorization}, {"x-api-key", settings.api_key}};
    request.form.push_back({"image", "", path, ""});
    request.form.push_back({"table", "true", "", ""});
    service::Transport transport = settings.transport;
    transport.timeout_ms = timeout_seconds ? std::max<long>(1, long(std::ceil(*timeout_seconds * 1000))) : 0;
    http::Response response =
        service::send(std::move(request), transport, secrets, service::origin_of(base), "Talvir OCR request");

    Value answer = service::json_object(response, "Talvir OCR request");
    const Dict& d = answer.as_dict();
    const Value* status = d.find("status");
    if (!status) throw MissingMember("status");
    if (!(status->is_str() && status->as_str() == "SUCCESS")) {
        const Value* reason = d.find("reason");
        if (!reason) throw MissingMember("reason");
        throw OcrRequestFailed("Talvir Vision OCR API request failed for file " + source +
                               " with reason: " + host::str(*reason));
    }
    return answer;
}

}  // namespace orvant::talvir_ocr
