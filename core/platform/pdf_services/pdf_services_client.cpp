/*
 * Runs the PDF extraction service's Extract operation on one local PDF as a fixed sequence of HTTP
 * calls: token, asset creation, upload, job submission, polling, download. Each step takes what it
 * needs from the answer before it, so the order cannot change. One service::Client on the base URL
 * holds the secrets it knows of and, once the token is in, the bearer and API-key headers. The
 * upload and the download each use their own client on a pre-signed address, with anonymous auth.
 */
#include "platform/pdf_services/pdf_services_client.h"

#include "utils/file_utils.h"
#include "utils/json.h"

namespace orvant::pdf_services {

std::string extract_job_body(const std::string& asset_id) {
    // Only the asset id varies from job to job. Every job asks for text and tables, table and
    // figure renditions, tables as CSV, styling and character bounds.
    Dict body{{"assetID", asset_id},
              {"elementsToExtract", Value::list({"text", "tables"})},
              {"renditionsToExtract", Value::list({"tables", "figures"})},
              {"tableOutputFormat", "csv"},
              {"includeStyling", true},
              {"getCharBounds", true}};
    return json::dumps(Value(std::move(body)));
}

std::string extract_pdf(const Settings& settings, const std::string& path) {
    // Read before any client exists, so a missing, unreadable or too large file stops the call
    // before anything is sent.
    std::string document = service::read_document(path, kMaxDocumentBytes);

    service::Client client("PDF extraction", settings.base_url, settings.transport);
    // Added before the first call, because the token request below carries the secret in its body.
    client.secrets().add(settings.client_secret);

    http::Request token_request;
    token_request.method = "POST";
    token_request.url = client.base() + "/token";
    token_request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    // Both values are URL-encoded: an '&' or '=' inside the id or secret would otherwise split the
    // form into other fields.
    token_request.body = "client_id=" + http::url_encode(settings.client_id) +
                         "&client_secret=" + http::url_encode(settings.client_secret);
    Value token_answer = client.json_object(client.send(std::move(token_request)));
    const std::string token = client.text_member(token_answer, "access_token", "PDF extraction token");
    // The token becomes a secret as soon as it is known. From here on, every send through `client`
    // carries these two headers.
    client.secrets().add(token);
    client.set_credential_headers({{"Authorization", "Bearer " + token}, {"x-api-key", settings.client_id}});

    http::Request asset_request;
    asset_request.method = "POST";
    asset_request.url = client.base() + "/assets";
    asset_request.headers = {{"Content-Type", "application/json"}};
    asset_request.body = R"({"mediaType": "application/pdf"})";
    Value asset = client.json_object(client.send(std::move(asset_request)));
    const std::string upload_uri = client.text_member(asset, "uploadUri", "PDF extraction asset");
    const std::string asset_id = client.text_member(asset, "assetID", "PDF extraction asset");

    // The pre-signed address is the storage's own: none of our credentials go there.
    http::Request upload;
    upload.method = "PUT";
    upload.url = upload_uri;
    upload.headers = {{"Content-Type", "application/pdf"}};
    upload.body = std::move(document);
    // A client of its own on the upload address, so the headers set on `client` are not attached.
    // The answer's body is not read.
    service::Client storage("PDF extraction upload", upload_uri, settings.transport);
    storage.send(std::move(upload), service::Auth::anonymous);

    http::Request job;
    job.method = "POST";
    job.url = client.base() + "/operation/extractpdf";
    job.headers = {{"Content-Type", "application/json"}};
    job.body = extract_job_body(asset_id);
    http::Response submitted = client.send(std::move(job));
    const std::string* location = submitted.header("location");
    // A missing or empty location ends the run with the status the service gave.
    if (!location || location->empty())
        throw service::ResponseDecodeError("PDF extraction: the service answered " + std::to_string(submitted.status) +
                                           " without a location to poll");
    const std::string status_url = *location;

    // The callback returns true to stop polling on "done" and false to poll again on "in
    // progress". A "failed" job raises OperationFailedError, with the service's message when there
    // is one. Any other status raises ResponseDecodeError, with the status passed through
    // client.redact.
    Value state = client.poll_job(status_url, submitted, settings.polling, [&](const Value& state, const http::Response& answer) {
        const std::string& status = client.text_member(state, "status", "PDF extraction job");
        if (status == "done") return true;
        if (status == "failed") {
            std::string message = client.error_message(answer.body);
            throw service::OperationFailedError("PDF extraction failed" + (message.empty() ? "" : ": " + message));
        }
        if (status != "in progress")
            throw service::ResponseDecodeError("PDF extraction: unknown job status " + client.redact(status));
        return false;
    });
    // The finished state must hold a "resource" dictionary carrying the download address.
    const Value* resource = state.as_dict().find("resource");
    if (!resource || !resource->is_dict())
        throw service::ResponseDecodeError("PDF extraction: the finished job has no resource");
    const std::string download_uri = client.text_member(*resource, "downloadUri", "PDF extraction job");

    http::Request download;
    download.url = download_uri;
    service::Client result("PDF extraction download", download_uri, settings.transport);
    // The archive bytes are the body of the anonymous download, returned unchanged.
    return result.send(std::move(download), service::Auth::anonymous).body;
}

}  // namespace orvant::pdf_services
