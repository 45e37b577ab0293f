"""The PDF extraction loader: its client against a stand-in of the service, and the archive
conversion checked against Python's zipfile, csv, base64 and json on generated archives."""

import base64
import csv
import io
import json
import logging
import zipfile

import pytest
from service_standins import (
    running,
    unused_address,
    ADOBE_ID,
    ADOBE_SECRET,
    ADOBE_TOKEN,
    PDFServicesService,
    write_pdf,
)

from orvant.loader.exception import UnsupportedFileExtensionError
from orvant.loader.pdf import AdobePDFExtractLoader
from orvant.platform.pdf_services import PDFServices, ServicePrincipalCredentials
from orvant.platform.service import (
    ClientAuthenticationError,
    HttpResponseError,
    OperationFailedError,
    ResponseDecodeError,
    ServiceRequestError,
    ServiceTimeoutError,
)


def make_zip(members):
    """A ZIP archive of (name, bytes) members, in order; a name ending in "/" is a folder."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members:
            if name.endswith("/"):
                z.writestr(zipfile.ZipInfo(name), b"")
            else:
                z.writestr(name, data)
    return out.getvalue()


def oracle(data):
    """The conversion written with the standard library."""
    out = {}
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        for name in z.namelist():
            if name.endswith(".json"):
                with z.open(name) as f:
                    out[name] = json.load(f)
            elif name.endswith(".csv"):
                with z.open(name) as f:
                    out[name] = list(csv.reader(io.TextIOWrapper(f, encoding="utf-8", newline=None)))
            elif name.endswith(".png"):
                with z.open(name) as f:
                    out[name] = base64.b64encode(f.read()).decode()
    return out


def convert(data):
    return AdobePDFExtractLoader("id", "secret")._result_stream_to_dict(data)


PNG = b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 3
STRUCTURED = {"version": {"json_export": "1.3"}, "elements": [
    {"Path": "//Document/H1", "Text": "Report \u2013 2026 ", "Font": {"name": "Arial", "weight": 700},
     "Bounds": [72.0, 700.5, 300.25, 720.0], "CharBounds": [[72.0, 700.5, 80.1, 720.0]]},
    {"Path": "//Document/Table", "filePaths": ["tables/fileoutpart0.csv", "tables/fileoutpart1.png"]}],
    "pages": [{"page_number": 0, "width": 612, "height": 792}], "big": 12345678901234567890123, "tiny": 1e-300}

CSV_CASES = [
    b"a,b,c\r\n1,2,3\r\n",
    b'"x, y","multi\r\nline","he said ""hi"""\n',
    b"first\n\nafter empty\n",
    "\ufeffHeader,Col\nv,w\n".encode(),
    b"mac\rline\rends",
    b'"quoted"tail,x\nin"side,y\n',
    b'a, b ,  c\n',
    b'"open quote at end\nruns on',
    b'"",,""\n,\n',
    "caf\u00e9,\u65e5\u672c,\U0001F600\n".encode(),
    b"nul\x00inside,z\n",
    b"",
    b"no newline at end",
]


def test_generated_extraction_archive_matches_the_standard_library():
    members = [("structuredData.json", json.dumps(STRUCTURED).encode()),
               ("tables/", b""),
               ("tables/fileoutpart0.csv", CSV_CASES[1]),
               ("tables/fileoutpart1.png", PNG),
               ("figures/fileoutpart2.png", b""),
               ("figures/notes.txt", b"skipped"),
               ("figures/IMAGE.PNG", PNG),
               ("meta.Json", b"{}"),
               ("double.json.png", b"{}"),
               ("utf8-bom.json", b"\xef\xbb\xbf[1, 2]"),
               ("utf16.json", json.dumps({"k": "\u00e9\U0001F600"}).encode("utf-16")),
               ("utf16le.json", b'{"x": 1}'.decode().encode("utf-16-le")),
               ("n\u00e4me/f\u00fc\u00df.csv", b"1,2\n")]
    members += [(f"tables/case{i}.csv", data) for i, data in enumerate(CSV_CASES)]
    data = make_zip(members)
    got = convert(data)
    assert got == oracle(data)
    assert list(got) == list(oracle(data))  # archive order
    assert got["figures/fileoutpart2.png"] == ""
    assert got["double.json.png"] == base64.b64encode(b"{}").decode()
    assert got["tables/case3.csv"][0][0] == "\ufeffHeader"
    assert got["tables/case1.csv"] == [["x, y", "multi\nline", 'he said "hi"']]
    assert got["tables/case2.csv"] == [["first"], [], ["after empty"]]
    assert not {"tables/", "figures/notes.txt", "figures/IMAGE.PNG", "meta.Json"} & set(got)


