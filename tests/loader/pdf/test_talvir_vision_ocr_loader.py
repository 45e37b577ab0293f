"""The Talvir OCR loader and its client against a stand-in of the service."""

import logging

import pytest
from service_standins import (
    running,
    unused_address,
    TALVIR_ANSWER,
    TALVIR_KEY,
    TALVIR_PASSWORD,
    TALVIR_USER,
    TalvirService,
    write_pdf,
)

import orvant.loader.pdf.talvir_vision_ocr_loader as talvir_module
from orvant import _core
from orvant.loader.exception import UnsupportedFileExtensionError
from orvant.loader.pdf import TalvirVisionOCRLoader
from orvant.platform.service import (
    ClientAuthenticationError,
    HttpResponseError,
    ResourceNotFoundError,
    ResponseDecodeError,
    ServiceRequestError,
    ServiceTimeoutError,
)


@pytest.fixture
def talvir():
    with running(TalvirService) as start:
        yield start


@pytest.fixture
def pdf(tmp_path):
    return write_pdf(tmp_path / "scan.pdf")


def loader_for(service, user=TALVIR_USER, password=TALVIR_PASSWORD, key=TALVIR_KEY):
    return TalvirVisionOCRLoader(user, password, key, base_url=service.url)


def test_success_returns_the_answer_as_parsed(talvir, pdf):
    service = talvir()
    assert loader_for(service).load(pdf) == TALVIR_ANSWER
    with open(pdf, "rb") as f:
        assert service.files == [f.read()]


@pytest.mark.parametrize("call", [
    lambda loader, pdf: loader.load(source=pdf),
    lambda loader, pdf: loader.load(pdf, loaded_elements=[{"text": "earlier"}]),
    lambda loader, pdf: loader.load(pdf, [1, 2], unrelated=True),
])
def test_source_by_keyword_and_loaded_elements_change_nothing(talvir, pdf, call):
    service = talvir()
    assert call(loader_for(service), pdf) == TALVIR_ANSWER
    assert len(service.files) == 1


@pytest.mark.parametrize("answer, error, text", [
    ((200, {"status": "FAILED", "reason": "unreadable page"}), ValueError,
     "Talvir Vision OCR API request failed for file {source} with reason: unreadable page"),
    ((200, {"status": "success", "reason": "lower case"}), ValueError,
     "Talvir Vision OCR API request failed for file {source} with reason: lower case"),
    ((200, {"status": "FAILED", "reason": 7}), ValueError,
     "Talvir Vision OCR API request failed for file {source} with reason: 7"),
    ((200, {"status": "FAILED"}), KeyError, "'reason'"),
    ((200, {"text": "no status"}), KeyError, "'status'"),
    ((500, {"status": "SUCCESS"}), HttpResponseError, None),      # the status code wins; body not read
    ((404, {"status": "SUCCESS"}), ResourceNotFoundError, None),
    ((200, b"<html>oops</html>"), ResponseDecodeError, None),
    ((200, b""), ResponseDecodeError, None),
])
def test_answers_that_are_failures(talvir, tmp_path, monkeypatch, answer, error, text):
    service = talvir(answer)
    monkeypatch.chdir(tmp_path)
    write_pdf(tmp_path / "relative.pdf")
    with pytest.raises(error) as e:
        loader_for(service).load("relative.pdf")
    if text:
        assert str(e.value) == text.format(source="relative.pdf")  # the source as passed, relative
    if error is HttpResponseError:
        assert e.value.status_code == 500


@pytest.mark.parametrize("user, password, key", [
    (TALVIR_USER, "wrong", TALVIR_KEY), (TALVIR_USER, TALVIR_PASSWORD, "wrong"), ("anna.muller", TALVIR_PASSWORD, TALVIR_KEY)])
def test_refused_credentials(talvir, pdf, user, password, key):
    service = talvir()
    with pytest.raises(ClientAuthenticationError) as e:
        loader_for(service, user, password, key).load(pdf)
    assert e.value.status_code == 401


