"""Every client of an outside service against stand-ins that echo what they were sent: no spelling
of a secret reaches an exception (or its causes), a log record or a repr; credentials never reach
another origin through a redirect or a polling address; a job that stays running is polled at a
bounded pace."""

import asyncio
import base64
import html
import json
import logging
import re
from urllib.parse import quote, quote_plus

import pytest
from standin_services import StandIn, write_wav

from orvant import _core
from orvant.loader.pdf import AdobePDFExtractLoader, AzureAIDocumentIntelligenceRawLoader, TalvirVisionOCRLoader
from orvant.platform.document_intelligence import DocumentIntelligenceClient
from orvant.platform.graph import Neo4jPropertyGraphStore
from orvant.platform.graph.llms import OpenAIChatLLM
from orvant.platform.pdf_services import PDFServices, ServicePrincipalCredentials
from orvant.platform.service import ServiceTimeoutError
from orvant.platform.talvir_ocr import TalvirOCRClient
from orvant.platform.transcription.speech_transcription_audio_to_text import OpenAIWhisperAudioToText

# Characters that every encoding writes differently: slash, space, plus, quote, percent, tilde,
# backslash, the ones markup escapes (ampersand, angle brackets, apostrophe), equals and non-ASCII
# letters (no colon: a Zyte key is a Basic user name).
SECRET = 'sk/Pä s&s+w"r<d>%42~\\x€\'-9Z=q'
USER = "anna"


def _lower_hex(text):
    return re.sub(r"%[0-9A-F]{2}", lambda m: m.group(0).lower(), text)


def _markup(text, names, reference):
    """`text` with the characters `names` maps written as those entities, the other characters
    that are neither letters nor digits as `reference` writes a code point."""
    return "".join(names.get(c) or (c if c.isalnum() else reference(ord(c))) for c in text)


# The ways an HTML or XML page may write what it repeats.
MARKUP = {
    "html": lambda s: html.escape(s),
    "xml": lambda s: _markup(s, {"&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&apos;"},
                             lambda cp: chr(cp)),
    "html-slash": lambda s: html.escape(s).replace("/", "&#x2F;").replace("+", "&#43;"),
    "decimal-references": lambda s: "".join(f"&#{ord(c)};" for c in s),
    "hex-references": lambda s: "".join(f"&#x{ord(c):X};" for c in s),
    "padded-references": lambda s: _markup(s, {}, lambda cp: f"&#{cp:04d};"),
}


def spellings(secret, basic_user=None):
    """The ways `secret` may come back: as is, percent-encoded once or twice (either case, "/"
    kept or not), form-encoded, JSON-escaped (ASCII only or not), escaped for HTML or XML, and
    each of these as a stand-in echoes it; for a Basic password or user name, the Base64
    credentials in each of these spellings too."""
    def encoded(text):
        return {text, quote(text, safe=""), _lower_hex(quote(text, safe="")), quote(text), quote_plus(text),
                quote(quote(text, safe=""), safe=""), json.dumps(text)[1:-1],
                json.dumps(text, ensure_ascii=False)[1:-1], *(escape(text) for escape in MARKUP.values())}
    out = encoded(secret)
    if basic_user is not None:
        out |= encoded(base64.b64encode(f"{basic_user}:{secret}".encode()).decode())
    return out | {echo(text) for echo in ENCODINGS.values() for text in out}


# How a stand-in echoes what it was sent.
ENCODINGS = {
    "raw": lambda s: s,
    "percent": lambda s: quote(s, safe=""),
    "percent-lower": lambda s: _lower_hex(quote(s, safe="")),
    "form": quote_plus,
    "json": lambda s: json.dumps(s)[1:-1],
    "percent-twice": lambda s: quote(quote(s, safe=""), safe=""),
    "percent-four-times": lambda s: quote(quote(quote(quote(s, safe=""), safe=""), safe=""), safe=""),
    "json-twice": lambda s: json.dumps(json.dumps(s)[1:-1])[1:-1],
    "json-twice-then-percent": lambda s: quote(json.dumps(json.dumps(s)[1:-1])[1:-1], safe=""),
    **MARKUP,
}