def test_an_archive_without_known_members_gives_an_empty_mapping():
    assert convert(make_zip([("a.txt", b"x"), ("b/", b""), ("c.XML", b"<x/>")])) == {}


def test_bytes_like_results_are_read():
    data = make_zip([("a.csv", b"1,2\n")])
    assert convert(bytearray(data)) == convert(memoryview(data)) == {"a.csv": [["1", "2"]]}


def failure(convert_with, data):
    """What a caller reads of a failed conversion: the error's type, its text, and the document,
    position or bytes it names."""
    with pytest.raises(Exception) as info:
        convert_with(data)
    e = info.value
    return (type(e), str(e)) + tuple(getattr(e, a, None) for a in ("doc", "pos", "encoding", "object", "start", "end"))


@pytest.mark.parametrize("members", [
    [("good.json", b"{}"), ("bad.json", b"{not json")],
    [("bad.json", '{"caf\u00e9": 1,\n "b": tru}'.encode())],
    [("bad.json", b"\xff\xfe\x00")],
    [("bad.json", b"\xfe\xff\x00")],
    [("bad.json", b"\xff\xfe\x00\x00\x00\x00\x11\x00")],
    [("bad.csv", b"caf\xe9,x\n")],
    [("surrogate.csv", b"\xed\xa0\x80\n")],
    [("long.csv", b"x" * 131073)],
], ids=["json", "json-line-2", "utf-16-le-cut", "utf-16-be-cut", "utf-32-beyond-unicode", "csv-latin-1",
        "csv-surrogate", "csv-field-too-long"])
def test_one_bad_member_fails_the_whole_conversion_as_the_standard_library_does(members):
    data = make_zip(members)
    assert failure(convert, data) == failure(oracle, data)


def test_a_member_nested_too_deep_is_a_recursion_error():
    with pytest.raises(RecursionError):
        convert(make_zip([("deep.json", b"[" * 5000 + b"]" * 5000)]))


def test_a_field_at_the_limit_is_read():
    data = make_zip([("edge.csv", b"x" * 131072)])
    assert convert(data) == oracle(data)


# Named: the cut archive's bytes hold the time it was made, and the names must be the same in every
# process that collects the tests (pytest-xdist's workers).
@pytest.mark.parametrize("data", [b"", b"not a zip at all", b"PK\x03\x04broken", make_zip([("a.csv", b"1")])[:-30]],
                         ids=["empty", "text", "broken header", "cut short"])
def test_data_that_is_not_a_zip_archive(data):
    with pytest.raises(zipfile.BadZipFile):
        convert(data)


def test_a_damaged_member_is_an_error():
    data = bytearray(make_zip([("a.json", json.dumps(list(range(2000))).encode())]))
    at = data.index(b"a.json") + 6 + 20  # inside the deflated data of the first member
    data[at] ^= 0xFF
    with pytest.raises(zipfile.BadZipFile):
        convert(bytes(data))


# --- the service exchange

ARCHIVE = make_zip([("structuredData.json", json.dumps(STRUCTURED).encode()),
                    ("tables/fileoutpart0.csv", CSV_CASES[0]), ("tables/fileoutpart1.png", PNG)])


@pytest.fixture
def adobe():
    with running(PDFServicesService, ARCHIVE) as start:
        yield start


@pytest.fixture
def pdf(tmp_path):
    return write_pdf(tmp_path / "paper.pdf")


def loader_for(service, client_id=ADOBE_ID, client_secret=ADOBE_SECRET):
    return AdobePDFExtractLoader(client_id, client_secret, base_url=service.url)


def test_extraction_uploads_without_credentials_and_converts_the_result(adobe, pdf):
    service = adobe()
    assert loader_for(service).load(pdf) == oracle(ARCHIVE)
    with open(pdf, "rb") as f:
        assert service.uploads == [("application/pdf", f.read())]
    assert len(service.jobs) == 1
    routes = [(r.method, r.route) for r in service.requests]
    assert routes == [("POST", "/token"), ("POST", "/assets"), ("POST", "/operation/extractpdf"),
                      ("GET", "/operation/extractpdf/job-1/status"), ("GET", "/operation/extractpdf/job-1/status"),
                      ("PUT", "/upload/a-1"), ("GET", "/download/r-1")]


