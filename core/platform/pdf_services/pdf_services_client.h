// Client of the PDF extraction service (Adobe PDF Services REST protocol), for its Extract
// operation:
//   1. POST {base}/token (form: client_id, client_secret) -> {"access_token"};
//   2. POST {base}/assets {"mediaType": "application/pdf"} -> {"uploadUri", "assetID"};
//   3. PUT the document to the pre-signed uploadUri, without our credentials;
//   4. POST {base}/operation/extractpdf with the asset and the fixed parameters -> 201 and a
//      location to poll (same origin as the base only);
//   5. GET the location (at the pace of service::Polling) until "done" (or "failed": OperationFailedError);
//   6. GET the result's pre-signed downloadUri, without our credentials: the archive bytes.
// Calls 2, 4 and 5 carry "Authorization: Bearer <token>" and "x-api-key: <client id>". Errors:
// the family of platform/service/service_client.h.
#pragma once

#include <string>

#include "platform/service/service_client.h"

namespace orvant::pdf_services {

inline constexpr const char* kDefaultBaseUrl = "https://pdf-services.adobe.io";

struct Settings {
    std::string client_id;
    std::string client_secret;
    std::string base_url = kDefaultBaseUrl;
    service::Transport transport;
    service::Polling polling{.interval = 1.0, .max_wait = 1800.0};
};

// Largest document uploaded (the service's own limit is 100 MB).
inline constexpr size_t kMaxDocumentBytes = size_t(100) << 20;

// The JSON body of the extract job for an uploaded asset.
std::string extract_job_body(const std::string& asset_id);

// Runs the Extract operation on the PDF file at `path` and returns the result archive's bytes.
// Throws utils::FileError when the file cannot be read (nothing is sent then).
std::string extract_pdf(const Settings& settings, const std::string& path);

}  // namespace orvant::pdf_services