def shown(request):
    """What a request carried, as text: the header values, a short body, the path."""
    headers = [v.encode("latin-1").decode("utf-8", "replace") for k, v in request.headers.items()
               if k.lower() not in ("host", "content-length", "expect", "accept", "user-agent")]
    body = request.body.decode("utf-8", "replace") if len(request.body) < 500 else ""
    return " ".join([*headers, body, request.path])


# Error pages that repeat a text (already written as the page's kind needs).
PAGES = {
    "text": ("text/plain", "{}"),
    "html": ("text/html", "<html><body><p>{}</p></body></html>"),
    "xml": ("application/xml", "<Error><Message>{}</Message></Error>"),
}


def echo(encoding, page):
    """An error answer that repeats the request in `encoding`, as the JSON error members the
    clients read or as a page of the kind `page` names."""
    def answer(request):
        text = ENCODINGS[encoding](shown(request))
        if page != "json":
            content_type, layout = PAGES[page]
            return 400, layout.format(text).encode(), {"Content-Type": content_type}
        return 400, {"error": {"code": "Refused", "message": text}, "errors": [{"code": "Refused", "message": text}],
                     "title": "Refused", "detail": text, "message": text}
    return answer


class Route(dict):
    """Every path to one answer."""

    def __init__(self, answer):
        super().__init__()
        self.answer = answer

    def get(self, path, default=None):
        return self.answer


@pytest.fixture
def standins():
    started = []

    def start(answer):
        s = StandIn()
        s.routes = Route(answer)
        started.append(s)
        return s

    yield start
    for s in started:
        s.close()


@pytest.fixture
def files(tmp_path):
    pdf = tmp_path / "doc.pdf"
    pdf.write_bytes(b"%PDF-1.4\nstand-in\n%%EOF\n")
    return {"pdf": str(pdf), "wav": write_wav(tmp_path / "a.wav", seconds=0.1)}


def _token_then(answer):
    """The PDF extraction service: hands out the secret as its access token, then `answer`."""
    def route(request):
        if request.route == "/token":
            return 200, {"access_token": SECRET}
        return answer(request)
    return route


# Each client: how to call it with the secret against a stand-in address, the objects whose
# reprs are checked, the Basic user name the secret goes with (if any), and a wrapper of the
# stand-in's answer (for services that hand the secret out first).
CLIENTS = {
    "document analysis": dict(
        call=lambda url, f: DocumentIntelligenceClient(url, SECRET, poll_interval=0).analyze_document("prebuilt-layout", f["pdf"]),
        reprs=lambda url: [DocumentIntelligenceClient(url, SECRET), AzureAIDocumentIntelligenceRawLoader(url, SECRET)]),
    "PDF extraction secret": dict(
        call=lambda url, f: PDFServices(ServicePrincipalCredentials("client-id", SECRET), base_url=url,
                                        poll_interval=0).extract_pdf(f["pdf"]),
        reprs=lambda url: [PDFServices(ServicePrincipalCredentials("client-id", SECRET), base_url=url),
                           ServicePrincipalCredentials("client-id", SECRET), AdobePDFExtractLoader("id", SECRET)]),
    "PDF extraction token": dict(
        call=lambda url, f: PDFServices(ServicePrincipalCredentials("client-id", "other"), base_url=url,
                                        poll_interval=0).extract_pdf(f["pdf"]),
        wrap=_token_then),
    "Talvir OCR password": dict(
        call=lambda url, f: TalvirOCRClient(USER, SECRET, "api-key", base_url=url).general_document(f["pdf"]),
        reprs=lambda url: [TalvirOCRClient(USER, SECRET, "k", base_url=url), TalvirVisionOCRLoader(USER, SECRET, "k")],
        basic_user=USER),
    "Talvir OCR key": dict(
        call=lambda url, f: TalvirOCRClient(USER, "pw", SECRET, base_url=url).general_document(f["pdf"]),
        reprs=lambda url: [TalvirOCRClient(USER, "pw", SECRET, base_url=url)]),
    "Zyte": dict(
        call=lambda url, f: _core.platform.zyte.zyte_extract(url + "/v1/extract", SECRET, "http://site.invalid/a", None, 10)),
    "chat": dict(
        call=lambda url, f: OpenAIChatLLM(api_key=SECRET, api_base=url).complete("hello"),
        reprs=lambda url: [OpenAIChatLLM(api_key=SECRET, api_base=url)]),
    "Neo4j": dict(
        call=lambda url, f: Neo4jPropertyGraphStore(url=url, username=USER, password=SECRET).get_relations(),
        reprs=lambda url: [Neo4jPropertyGraphStore(url=url, username=USER, password=SECRET)],
        basic_user=USER),
    "speech transcription": dict(
        call=lambda url, f: asyncio.run(OpenAIWhisperAudioToText(api_key=SECRET, base_url=url).convert(f["wav"])),
        reprs=lambda url: [OpenAIWhisperAudioToText(api_key=SECRET, base_url=url)]),
}


