"""What the native download engine reports to the glue: the admission of each submitted request,
and for each request the kind of its event and the name of its failure, as members of the
engine's own enums, over a loopback site."""

import socket

import pytest

from orvant._core.platform import crawl as native
from tests.platform.crawl.site import Server

Admission, EventKind, FailureName = native.Admission, native.EventKind, native.FailureName


def _closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


@pytest.fixture
def site():
    pages = {
        "/robots.txt": (200, {"Content-Type": "text/plain"}, b"User-agent: *\nDisallow: /private\n"),
        "/ok.html": (200, {"Content-Type": "text/html"}, b"<p>ok</p>"),
        "/private.html": (200, {"Content-Type": "text/html"}, b"<p>hidden</p>"),
        "/big.html": (200, {"Content-Type": "text/html"}, b"x" * 4096),
    }
    pages.update({f"/r{i}": (302, {"Location": f"/r{i + 1}"}, b"") for i in range(6)})  # a long chain
    server = Server(pages).start()
    yield server
    server.stop()


def _engine():
    es = native.EngineSettings()
    es.retry_enabled = False
    es.robots_obey = True
    es.redirect_max_times = 3
    es.max_size = 1024
    es.max_size_total = 1024
    es.download_timeout = 20.0
    return native.Engine(es)


# (URL, or a path on the site; admission; event kind, failure name of its event: None when none)
CASES = [
    ("/ok.html", Admission.QUEUED, EventKind.RESPONSE, FailureName.NONE),
    ("/private.html", Admission.QUEUED, EventKind.DROPPED, FailureName.ROBOTS),
    ("/big.html", Admission.QUEUED, EventKind.FAILURE, FailureName.MAX_SIZE),
    ("/r0", Admission.QUEUED, EventKind.DROPPED, FailureName.REDIRECTS),
    ("closed", Admission.QUEUED, EventKind.FAILURE, FailureName.CONNECT),
    ("ftp://127.0.0.1/file", Admission.REFUSED, None, None),
]


def test_admissions_events_and_failures_are_the_engines_enums(site):
    engine = _engine()
    urls = {}
    admissions = {}
    for rid, (where, *_rest) in enumerate(CASES):
        url = (f"http://127.0.0.1:{_closed_port()}/" if where == "closed"
               else site.url(where) if where.startswith("/") else where)
        urls[rid] = url
        admissions[rid] = engine.submit(rid, url)
    again = engine.submit(len(CASES), urls[0])  # the same request once more
    events = {}
    for _ in range(600):  # a bound on the polls, not a time limit
        for kind, rid, url, status, headers, body, failure, message, latency, _ in engine.poll(100):
            events[rid] = (kind, failure)
        if all(rid in events for rid, case in enumerate(CASES) if case[2] is not None):
            break
    engine.close()
    for rid, (where, admission, kind, failure) in enumerate(CASES):
        assert type(admissions[rid]) is Admission and admissions[rid] == admission, where
        got = events.get(rid)
        if kind is None:
            assert got is None, where
        else:
            assert got is not None, where
            assert type(got[0]) is EventKind and type(got[1]) is FailureName, where
            assert got == (kind, failure), where
    assert again == Admission.DUPLICATE
