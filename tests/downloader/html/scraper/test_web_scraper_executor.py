import ctypes
import http.server
import mmap
import os
import pickle
import signal
import stat
import subprocess
import threading
import time

import pytest

from orvant.downloader.html.exception import ZyteApiKeyNotProvidedException
from orvant.downloader.html.scraper.scraper import spiders
from orvant.downloader.html.scraper.scraper.spiders import CrawlSitemapSpider, ScrapeSpider
from orvant.downloader.html.scraper import web_scraper_executor as executor_module
from orvant.downloader.html.scraper.web_scraper_executor import WebScraperExecutor
from tests.downloader.html.probe import UNREACHABLE
from tests.downloader.html.scripted import EndsTheProcessWhenSent, FailingSpider, ScriptedSpider, Unpicklable


@pytest.mark.parametrize("spider_type, key, other", [
    (None, "start_urls", "sitemap_urls"),
    (ScrapeSpider, "start_urls", "sitemap_urls"),
    (CrawlSitemapSpider, "sitemap_urls", "start_urls"),
])
def test_constructor_puts_the_urls_under_the_spiders_key(spider_type, key, other):
    options = {} if spider_type is None else {"spider_type": spider_type}
    executor = WebScraperExecutor("http://a.test/", **options)
    assert executor.kwargs[key] == ["http://a.test/"]
    assert other not in executor.kwargs
    assert executor.spider is (spider_type or ScrapeSpider)
    urls = []
    assert WebScraperExecutor(urls, **options).kwargs[key] is urls
    assert options == ({} if spider_type is None else {"spider_type": spider_type})


def test_spider_type_none_is_a_type_error():
    with pytest.raises(TypeError):
        WebScraperExecutor("http://a.test/", spider_type=None)


def test_scripted_crawl_keeps_non_empty_pairs_in_order(probe):
    error = ValueError("page failed")
    executor = WebScraperExecutor(["u"], spider_type=ScriptedSpider, callback="caller's",
                                  script=[("u1", b"<html>1</html>"), ("u2", b""), ("u4", None), ("u3", error)])
    pairs = executor.get_url_content_pairs()
    assert [(url, content) for url, content in pairs[:1]] == [("u1", b"<html>1</html>")]
    assert [url for url, _ in pairs] == ["u1", "u3"]
    assert type(pairs[1][1]) is ValueError and str(pairs[1][1]) == "page failed"
    assert executor.kwargs["callback"] == executor._crawler_results
    assert executor.items == []  # the pairs were collected in the child
    assert len(probe.hits) == 1


def test_two_calls_on_one_executor_start_from_empty_lists(probe):
    executor = WebScraperExecutor(["u"], spider_type=ScriptedSpider, script=[("u1", b"a"), ("u2", b"b")])
    first = executor.get_url_content_pairs()
    second = executor.get_url_content_pairs()
    assert first == second == [("u1", b"a"), ("u2", b"b")]
    assert len(probe.hits) == 2


def test_crawl_level_error_comes_back_with_type_and_message(probe):
    executor = WebScraperExecutor(["http://x.test/"], spider_type=FailingSpider)
    with pytest.raises(LookupError, match=r"^no such crawl: http://x.test/$"):
        executor.get_url_content_pairs()


def test_unpicklable_page_error_comes_back_named(probe):
    executor = WebScraperExecutor(["u"], spider_type=ScriptedSpider, script=[("u1", b"a"), ("u2", Unpicklable(1, 2))])
    pairs = executor.get_url_content_pairs()
    assert pairs[0] == ("u1", b"a")
    assert isinstance(pairs[1][1], RuntimeError)
    assert "Unpicklable" in str(pairs[1][1]) and "1/2" in str(pairs[1][1])


def test_a_result_far_larger_than_the_pipe_comes_back_whole(probe):
    script = [(f"u{i}", bytes([i]) * (200_000 + i)) for i in range(1, 41)]
    pairs = WebScraperExecutor(["u"], spider_type=ScriptedSpider, script=script).get_url_content_pairs()
    assert pairs == script
    assert all(type(content) is bytes for _, content in pairs)