def _zyte_spelling(secret):
    # The key is the Basic user name with an empty password.
    return base64.b64encode(f"{secret}:".encode()).decode()


def forbidden(client):
    if client == "Zyte":
        return spellings(SECRET) | spellings(_zyte_spelling(SECRET))
    return spellings(SECRET, CLIENTS[client].get("basic_user"))


def chain(exc):
    """The exception and every cause or context behind it."""
    seen = []
    while exc is not None and exc not in seen:
        seen.append(exc)
        exc = exc.__cause__ or exc.__context__
    return seen


def leaks(texts, client):
    return [(s, t) for t in texts for s in forbidden(client) if s in t]


def carried(request):
    """Whether the request carried the secret (raw in a header, encoded in a form, or in Basic
    credentials)."""
    text = shown(request)
    return any(s in text for s in spellings(SECRET, USER) | {_zyte_spelling(SECRET)})


@pytest.mark.parametrize("page", ["json", *PAGES])
@pytest.mark.parametrize("encoding", list(ENCODINGS))
@pytest.mark.parametrize("client", list(CLIENTS))
def test_an_echoed_secret_reaches_no_error_log_or_repr(standins, files, caplog, client, encoding, page):
    spec = CLIENTS[client]
    answer = echo(encoding, page)
    service = standins(spec.get("wrap", lambda a: a)(answer))
    caplog.set_level(logging.DEBUG)
    with pytest.raises(Exception) as info:
        spec["call"](service.url, files)
    assert any(carried(r) for r in service.requests), "the stand-in never saw the secret: the case proves nothing"
    texts = [t for e in chain(info.value) for t in (str(e), repr(e))]
    texts += [caplog.text] + [repr(o) for o in spec.get("reprs", lambda url: [])(service.url)]
    assert leaks(texts, client) == []


def test_the_echo_shows_the_secret_when_nothing_redacts_it():
    """The stand-ins' echo does hold the spellings looked for, so the table above can fail."""
    class Request:
        headers = {"Authorization": ("Bearer " + SECRET).encode().decode("latin-1")}
        body = f"client_secret={quote_plus(SECRET)}".encode()
        path = "/x"
    for name, encode in ENCODINGS.items():
        text = encode(shown(Request))
        assert any(s in text for s in spellings(SECRET)), name


def test_the_zyte_key_stays_out_of_the_crawl_log(standins, tmp_path, caplog):
    from orvant.downloader.html.scraper.scraper.spiders import ZyteScrapeSpider
    from orvant.platform.crawl import CrawlerProcess

    api = standins(echo("raw", "json"))
    log = tmp_path / "crawl.log"
    caplog.set_level(logging.DEBUG)
    process = CrawlerProcess()
    process.crawl(ZyteScrapeSpider, start_urls=["http://site.invalid/a"], callback=lambda *a: None,
                  zyte_api_key=SECRET, custom_settings={"ZYTE_API_URL": api.url + "/v1/extract",
                                                        "LOG_LEVEL": "DEBUG", "LOG_FILE": str(log)})
    process.start()
    assert api.requests and carried(api.requests[0])
    text = log.read_text()
    assert "http://site.invalid/a" in text  # the failure is logged ...
    assert leaks([text, caplog.text], "Zyte") == []  # ... without the key