@pytest.mark.parametrize("user, password, expected", [
    ("anna.müller", "pässwörd:42", "Basic YW5uYS5tw7xsbGVyOnDDpHNzd8O2cmQ6NDI="),  # UTF-8 before Base64
    ("user", "", "Basic dXNlcjo="),                                               # the colon stays
    ("", "", "Basic Og=="),
])
def test_basic_authorization(user, password, expected):
    assert _core.platform.talvir_ocr.basic_authorization(user, password) == expected


def test_timeout_reaches_the_client(monkeypatch, pdf):
    seen = []

    class Recorder:
        def __init__(self, *args, **kwargs):
            pass

        def general_document(self, source, timeout):
            seen.append((source, timeout))
            return {"status": "SUCCESS"}

    monkeypatch.setattr(talvir_module, "TalvirOCRClient", Recorder)
    loader = TalvirVisionOCRLoader("u", "p", "k")
    loader.load(pdf)
    loader.load(pdf, timeout=None)
    loader.load(source=pdf, timeout=2.5)
    assert seen == [(pdf, 900), (pdf, None), (pdf, 2.5)]


def test_slow_answer_times_out_and_no_timeout_waits(talvir, pdf):
    service = talvir(mode="slow", delay=1.0)
    with pytest.raises(ServiceTimeoutError):
        loader_for(service).load(pdf, timeout=0.3)
    assert loader_for(service).load(pdf, timeout=None) == TALVIR_ANSWER


@pytest.mark.parametrize("timeout, error", [(0, ValueError), (-1, ValueError), ("10", TypeError)])
def test_bad_timeouts(talvir, pdf, timeout, error):
    service = talvir()
    with pytest.raises(error):
        loader_for(service).load(pdf, timeout=timeout)
    assert service.requests == []


@pytest.mark.parametrize("name, passes", [("scan.Pdf", True), ("scan.PDF", True), ("photo.png", False)])
def test_extension_check(talvir, tmp_path, name, passes):
    service = talvir()
    path = write_pdf(tmp_path / name)
    if passes:
        assert loader_for(service).load(path) == TALVIR_ANSWER
    else:
        with pytest.raises(UnsupportedFileExtensionError) as e:
            loader_for(service).load(path)
        assert e.value.message == "File extension 'png' is not supported for 'Talvir Vision OCR Loader'"
        assert service.requests == []


def test_missing_file_sends_nothing(talvir, tmp_path):
    service = talvir()
    with pytest.raises(FileNotFoundError):
        loader_for(service).load(str(tmp_path / "gone.pdf"))
    assert service.requests == []


def test_refused_connection(pdf):
    with pytest.raises(ServiceRequestError):
        TalvirVisionOCRLoader("u", "p", "k", base_url=unused_address()).load(pdf)


def test_no_secret_in_logs_reprs_or_errors(talvir, pdf, caplog):
    import base64

    caplog.set_level(logging.DEBUG)
    token = base64.b64encode(f"{TALVIR_USER}:{TALVIR_PASSWORD}".encode()).decode()
    service = talvir()
    service.standin.routes = {"/ocr/v1/general-document": lambda r: (
        400, {"message": "bad request from " + r.headers["Authorization"] + " " + r.headers["x-api-key"]})}
    loader = loader_for(service)
    with pytest.raises(HttpResponseError) as e:
        loader.load(pdf)
    client = talvir_module.TalvirOCRClient(TALVIR_USER, TALVIR_PASSWORD, TALVIR_KEY, base_url=service.url)
    shown = [repr(loader), str(loader), repr(client), str(e.value), repr(e.value), caplog.text]
    assert "Basic *** ***" in str(e.value)
    assert not [s for s in shown for secret in (TALVIR_PASSWORD, TALVIR_KEY, token) if secret in s]
