"""Stand-ins for the three services behind the service-backed PDF loaders. Each checks what the
real service checks and answers as it does; `mode` picks a failure."""

import base64
import binascii
import contextlib
import json
import socket
import re
import time
from urllib.parse import parse_qs, urlsplit

from standin_services import StandIn

KEY = "di-key-0123456789abcdef"
API_VERSION = "2024-11-30"


class LayoutService:
    """The document-analysis service. Checks the path and api-version, the key header and the
    JSON body with "base64Source"; answers 202 with an Operation-Location, then "running" polls
    (with Retry-After: 0) before the final status. Modes: "ok", "failed", "canceled",
    "server_error", "slow" (the poll answer comes after `delay` seconds), "not_json",
    "other_host" (the polling address is on another host), "no_location"."""

    def __init__(self, result, mode="ok", polls=2, delay=2.0, certificate=None):
        self.result, self.mode, self.polls, self.delay = result, mode, polls, delay
        self.documents = []  # (model id, features, decoded PDF bytes)
        self.standin = StandIn(certificate)
        self.url = self.standin.url
        self.requests = self.standin.requests
        self.standin.routes = _Dispatch(self)

    def close(self):
        self.standin.close()

    def _refused(self, request):
        if request.headers.get("Ocp-Apim-Subscription-Key") != KEY:
            return 401, {"error": {"code": "401", "message": "Access denied due to invalid subscription key."}}
        return None

    def answer(self, request):
        parts = urlsplit(request.path)
        query = parse_qs(parts.query, keep_blank_values=True)
        refused = self._refused(request)
        if refused:
            return refused
        if self.mode == "server_error":
            return 500, {"error": {"code": "InternalServerError", "message": "An unexpected error occurred."}}
        m = re.fullmatch(r"/documentintelligence/documentModels/([^/]*):analyze", parts.path)
        if request.method == "POST" and m:
            if query.get("api-version") != [API_VERSION]:
                return 404, {"error": {"code": "404", "message": "Resource not found"}}
            if m.group(1) != "prebuilt-layout":
                return 404, {"error": {"code": "ModelNotFound", "message": f"Model {m.group(1)!r} not found."}}
            if request.headers.get("Content-Type") != "application/json":
                return 415, {"error": {"code": "UnsupportedMediaType", "message": "Content type not supported."}}
            try:
                document = base64.b64decode(json.loads(request.body)["base64Source"], validate=True)
            except (ValueError, KeyError, TypeError, binascii.Error):
                return 400, {"error": {"code": "InvalidRequest", "message": "Invalid request body."}}
            features = query.get("features", [""])[0]
            self.documents.append((m.group(1), features.split(",") if features else [], document))
            host = "http://localhost:1" if self.mode == "other_host" else self.url
            location = f"{host}/documentintelligence/documentModels/{m.group(1)}/analyzeResults/r-1?api-version={API_VERSION}"
            headers = {} if self.mode == "no_location" else {"Operation-Location": location, "Retry-After": "0"}
            return 202, b"", headers
        if request.method == "GET" and parts.path.endswith("/analyzeResults/r-1"):
            polls = sum(1 for r in self.requests if r.method == "GET")
            if self.mode == "slow":
                time.sleep(self.delay)
            if self.mode == "not_json":
                return 200, b"<html>gateway</html>"
            if polls <= self.polls:
                return 200, {"status": "running", "createdDateTime": "2026-01-01T00:00:00Z"}, {"Retry-After": "0"}
            if self.mode == "failed":
                return 200, {"status": "failed", "error": {"code": "InvalidContent",
                                                             "message": "The file is corrupted or format is unsupported."}}
            if self.mode == "canceled":
                return 200, {"status": "canceled"}
            return 200, {"status": "succeeded", "analyzeResult": self.result}
        return 404, {"error": {"code": "404", "message": "Resource not found"}}


class _Dispatch(dict):
    """A route table that sends every path to one handler."""

    def __init__(self, service):
        super().__init__()
        self.service = service

    def get(self, path, default=None):
        return self.service.answer