class _PipeWrites:
    """Counts the writes of the crawl child into pipes and the bytes each carried, in memory
    shared with the child (the counting write functions are the child's by the fork)."""

    def __init__(self, monkeypatch):
        self._shared = mmap.mmap(-1, 3 * 8)
        self._counts = (ctypes.c_int64 * 3).from_buffer(self._shared)  # writes, bytes, largest
        parent = os.getpid()
        for name in ("write", "writev"):
            real = getattr(os, name)

            def counted(fd, data, real=real):
                written = real(fd, data)
                if os.getpid() != parent and stat.S_ISFIFO(os.fstat(fd).st_mode):
                    self._counts[0] += 1
                    self._counts[1] += written
                    self._counts[2] = max(self._counts[2], written)
                return written

            monkeypatch.setattr(os, name, counted)

    @property
    def writes(self):
        return self._counts[0]

    @property
    def total(self):
        return self._counts[1]

    @property
    def largest(self):
        return self._counts[2]


@pytest.mark.parametrize("script, pairs_per_write", [
    ([(f"http://a.test/{i}", "link") for i in range(3000)], 10),
    ([(f"u{i}", b"<p>%d</p>" % i) for i in range(3000)], 10),
    ([(f"u{i}", bytes([i % 251]) * 40_000) for i in range(100)], 1),
], ids=["markers", "small pages", "large pages"])
def test_the_child_sends_pairs_in_batches_of_bounded_size(probe, monkeypatch, script, pairs_per_write):
    counted = _PipeWrites(monkeypatch)
    pairs = WebScraperExecutor(["u"], spider_type=ScriptedSpider, script=script).get_url_content_pairs()
    assert pairs == script
    # One write serves many small pairs, and a large page with its header...
    assert 0 < counted.writes * pairs_per_write <= len(script)
    # ...and no write holds the whole result: the child never holds all the pages at once.
    assert counted.largest * 2 <= counted.total


class _FastAndSlow:
    """A stand-in site on 127.0.0.1: /fast.html answers at once; /slow.html answers once the
    caller has received the fast page (or after a minute), with a body that says which."""

    def __init__(self):
        received = self.received = threading.Event()

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                if self.path == "/fast.html":
                    body = b"<p>fast</p>"
                elif self.path == "/slow.html":
                    body = b"<p>after the fast page</p>" if received.wait(60) else b"<p>without it</p>"
                else:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.origin = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.received.set()
        self.httpd.shutdown()
        self.httpd.server_close()


class _NotingPickle:
    """The executor's pickle module, whose load sets `received` when the message of `url` arrives."""

    def __init__(self, url, received):
        self._url, self._received = url, received

    def __getattr__(self, name):
        return getattr(pickle, name)

    def load(self, file):
        message = pickle.load(file)
        if len(message) > 1 and message[1] == self._url:
            self._received.set()
        return message


def test_a_page_reaches_the_caller_while_the_crawl_waits_on_the_next(probe, monkeypatch):
    site = _FastAndSlow()
    try:
        fast, slow = site.origin + "/fast.html", site.origin + "/slow.html"
        monkeypatch.setattr(executor_module, "pickle", _NotingPickle(fast, site.received))
        pairs = WebScraperExecutor([fast, slow], custom_settings={"ROBOTSTXT_OBEY": False}).get_url_content_pairs()
    finally:
        site.stop()
    assert sorted(pairs) == [(fast, b"<p>fast</p>"), (slow, b"<p>after the fast page</p>")]


def test_content_that_cannot_be_sent_makes_the_call_raise(probe):
    # The first pair is already on its way when the second fails to pickle.
    script = [("u1", b"a" * 300_000), ("u2", threading.Lock())]
    with pytest.raises(TypeError, match="pickle"):
        WebScraperExecutor(["u"], spider_type=ScriptedSpider, script=script).get_url_content_pairs()


@pytest.mark.parametrize("script, how", [
    ([("u1", b"a"), "sigkill"], "killed by signal 9"),
    ([("u1", b"a"), "os_exit"], "exit code 3"),
    ([("u1", b"a"), "system_exit"], "exit code 1"),
    # Ends halfway through sending its result, after a pair larger than the pipe holds.
    ([("u1", b"a" * 300_000), ("u2", EndsTheProcessWhenSent())], "exit code 4"),
])
def test_child_that_ends_without_sending_makes_the_call_raise(probe, script, how):
    executor = WebScraperExecutor(["u"], spider_type=ScriptedSpider, script=script)
    started = time.monotonic()
    with pytest.raises(ChildProcessError, match=how):
        executor.get_url_content_pairs()
    # Far below the time a wait for a child that will never send would take, whatever the load.
    assert time.monotonic() - started < 30
    # No child is left behind.
    with pytest.raises(ChildProcessError):
        os.waitpid(-1, os.WNOHANG)