REDIRECTS = {
    "document analysis": lambda url, f: DocumentIntelligenceClient(url, SECRET, poll_interval=0).analyze_document(
        "prebuilt-layout", f["pdf"]),
    "PDF extraction": lambda url, f: PDFServices(ServicePrincipalCredentials("id", SECRET), base_url=url,
                                                 poll_interval=0).extract_pdf(f["pdf"]),
    "Talvir OCR": lambda url, f: TalvirOCRClient(USER, SECRET, SECRET, base_url=url).general_document(f["pdf"]),
    "Zyte": lambda url, f: _core.platform.zyte.zyte_extract(url + "/v1/extract", SECRET, "http://site.invalid/", None, 10),
    "chat": lambda url, f: OpenAIChatLLM(api_key=SECRET, api_base=url).complete("hello"),
    "Neo4j": lambda url, f: Neo4jPropertyGraphStore(url=url, username=USER, password=SECRET).get_relations(),
    "speech transcription": lambda url, f: asyncio.run(
        OpenAIWhisperAudioToText(api_key=SECRET, base_url=url).convert(f["wav"])),
}


@pytest.mark.parametrize("status", [302, 307])
@pytest.mark.parametrize("client", list(REDIRECTS))
def test_a_redirect_to_another_origin_gets_no_credentials(standins, files, client, status):
    elsewhere = standins(lambda r: (200, {"access_token": "t"}))
    service = standins(lambda r: (status, b"", {"Location": elsewhere.url + r.path}))
    with pytest.raises(Exception):
        REDIRECTS[client](service.url, files)
    assert service.requests and carried(service.requests[0])
    assert not [r for r in elsewhere.requests if carried(r)]


def _jobs(started_status, location, running):
    """A service whose job, once started, stays `running` with Retry-After: 0."""
    def route(request):
        if request.route == "/token":
            return 200, {"access_token": "token"}
        if request.route == "/assets":
            return 200, {"uploadUri": location.replace("/status", "/upload"), "assetID": "a-1"}
        if request.method == "PUT":
            return 200, b""
        if request.method == "POST":
            return started_status, b"", {"Operation-Location": location, "location": location, "Retry-After": "0"}
        return 200, {"status": running}, {"Retry-After": "0"}
    return route


POLLED = {
    "document analysis": (202, "running", lambda url, f, **kw: DocumentIntelligenceClient(url, SECRET, **kw)
                          .analyze_document("prebuilt-layout", f["pdf"])),
    "PDF extraction": (201, "in progress", lambda url, f, **kw: PDFServices(
        ServicePrincipalCredentials("id", SECRET), base_url=url, **kw).extract_pdf(f["pdf"])),
}


@pytest.mark.parametrize("client", list(POLLED))
def test_a_polling_address_on_another_origin_gets_no_credentials(standins, files, client):
    started, running, call = POLLED[client]
    elsewhere = standins(lambda r: (200, {"status": running}))
    service = standins(_jobs(started, elsewhere.url + "/job/status", running))
    with pytest.raises(Exception, match="another host"):
        call(service.url, files, poll_interval=0)
    assert not [r for r in elsewhere.requests if carried(r)]


@pytest.mark.parametrize("client", list(POLLED))
def test_a_job_that_stays_running_is_polled_at_a_bounded_pace(standins, files, client):
    started, running, call = POLLED[client]
    service = standins(lambda r: (404, b""))
    service.routes.answer = _jobs(started, service.url + "/job/status", running)
    with pytest.raises(ServiceTimeoutError, match="did not end"):
        call(service.url, files, max_wait=3)  # the default floor of one second, growing
    polls = [r for r in service.requests if r.method == "GET"]
    assert 1 <= len(polls) <= 3
