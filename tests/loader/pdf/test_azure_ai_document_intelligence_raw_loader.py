"""The document-analysis raw loader and its client against a stand-in of the service."""

import base64
import json
import logging

import pytest
from service_standins import (
    API_VERSION,
    KEY,
    LayoutService,
    running,
    self_signed_certificate,
    unused_address,
    write_pdf,
)

from orvant.loader.exception import UnsupportedFileExtensionError
from orvant.loader.pdf import AzureAIDocumentIntelligenceRawLoader
from orvant.loader.pipeline_loader import PipelineLoader
from orvant.platform.document_intelligence import DocumentIntelligenceClient
from orvant.platform.service import (
    ClientAuthenticationError,
    HttpResponseError,
    OperationFailedError,
    ResourceNotFoundError,
    ResponseDecodeError,
    ServiceError,
    ServiceRequestError,
    ServiceTimeoutError,
)

RESULT = {"apiVersion": API_VERSION, "modelId": "prebuilt-layout", "content": "Hello",
          "pages": [{"pageNumber": 1, "width": 8.5, "height": 11, "unit": "inch"}],
          "paragraphs": [{"content": "Hello", "role": "title",
                          "boundingRegions": [{"pageNumber": 1, "polygon": [1, 1, 2, 1, 2, 1.5, 1, 1.5]}]}]}


@pytest.fixture
def layout():
    with running(LayoutService, RESULT) as start:
        yield start


@pytest.fixture
def pdf(tmp_path):
    return write_pdf(tmp_path / "report.pdf")


def test_default_call_sends_the_document_and_returns_the_result_unchanged(layout, pdf):
    service = layout()
    result = AzureAIDocumentIntelligenceRawLoader(service.url + "/", KEY).load(pdf)
    assert result == RESULT
    with open(pdf, "rb") as f:
        assert service.documents == [("prebuilt-layout", [], f.read())]
    post = service.requests[0]
    assert post.method == "POST"
    assert post.path == f"/documentintelligence/documentModels/prebuilt-layout:analyze?api-version={API_VERSION}"
    # two "running" answers, then the result
    assert [r.method for r in service.requests] == ["POST", "GET", "GET", "GET"]


@pytest.mark.parametrize("call", [
    lambda loader, pdf: loader.load(source=pdf),
    lambda loader, pdf: loader.load(pdf, [{"text": "earlier"}]),
    lambda loader, pdf: loader.load(source=pdf, loaded_elements="anything", unrelated_option=3),
])
def test_source_by_keyword_and_loaded_elements_change_nothing(layout, pdf, call):
    service = layout()
    assert call(AzureAIDocumentIntelligenceRawLoader(service.url, KEY), pdf) == RESULT
    assert service.requests[0].path.endswith(f":analyze?api-version={API_VERSION}")
    assert service.documents[0][:2] == ("prebuilt-layout", [])


def test_features_reach_the_service(layout, pdf):
    service = layout()
    AzureAIDocumentIntelligenceRawLoader(service.url, KEY).load(pdf, features=["ocrHighResolution", "formulas"])
    assert service.documents[0][1] == ["ocrHighResolution", "formulas"]


@pytest.mark.parametrize("model_id, error, path_part", [
    ("", ResourceNotFoundError, "/documentModels/:analyze"),
    ("prebuilt-read", ResourceNotFoundError, "/documentModels/prebuilt-read:analyze"),
    (None, ValueError, None),
])
def test_a_present_model_id_is_used_as_given(layout, pdf, model_id, error, path_part):
    service = layout()
    with pytest.raises(error):
        AzureAIDocumentIntelligenceRawLoader(service.url, KEY).load(pdf, model_id=model_id)
    if path_part is None:
        assert service.requests == []
    else:
        assert path_part in service.requests[0].path


@pytest.mark.parametrize("name, passes", [
    ("scan.PDF", True), ("scan.Pdf", True), ("scan.pdf.bak", False), ("scan", False)])
def test_extension_check(layout, tmp_path, name, passes):
    service = layout()
    path = write_pdf(tmp_path / name)
    loader = AzureAIDocumentIntelligenceRawLoader(service.url, KEY)
    if passes:
        assert loader.load(path) == RESULT
    else:
        with pytest.raises(UnsupportedFileExtensionError) as e:
            loader.load(path)
        ext = path.rsplit(".", 1)[-1] if "." in name else path
        assert e.value.message == f"File extension {ext!r} is not supported for 'Azure AI Document Intelligence Raw Loader'"
        assert service.requests == []


def test_missing_file_fails_before_any_request(layout, tmp_path):
    service = layout()
    missing = str(tmp_path / "missing.pdf")
    with pytest.raises(FileNotFoundError) as e:
        AzureAIDocumentIntelligenceRawLoader(service.url, KEY).load(missing)
    assert e.value.filename == missing
    assert service.requests == []


@pytest.mark.parametrize("mode, key, error, text", [
    ("ok", "wrong-key", ClientAuthenticationError, "invalid subscription key"),
    ("server_error", KEY, HttpResponseError, "An unexpected error occurred"),
    ("failed", KEY, OperationFailedError, "InvalidContent: The file is corrupted"),
    ("canceled", KEY, OperationFailedError, "canceled"),
    ("not_json", KEY, ResponseDecodeError, "not JSON"),
    ("no_location", KEY, ResponseDecodeError, "Operation-Location"),
    ("other_host", KEY, ServiceError, "another host"),
])
def test_failure_modes(layout, pdf, mode, key, error, text):
    service = layout(mode)
    with pytest.raises(error, match=text) as e:
        AzureAIDocumentIntelligenceRawLoader(service.url, key).load(pdf)
    if issubclass(error, HttpResponseError):
        assert e.value.status_code == (401 if error is ClientAuthenticationError else 500)
    if mode == "other_host":  # the polling address elsewhere never got a request with the key
        assert [r.method for r in service.requests] == ["POST"]


