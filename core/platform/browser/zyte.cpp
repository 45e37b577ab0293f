/*
 * Sends one extraction request to the Zyte API and turns its JSON answer into a ZyteAnswer. The
 * body carries the target URL plus the caller's options, or browserHtml alone when there are none.
 * The answer is parsed before its status is checked, so a non-200 answer that is JSON can put its
 * title and detail into the ZyteError message.
 */
#include "platform/browser/zyte.h"

#include "platform/browser/browser.h"
#include "platform/http/http_client.h"
#include "utils/base64.h"
#include "utils/json.h"

namespace orvant::browser {

ZyteAnswer zyte_extract(const ZyteRequest& request) {
    Dict body;
    body.set("url", Value(request.url));
    // Caller options replace the default browserHtml request, and an options key "url" is skipped
    // so request.url always names the target.
    if (request.options.is_dict() && !request.options.as_dict().empty()) {
        for (const auto& [k, v] : request.options.as_dict())
            if (!(k.is_str() && k.as_str() == "url")) body.set(k, v);
    } else {
        body.set("browserHtml", Value(true));
    }
    http::Request r;
    r.method = "POST";
    r.url = request.endpoint;
    r.body = json::dumps(Value(std::move(body)), -1, false);
    // The key goes as the Basic user name with an empty password: the base64 of the key followed
    // by ":".
    r.headers = {{"Content-Type", "application/json"},
                 {"Accept", "application/json"},
                 {"Authorization", "Basic " + utils::base64_encode(request.key + ":")}};
    r.timeout_seconds = request.timeout_seconds;
    r.follow_redirects = false;  // the key must not travel to another host
    r.max_body_bytes = request.max_answer_bytes;
    http::Response answer = http::send(r);

    Value doc;
    try {
        doc = json::loads(answer.body);
    } catch (const std::exception&) {
        // For text that is not JSON, a non-200 status is the more telling error, so it is reported
        // first.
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
        // Title "Bad Request" and detail "bad url" give the suffix " (Bad Request: bad url)";
        // either one alone stands without the colon.
        if (!text("detail").empty()) why += (why.empty() ? "" : ": ") + text("detail");
        throw ZyteError("The Zyte API answered " + std::to_string(answer.status) + " for " + request.url +
                        (why.empty() ? "" : " (" + why + ")"));
    }
    if (!doc.is_dict()) throw ZyteError("The Zyte API answer for " + request.url + " is not an object");
    ZyteAnswer out;
    // Falls back to the requested URL when the answer names none.
    out.url = text("url").empty() ? request.url : text("url");
    const Value* status = doc.as_dict().find("statusCode");
    if (status != nullptr && status->is_int()) out.status = long(status->as_int());
    const Value* html = doc.as_dict().find("browserHtml");
    const Value* raw = doc.as_dict().find("httpResponseBody");
    // Rendered HTML wins over the raw body, which arrives base64-encoded; with neither, body keeps
    // its default.
    if (html != nullptr && html->is_str()) out.body = html->as_str();
    else if (raw != nullptr && raw->is_str()) out.body = base64_decode(raw->as_str());
    return out;
}

}  // namespace orvant::browser
