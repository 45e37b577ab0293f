#include "platform/pdf_services/pdf_services_client.h"

#include "utils/file_utils.h"
#include "utils/json.h"

namespace orvant::pdf_services {

std::string extract_job_body(const std::string& asset_id) {
    Dict body{{"assetID", asset_id},
              {"elementsToExtract", Value::list({"text", "tables"})},
              {"renditionsToExtract", Value::list({"tables", "figures"})},
              {"tableOutputFormat", "csv"},
              {"includeStyling", true},
              {"getCharBounds", true}};
    return json::dumps(Value(std::move(body)));
}

std::string extract_pdf(const Settings& settings, const std::string& path) {
    std::string document = service::read_document(path, kMaxDocumentBytes);

    std::string base = settings.base_url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    const std::string origin = service::origin_of(base);
    std::vector<std::string> secrets{settings.client_secret};
    const char* what = "PDF extraction";

    http::Request token_request;
    token_request.method = "POST";
    token_request.url = base + "/token";
    token_request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    token_request.body = "client_id=" + http::url_encode(settings.client_id) +
                         "&client_secret=" + http::url_encode(settings.client_secret);
    Value token_answer = service::json_object(service::send(std::move(token_request), settings.transport, secrets, origin, what), what);
    const std::string token = service::text_member(token_answer, "access_token", "PDF extraction token");
    secrets.push_back(token);
    const http::Headers auth{{"Authorization", "Bearer " + token}, {"x-api-key", settings.client_id}};

    http::Request asset_request;
    asset_request.method = "POST";
    asset_request.url = base + "/assets";
    asset_request.headers = auth;
    asset_request.headers.emplace_back("Content-Type", "application/json");
    asset_request.body = R"({"mediaType": "application/pdf"})";
    Value asset = service::json_object(service::send(std::move(asset_request), settings.transport, secrets, origin, what), what);
    const std::string upload_uri = service::text_member(asset, "uploadUri", "PDF extraction asset");
    const std::string asset_id = service::text_member(asset, "assetID", "PDF extraction asset");

    // The pre-signed address is the storage's own: none of our credentials go there.
    http::Request upload;
    upload.method = "PUT";
    upload.url = upload_uri;
    upload.headers = {{"Content-Type", "application/pdf"}};
    upload.body = std::move(document);
    service::send(std::move(upload), settings.transport, {}, {}, "PDF extraction upload");

    http::Request job;
    job.method = "POST";
    job.url = base + "/operation/extractpdf";
    job.headers = auth;
    job.headers.emplace_back("Content-Type", "application/json");
    job.body = extract_job_body(asset_id);
    http::Response submitted = service::send(std::move(job), settings.transport, secrets, origin, what);
    const std::string* location = submitted.header("location");
    if (!location || location->empty())
        throw service::ResponseDecodeError("PDF extraction: the service answered " + std::to_string(submitted.status) +
                                           " without a location to poll");
    const std::string status_url = *location;

    Value state = service::poll_job(
        status_url, auth, submitted, settings.polling, settings.transport, secrets, origin, what,
        [&](const Value& state, const http::Response& answer) {
            const std::string& status = service::text_member(state, "status", "PDF extraction job");
            if (status == "done") return true;
            if (status == "failed") {
                std::string message = service::redact(service::error_message(answer.body), secrets);
                throw service::OperationFailedError("PDF extraction failed" + (message.empty() ? "" : ": " + message));
            }
            if (status != "in progress") throw service::ResponseDecodeError("PDF extraction: unknown job status " + status);
            return false;
        });
    const Value* resource = state.as_dict().find("resource");
    if (!resource || !resource->is_dict())
        throw service::ResponseDecodeError("PDF extraction: the finished job has no resource");
    const std::string download_uri = service::text_member(*resource, "downloadUri", "PDF extraction job");

    http::Request download;
    download.url = download_uri;
    return service::send(std::move(download), settings.transport, {}, {}, "PDF extraction download").body;
}

}  // namespace orvant::pdf_services