def test_error_status_kinds_are_distinct():
    assert issubclass(ClientAuthenticationError, HttpResponseError)
    assert not issubclass(ResourceNotFoundError, ClientAuthenticationError)
    assert issubclass(ServiceTimeoutError, TimeoutError) and issubclass(ServiceTimeoutError, ServiceRequestError)
    assert issubclass(ServiceRequestError, ConnectionError)


def test_slow_answer_times_out(layout, pdf):
    service = layout("slow", delay=1.5)
    client = DocumentIntelligenceClient(service.url, KEY, poll_interval=0, timeout=0.3)
    with pytest.raises(ServiceTimeoutError):
        client.analyze_document("prebuilt-layout", pdf)


def test_analysis_that_never_ends_is_bounded(layout, pdf):
    service = layout(polls=10_000)
    client = DocumentIntelligenceClient(service.url, KEY, poll_interval=0.01, max_wait=0.3)
    with pytest.raises(ServiceTimeoutError, match="did not end"):
        client.analyze_document("prebuilt-layout", pdf)


def test_refused_connection(pdf):
    with pytest.raises(ServiceRequestError):
        AzureAIDocumentIntelligenceRawLoader(unused_address(), KEY).load(pdf)


def test_tls_is_verified_and_a_ca_file_lets_a_self_signed_service_in(tmp_path, pdf):
    cert, key = self_signed_certificate(tmp_path)
    service = LayoutService(RESULT, certificate=(cert, key))
    try:
        assert service.url.startswith("https://")
        with pytest.raises(ServiceRequestError):
            AzureAIDocumentIntelligenceRawLoader(service.url, KEY).load(pdf)
        assert AzureAIDocumentIntelligenceRawLoader(service.url, KEY, ca_file=cert).load(pdf) == RESULT
    finally:
        service.close()


def test_the_key_is_never_logged_shown_or_echoed(layout, pdf, caplog):
    caplog.set_level(logging.DEBUG)
    echo = layout()
    # a service that echoes the key back in its error text
    echo.standin.routes = {"/documentintelligence/documentModels/prebuilt-layout:analyze": lambda r: (
        400, {"error": {"code": "Bad", "message": "bad key " + r.headers["Ocp-Apim-Subscription-Key"]}})}
    loader = AzureAIDocumentIntelligenceRawLoader(echo.url, KEY)
    client = DocumentIntelligenceClient(echo.url, KEY)
    with pytest.raises(HttpResponseError) as e:
        loader.load(pdf)
    shown = [repr(loader), str(loader), repr(client), str(e.value), repr(e.value), caplog.text]
    assert "bad key ***" in str(e.value)
    assert all(KEY not in s for s in shown)
    assert echo.requests[0].headers["Ocp-Apim-Subscription-Key"] == KEY  # it was sent to its own host


def test_in_a_pipeline_the_next_loader_receives_the_analysis(layout, pdf):
    service = layout()
    seen = []

    class Probe(AzureAIDocumentIntelligenceRawLoader):
        def load(self, source, loaded_elements=None, **kwargs):
            seen.append(loaded_elements)
            return loaded_elements

    pipeline = PipelineLoader()
    pipeline.add_loader(AzureAIDocumentIntelligenceRawLoader(service.url, KEY))
    pipeline.add_loader(Probe("", ""))
    out = pipeline.load(pdf)
    assert seen == [RESULT] and out == RESULT


def test_the_body_is_the_document_in_base64_json(layout, pdf):
    service = layout()
    AzureAIDocumentIntelligenceRawLoader(service.url, KEY).load(pdf)
    body = json.loads(service.requests[0].body)
    with open(pdf, "rb") as f:
        assert body == {"base64Source": base64.b64encode(f.read()).decode()}


def test_a_redirect_elsewhere_is_not_followed_with_the_key(layout, pdf):
    service = layout()
    elsewhere = layout()
    service.standin.routes = {"/documentintelligence/documentModels/prebuilt-layout:analyze": (
        307, b"", {"Location": elsewhere.url + "/documentintelligence/documentModels/prebuilt-layout:analyze"})}
    with pytest.raises(HttpResponseError) as e:
        AzureAIDocumentIntelligenceRawLoader(service.url, KEY).load(pdf)
    assert e.value.status_code == 307
    assert elsewhere.requests == []


def test_an_answer_past_the_cap_is_refused(layout, pdf):
    from orvant.platform.service import ResponseTooLargeError

    big = dict(RESULT, content="x" * 100_000)
    service = LayoutService(big)
    try:
        with pytest.raises(ResponseTooLargeError):
            DocumentIntelligenceClient(service.url, KEY, poll_interval=0,
                                       max_response_bytes=50_000).analyze_document("prebuilt-layout", pdf)
        assert DocumentIntelligenceClient(service.url, KEY, poll_interval=0,
                                          max_response_bytes=200_000).analyze_document("prebuilt-layout", pdf) == big
    finally:
        service.close()