@pytest.mark.parametrize("call", [
    lambda loader, pdf: loader.load(source=pdf),
    lambda loader, pdf: loader.load(pdf, [{"text": "earlier"}], anything=1),
])
def test_source_by_keyword_and_options_change_nothing(adobe, pdf, call):
    service = adobe()
    assert call(loader_for(service), pdf) == oracle(ARCHIVE)


@pytest.mark.parametrize("mode, secret, error, text", [
    ("ok", "wrong-secret", ClientAuthenticationError, "Client credentials are invalid"),
    ("failed", ADOBE_SECRET, OperationFailedError, "Unable to extract content"),
    ("server_error", ADOBE_SECRET, HttpResponseError, "Something went wrong"),
    ("not_json", ADOBE_SECRET, ResponseDecodeError, "not JSON"),
    ("not_zip", ADOBE_SECRET, zipfile.BadZipFile, "not a ZIP archive"),
])
def test_failure_modes(adobe, pdf, mode, secret, error, text):
    service = adobe(mode)
    with pytest.raises(error, match=text):
        loader_for(service, client_secret=secret).load(pdf)


def test_slow_status_times_out(adobe, pdf):
    service = adobe("slow", delay=1.0)
    client = PDFServices(ServicePrincipalCredentials(ADOBE_ID, ADOBE_SECRET), base_url=service.url, timeout=0.3,
                         poll_interval=0)
    with pytest.raises(ServiceTimeoutError):
        client.extract_pdf(pdf)


def test_a_job_that_never_ends_is_bounded(adobe, pdf):
    service = adobe(polls=10_000)
    client = PDFServices(ServicePrincipalCredentials(ADOBE_ID, ADOBE_SECRET), base_url=service.url,
                         poll_interval=0.01, max_wait=0.3)
    with pytest.raises(ServiceTimeoutError, match="did not end"):
        client.extract_pdf(pdf)


@pytest.mark.parametrize("name, ext", [("paper.PDF", None), ("paper.pdf.zip", "zip"), ("paper", "FULL")])
def test_extension_guard(adobe, tmp_path, name, ext):
    service = adobe()
    path = write_pdf(tmp_path / name)
    if ext is None:
        assert loader_for(service).load(path) == oracle(ARCHIVE)
        return
    with pytest.raises(UnsupportedFileExtensionError) as e:
        loader_for(service).load(path)
    shown = path if ext == "FULL" else ext
    assert e.value.message == f"File extension {shown!r} is not supported for 'Adobe PDF Extract Loader'"
    assert service.requests == []


def test_missing_file_sends_nothing(adobe, tmp_path):
    service = adobe()
    with pytest.raises(FileNotFoundError):
        loader_for(service).load(str(tmp_path / "gone.pdf"))
    assert service.requests == []


def test_refused_connection(pdf):
    with pytest.raises(ServiceRequestError):
        AdobePDFExtractLoader("i", "s", base_url=unused_address()).load(pdf)


def test_no_secret_or_token_in_logs_reprs_or_errors(adobe, pdf, caplog):
    caplog.set_level(logging.DEBUG)
    service = adobe("echo")
    loader = loader_for(service, client_secret=ADOBE_SECRET + "x")
    with pytest.raises(HttpResponseError) as e:
        loader.load(pdf)
    ok = loader_for(adobe())
    ok.load(pdf)
    shown = [repr(loader), repr(loader.credentials), repr(ok), repr(ok.credentials), str(e.value), repr(e.value),
             caplog.text, repr(PDFServices(ok.credentials, base_url=service.url))]
    assert "client_secret=***" in str(e.value)
    assert not [s for s in shown for secret in (ADOBE_SECRET, ADOBE_TOKEN) if secret in s]


def test_an_archive_past_the_cap_is_refused(adobe, pdf):
    from orvant.platform.service import ResponseTooLargeError

    service = adobe()
    credentials = ServicePrincipalCredentials(ADOBE_ID, ADOBE_SECRET)
    with pytest.raises(ResponseTooLargeError):
        PDFServices(credentials, base_url=service.url, max_response_bytes=len(ARCHIVE) - 1).extract_pdf(pdf)
    assert PDFServices(credentials, base_url=service.url,
                       max_response_bytes=len(ARCHIVE)).extract_pdf(pdf).get_input_stream() == ARCHIVE
