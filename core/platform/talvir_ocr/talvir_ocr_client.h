// Client of the Talvir vision OCR service: one multipart POST of a document to
// {base_url}/ocr/v1/general-document with HTTP Basic authorization (the UTF-8 bytes of
// "user:password" in Base64) and the x-api-key header; parts "image" (the file) then "table"
// ("true"). An error status raises before the body is read; the body must be a JSON object whose
// "status" is exactly "SUCCESS", else OcrRequestFailed names the source and the answer's "reason".
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "platform/service/service_client.h"
#include "value/value.h"

namespace orvant::talvir_ocr {

inline constexpr const char* kDefaultBaseUrl = "https://api.talvir.ai";
inline constexpr const char* kPath = "/ocr/v1/general-document";

struct Settings {
    std::string username;
    std::string password;
    std::string api_key;
    std::string base_url = kDefaultBaseUrl;
    service::Transport transport;
};

// The answer's status is not "SUCCESS" (a ValueError for callers).
class OcrRequestFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// The answer lacks a member the check reads ("status", or "reason" on failure).
class MissingMember : public std::out_of_range {
public:
    using std::out_of_range::out_of_range;
};

// "Basic " and the Base64 of the UTF-8 text "user:password".
std::string basic_authorization(const std::string& username, const std::string& password);

// The answer of a 2xx response, checked: ResponseDecodeError for a body that is not a JSON object,
// MissingMember or OcrRequestFailed (naming `source`) as general_document says.
Value read_answer(const service::Client& client, const http::Response& response, const std::string& source);

// Sends the file at `path` (named `source` in the failure message) and returns the parsed answer.
// `timeout_seconds`: none for no time limit. Throws utils::FileError when the file cannot be
// opened (nothing is sent).
Value general_document(const Settings& settings, const std::string& path, const std::string& source,
                       std::optional<double> timeout_seconds);

}  // namespace orvant::talvir_ocr
