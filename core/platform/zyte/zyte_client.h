// One request through the Zyte API: the page's URL and the extraction options are POSTed as JSON
// to the endpoint, the key goes as the Basic user name (to the endpoint's origin only, never
// along a redirect), and the answer's page (its final URL, status and rendered HTML) comes back.
// No error text holds the key in any spelling (platform/service).
#pragma once

#include <stdexcept>
#include <string>

#include "platform/service/service_client.h"
#include "value/value.h"

namespace orvant::zyte {

// The API refused the request or answered with something that is not an extraction result.
class ZyteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ZyteAnswer {
    std::string url;
    long status = 200;
    std::string body;  // the rendered HTML as UTF-8, or the raw body when that was asked for
};

struct ZyteRequest {
    std::string endpoint;
    std::string key;
    std::string url;
    Value options;  // extraction options (a dict); none: {"browserHtml": true}
    long timeout_seconds = 180;
    std::size_t max_answer_bytes = std::size_t{256} << 20;
};

// Transport failures raise the service layer's ConnectionFailure/TimeoutFailure (and
// ResponseTooLargeError past max_answer_bytes); `sender` stands in for the network in tests.
ZyteAnswer zyte_extract(const ZyteRequest& request, service::Sender sender = nullptr);

}  // namespace orvant::zyte