def test_failed_probe_raises_connection_error_naming_the_address(monkeypatch):
    monkeypatch.setattr(WebScraperExecutor, "PROBE_URL", UNREACHABLE)
    def no_fork():
        raise AssertionError("a crawl child was started")

    monkeypatch.setattr(os, "fork", no_fork)
    executor = WebScraperExecutor(["u"], spider_type=ScriptedSpider, script=[("u1", b"a")])
    with pytest.raises(ConnectionError, match="127.0.0.1:1"):
        executor.get_url_content_pairs()
    assert "callback" not in executor.kwargs


@pytest.mark.parametrize("setting, reaches_probe, error", [
    (None, False, "127.0.0.1:1"),  # no setting: the default address (unreachable here)
    ("probe", True, None),  # the stand-in's address
    ("", False, None),  # no probe at all
    (UNREACHABLE + "intranet", False, "127.0.0.1:1/intranet"),
])
def test_the_probe_address_is_a_crawl_setting(monkeypatch, probe, setting, reaches_probe, error):
    monkeypatch.setattr(WebScraperExecutor, "PROBE_URL", UNREACHABLE)
    options = {"spider_type": ScriptedSpider, "script": [("http://a.test/1", b"page")]}
    if setting is not None:
        options["custom_settings"] = {"CONNECTIVITY_PROBE_URL": probe.url if setting == "probe" else setting}
    executor = WebScraperExecutor(["u"], **options)
    if error is None:
        assert executor.get_url_content_pairs() == [("http://a.test/1", b"page")]
    else:
        with pytest.raises(ConnectionError, match=error):
            executor.get_url_content_pairs()
    assert len(probe.hits) == (1 if reaches_probe else 0)


def test_probe_is_the_private_method_and_can_be_replaced(monkeypatch, probe):
    monkeypatch.setattr(WebScraperExecutor, "_WebScraperExecutor__is_connected_to_internet", lambda self: False)
    with pytest.raises(ConnectionError):
        WebScraperExecutor(["u"], spider_type=ScriptedSpider).get_url_content_pairs()
    assert probe.hits == []


class _Zyte(ScriptedSpider):
    name = "zyte_stand_in"


class _ZyteSubclass(_Zyte):
    pass


@pytest.mark.parametrize("spider, options, raises", [
    (_Zyte, {}, True),
    (_Zyte, {"zyte_api_key": None}, True),
    (_Zyte, {"zyte_api_key": ""}, False),
    (_ZyteSubclass, {}, False),
])
def test_zyte_spider_needs_a_key_before_any_probe(monkeypatch, probe, spider, options, raises):
    monkeypatch.setattr(spiders, "ZyteScrapeSpider", _Zyte, raising=False)
    executor = WebScraperExecutor(["u"], spider_type=spider, script=[("u1", b"a")], **options)
    if raises:
        with pytest.raises(ZyteApiKeyNotProvidedException, match=r"^Zyte API Key not provided\.$"):
            executor.get_url_content_pairs()
        assert probe.hits == []
    else:
        assert executor.get_url_content_pairs() == [("u1", b"a")]


class _Stalling:
    """A stand-in site on 127.0.0.1 whose pages never finish: it notes each request and holds it
    open until the test ends."""

    def __init__(self):
        import http.server

        arrived = self.arrived = threading.Event()
        release = self.release = threading.Event()

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                arrived.set()
                release.wait(120)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/slow.html"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.release.set()
        self.httpd.shutdown()
        self.httpd.server_close()


def _children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == pid:
                found.append(int(entry))
    return found


def _running(pid):
    """False once `pid` has ended (gone, or a zombie that its new parent has not reaped)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGKILL], ids=["SIGTERM", "SIGKILL"])
def test_the_crawl_child_ends_when_its_caller_is_killed_during_a_download(probe, sig):
    site = _Stalling()
    code = (f"from orvant.downloader.html.scraper.web_scraper_executor import WebScraperExecutor\n"
            f"WebScraperExecutor.PROBE_URL = {probe.url!r}\n"
            f"WebScraperExecutor({site.url!r}).get_url_content_pairs()\n")
    caller = subprocess.Popen(["/usr/bin/python3", "-c", code], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    child = None
    try:
        assert site.arrived.wait(60), caller.stderr.read().decode() if caller.poll() is not None else "no request"
        (child,) = _children(caller.pid)
        caller.send_signal(sig)
        caller.wait(30)
        deadline = time.monotonic() + 30
        while _running(child) and time.monotonic() < deadline:
            time.sleep(0.05)
        assert not _running(child)
    finally:
        if caller.poll() is None:
            caller.kill()
            caller.wait()
        if child is not None and _running(child):
            os.kill(child, signal.SIGKILL)
        site.stop()