@contextlib.contextmanager
def running(service_class, *args):
    """A starter of stand-ins of `service_class` (more arguments after `args` at each start), all
    closed at the end."""
    services = []

    def start(*more, **kwargs):
        s = service_class(*args, *more, **kwargs)
        services.append(s)
        return s

    try:
        yield start
    finally:
        for s in services:
            s.close()


def unused_address():
    """An http address on 127.0.0.1 where nothing listens."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return f"http://127.0.0.1:{s.getsockname()[1]}"


def self_signed_certificate(folder):
    """A certificate for 127.0.0.1 and its key, made with the openssl tool: (cert, key) paths."""
    import subprocess

    cert, key = str(folder / "standin.crt"), str(folder / "standin.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, capture_output=True)
    return cert, key


def write_pdf(path, body=b"stand-in document"):
    """A small file with a PDF name (the services here do not read it)."""
    data = b"%PDF-1.4\n" + body + b"\n%%EOF\n"
    path.write_bytes(data)
    return str(path)


TALVIR_USER, TALVIR_PASSWORD, TALVIR_KEY = "anna.müller", "pässwörd:42", "tv-api-key-9876543210"
TALVIR_ANSWER = {"status": "SUCCESS", "text": "Hello\nWorld", "tables": [[["a", "b"], ["1", "2"]]], "pages": 1}


def multipart_parts(request):
    """The parts of a multipart/form-data body: [(name, filename or None, content bytes)]."""
    from email.parser import BytesParser
    from email.policy import HTTP

    head = f"Content-Type: {request.headers['Content-Type']}\r\n\r\n".encode()
    message = BytesParser(policy=HTTP).parsebytes(head + request.body)
    return [(p.get_param("name", header="content-disposition"), p.get_filename(), p.get_payload(decode=True))
            for p in message.iter_parts()]


class TalvirService:
    """The Talvir OCR service. Checks the path, Basic authorization, x-api-key and the multipart
    parts ("image" with a file name, then "table" = "true"). `answer` is (status, body) of a
    successful check; modes "auth" and "slow" (after `delay` seconds) change it."""

    def __init__(self, answer=(200, TALVIR_ANSWER), mode="ok", delay=1.5):
        self.answer_given, self.mode, self.delay = answer, mode, delay
        self.standin = StandIn()
        self.url = self.standin.url
        self.requests = self.standin.requests
        self.files = []
        self.standin.routes = {"/ocr/v1/general-document": self.answer}

    def close(self):
        self.standin.close()

    def answer(self, request):
        token = base64.b64encode(f"{TALVIR_USER}:{TALVIR_PASSWORD}".encode()).decode()
        if request.method != "POST":
            return 405, {"message": "Method Not Allowed"}
        if request.headers.get("Authorization") != "Basic " + token or request.headers.get("x-api-key") != TALVIR_KEY:
            return 401, {"message": "Unauthorized"}
        parts = multipart_parts(request)
        if [(n, f is not None) for n, f, _ in parts] != [("image", True), ("table", False)] or parts[1][2] != b"true":
            return 400, {"message": "Bad multipart form"}
        self.files.append(parts[0][2])
        if self.mode == "slow":
            time.sleep(self.delay)
        return self.answer_given


ADOBE_ID, ADOBE_SECRET, ADOBE_TOKEN = "adobe-client-id-1", "p8e-adobe-secret-XYZ", "eyJhbGciOi.access.token"
EXTRACT_PARAMETERS = {"elementsToExtract": ["text", "tables"], "renditionsToExtract": ["tables", "figures"],
                      "tableOutputFormat": "csv", "includeStyling": True, "getCharBounds": True}


class PDFServicesService:
    """The PDF extraction service with its storage on another host (port). Checks the credential
    form, the bearer token and x-api-key on every call, the asset request, the job's parameters,
    and that the upload and download reach the storage without any of our credentials. Modes:
    "ok", "failed", "server_error", "not_zip", "not_json", "slow" (status polls answer after
    `delay` seconds), "echo" (an error answer that repeats the credentials)."""

    def __init__(self, archive, mode="ok", polls=1, delay=1.5):
        self.archive, self.mode, self.polls, self.delay = archive, mode, polls, delay
        self.uploads = []
        self.jobs = []
        self.api = StandIn()
        self.storage = StandIn()
        self.url = self.api.url
        self.api.routes = {"/token": self.token, "/assets": self.assets, "/operation/extractpdf": self.extract,
                           "/operation/extractpdf/job-1/status": self.status}
        self.storage.routes = {"/upload/a-1": self.upload, "/download/r-1": self.download}

    @property
    def requests(self):
        return self.api.requests + self.storage.requests

    def close(self):
        self.api.close()
        self.storage.close()

    def _authorized(self, request):
        return (request.headers.get("Authorization") == "Bearer " + ADOBE_TOKEN
                and request.headers.get("x-api-key") == ADOBE_ID)

    def token(self, request):
        if self.mode == "not_json":
            return 200, b"<html>maintenance</html>"
        form = parse_qs(request.body.decode())
        if request.headers.get("Content-Type") != "application/x-www-form-urlencoded" or \
                form != {"client_id": [ADOBE_ID], "client_secret": [ADOBE_SECRET]}:
            if self.mode == "echo":
                return 400, {"error": {"code": "bad", "message": "refused " + request.body.decode()}}
            return 401, {"error": {"code": "invalid_client", "message": "Client credentials are invalid"}}
        return 200, {"access_token": ADOBE_TOKEN, "token_type": "bearer", "expires_in": 86399}

    def assets(self, request):
        if not self._authorized(request):
            return 401, {"error": {"code": "401013", "message": "Oauth token is not valid"}}
        if json.loads(request.body) != {"mediaType": "application/pdf"}:
            return 400, {"error": {"code": "BAD_REQUEST", "message": "bad media type"}}
        return 200, {"uploadUri": self.storage.url + "/upload/a-1", "assetID": "urn:aaid:AS:UE1:a-1"}

    def upload(self, request):
        if request.method != "PUT" or {"Authorization", "x-api-key"} & set(request.headers):
            return 400, b"<Error>credentials must not reach storage</Error>", {"Content-Type": "application/xml"}
        self.uploads.append((request.headers.get("Content-Type"), request.body))
        return 200, b""

    def extract(self, request):
        if not self._authorized(request):
            return 401, {"error": {"code": "401013", "message": "Oauth token is not valid"}}
        if self.mode == "server_error":
            return 500, {"error": {"code": "INTERNAL_SERVER_ERROR", "message": "Something went wrong"}}
        body = json.loads(request.body)
        self.jobs.append(body)
        if body != dict(EXTRACT_PARAMETERS, assetID="urn:aaid:AS:UE1:a-1"):
            return 400, {"error": {"code": "BAD_PARAMS", "message": "bad parameters"}}
        return 201, b"", {"location": self.url + "/operation/extractpdf/job-1/status", "Retry-After": "0"}

    def status(self, request):
        if not self._authorized(request):
            return 401, {"error": {"code": "401013", "message": "Oauth token is not valid"}}
        if self.mode == "slow":
            time.sleep(self.delay)
        polls = sum(1 for r in self.api.requests if r.route.endswith("/status"))
        if polls <= self.polls:
            return 200, {"status": "in progress"}, {"Retry-After": "0"}
        if self.mode == "failed":
            return 200, {"status": "failed", "error": {"code": "BAD_PDF", "message": "Unable to extract content"}}
        return 200, {"status": "done", "content": {"assetID": "c-1"},
                     "resource": {"assetID": "r-1", "downloadUri": self.storage.url + "/download/r-1"}}

    def download(self, request):
        if {"Authorization", "x-api-key"} & set(request.headers):
            return 400, b"<Error>credentials must not reach storage</Error>", {"Content-Type": "application/xml"}
        if self.mode == "not_zip":
            return 200, b"this is not a zip archive", {"Content-Type": "application/zip"}
        return 200, self.archive, {"Content-Type": "application/zip"}
