/*
 * Fetches one page through the Zyte API. It posts a JSON body holding the url and either the
 * caller's options or browserHtml true, authenticated as Basic with the key as user and an empty
 * password, then turns the JSON answer into a ZyteAnswer. Transport failures come out as the http
 * failure kinds and everything else as ZyteError.
 */
#include "platform/zyte/zyte_client.h"

#include "platform/browser/browser.h"
#include "platform/http/http_client.h"
#include "utils/base64.h"
#include "utils/json.h"

namespace orvant::zyte {

ZyteAnswer zyte_extract(const ZyteRequest& request, service::Sender sender) {
    Dict body;
    body.set("url", Value(request.url));
    // A non-empty options dict replaces the browserHtml default entirely, and any url key in it is
    // dropped, so request.url is always the page fetched.
    if (request.options.is_dict() && !request.options.as_dict().empty()) {
        for (const auto& [k, v] : request.options.as_dict())
            if (!(k.is_str() && k.as_str() == "url")) body.set(k, v);
    } else {
        body.set("browserHtml", Value(true));
    }
    service::Transport transport;
    // Converts seconds to milliseconds; a zero or negative timeout is passed on as 0.
    transport.timeout_ms = request.timeout_seconds > 0 ? request.timeout_seconds * 1000 : 0;
    transport.max_response_bytes = request.max_answer_bytes;
    service::Client client("Zyte API", request.endpoint, transport, std::move(sender));
    // The key goes into the client's secrets as well as into the header, and the title and detail
    // quoted in an error pass through client.redact.
    client.secrets().add_basic(request.key, "", true);
    client.set_credential_headers({{"Authorization", "Basic " + utils::base64_encode(request.key + ":")}});

    http::Request r;
    r.method = "POST";
    r.url = client.base();
    r.body = json::dumps(Value(std::move(body)), -1, false);
    r.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    http::Response answer;
    // The crawl sees the transport's own failure kinds, as it does for its other handlers.
    try {
        answer = client.exchange(std::move(r));
    } catch (const service::ResponseTooLargeError& e) {
        throw http::ResponseTooLargeError(e.what());
    } catch (const service::TimeoutFailure& e) {
        throw http::Timeout(e.detail);
    } catch (const service::ConnectionFailure& e) {
        throw http::TransportError(e.detail);
    } catch (const service::ServiceError& e) {
        throw ZyteError(e.what());
    }

    Value doc;
    try {
        doc = json::loads(answer.body);
    } catch (const std::exception&) {
        if (answer.status != 200)
            throw ZyteError("The Zyte API answered " + std::to_string(answer.status) + " for " + request.url);
        throw ZyteError("The Zyte API answered with text that is not JSON for " + request.url);
    }
    auto text = [&](const char* key) -> std::string {
        const Value* v = doc.is_dict() ? doc.as_dict().find(key) : nullptr;
        return v != nullptr && v->is_str() ? v->as_str() : std::string();
    };
    if (answer.status != 200) {
        std::string why = text("title");
        // Joins title and detail with ": ", using whichever of the two is present.
        if (!text("detail").empty()) why += (why.empty() ? "" : ": ") + text("detail");
        throw ZyteError("The Zyte API answered " + std::to_string(answer.status) + " for " + request.url +
                        (why.empty() ? "" : " (" + client.redact(why) + ")"));
    }
    if (!doc.is_dict()) throw ZyteError("The Zyte API answer for " + request.url + " is not an object");
    ZyteAnswer out;
    // Falls back to the requested url when the answer has no url string.
    out.url = text("url").empty() ? request.url : text("url");
    const Value* status = doc.as_dict().find("statusCode");
    // status is set only when statusCode is an integer.
    if (status != nullptr && status->is_int()) out.status = long(status->as_int());
    const Value* html = doc.as_dict().find("browserHtml");
    const Value* raw = doc.as_dict().find("httpResponseBody");
    // browserHtml takes precedence over httpResponseBody, which is base64-decoded. With neither,
    // body stays empty.
    if (html != nullptr && html->is_str()) out.body = html->as_str();
    else if (raw != nullptr && raw->is_str()) out.body = browser::base64_decode(raw->as_str());
    return out;
}

}  // namespace orvant::zyte
