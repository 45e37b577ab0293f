"""Requests past the crawl's memory hold wait on disk, and a spider cannot tell: none is left
out, they come back in the order they would have had in memory, to the same objects, a fault of
one request or of the disk ends nothing but that request, and no file of the crawl stays behind
after any end."""

import logging
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from orvant.platform.crawl import IgnoreRequest, Request, Spider
from orvant.platform.crawl import crawler as crawler_module
from tests.platform.crawl.helpers import run
from tests.platform.crawl.site import Server

QUIET = {"LOG_LEVEL": "WARNING", "CONCURRENT_REQUESTS": 1, "CONCURRENT_REQUESTS_PER_DOMAIN": 1}
FAN = 300
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))


def _pages(path, query):
    if path.startswith("/a/"):
        time.sleep(0.03)  # the first host of TwoHosts is slow to answer
    if path == "/sitemap.xml":
        urls = "".join(f"<url><loc>http://{query['host'][0]}/s/{i}</loc></url>" for i in range(3000))
        return 200, {"Content-Type": "application/xml"}, (
            f'<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">{urls}</urlset>').encode()
    if path.startswith("/s/"):
        time.sleep(0.02)
    return 200, {"Content-Type": "text/html"}, f"<html><body>{path}</body></html>".encode()


@pytest.fixture
def pages():
    server = Server(dynamic=_pages).start()
    yield server
    server.stop()


class Fan(Spider):
    """One page whose handler, a generator, gives FAN requests of three priorities (every tenth
    one twice, the second time a duplicate), then one more for a page already asked for, with
    `dont_filter`, at the lowest priority."""

    name = "fan"

    def __init__(self, origin, *a, **kw):
        super().__init__(*a, **kw)
        self.origin = origin
        self.got = []
        self.failed = []

    def start_requests(self):
        yield Request(self.origin + "/fan", callback=self.fan)

    def fan(self, response):
        for i in range(FAN):
            yield Request(f"{self.origin}/p/{i}", priority=i % 3, callback=self.page, cb_kwargs={"i": i},
                          errback=self.error)
            if i % 10 == 0:
                yield Request(f"{self.origin}/p/{i}", callback=self.page, cb_kwargs={"i": i})
        yield Request(f"{self.origin}/p/0", dont_filter=True, priority=-1, callback=self.page,
                      cb_kwargs={"i": "again"})

    def page(self, response, i):
        self.got.append((i, response.meta["depth"]))

    def error(self, failure):
        self.failed.append(failure)


def _hold(monkeypatch, tmp_path, hold):
    """The crawl's memory hold set to `hold` bytes of requests and as many of waiting outputs, in
    the working folder `tmp_path`."""
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(crawler_module, "MAX_HELD_REQUEST_BYTES", hold)
    monkeypatch.setattr(crawler_module, "MAX_WAITING_OUTPUT_BYTES", hold)


def _both(monkeypatch, tmp_path, spidercls, settings=None, **kwargs):
    """The crawl run twice, all in memory and with every request on disk: (memory, disk)."""
    _hold(monkeypatch, tmp_path, 1 << 40)
    in_memory = run(spidercls, {**QUIET, **(settings or {})}, **kwargs)
    _hold(monkeypatch, tmp_path, 1)
    on_disk = run(spidercls, {**QUIET, **(settings or {})}, **kwargs)
    assert in_memory.stats["scheduler/enqueued/disk"] == 0
    assert on_disk.stats["scheduler/enqueued/disk"] > 0
    assert on_disk.stats["finish_reason"] == in_memory.stats["finish_reason"] == "finished"
    assert os.listdir(tmp_path) == []
    return in_memory, on_disk


def test_requests_on_disk_come_back_in_the_order_memory_gives(pages, monkeypatch, tmp_path):
    in_memory, on_disk = _both(monkeypatch, tmp_path, Fan, origin=pages.origin)
    # the start request, every one the handler gave but the duplicates, and the one with dont_filter
    assert on_disk.stats["scheduler/enqueued/disk"] == FAN + 2
    assert on_disk.spider.got == in_memory.spider.got
    assert len(on_disk.spider.got) == FAN + 1
    assert {depth for _, depth in on_disk.spider.got} == {1}
    # highest priority first, first given first within one
    assert [i for i, _ in on_disk.spider.got[:3]] == [2, 5, 8]
    assert on_disk.spider.got[-1] == ("again", 1)


class TwoHosts(Spider):
    """Requests for two host names of one server: a backlog of low priority for the first, then
    a few of higher priority and a backlog for the second, all given at once."""

    name = "two-hosts"
    order = []

    def __init__(self, port, *a, **kw):
        super().__init__(*a, **kw)
        self.port = port
        self.got = []

    def start_requests(self):
        yield Request(f"http://127.0.0.1:{self.port}/start", callback=self.fan)

    def fan(self, response):
        for i in range(60):
            yield Request(f"http://127.0.0.1:{self.port}/a/{i}", callback=self.page)
        for i in range(5):
            yield Request(f"http://127.0.0.1:{self.port}/urgent/{i}", priority=10, callback=self.page)
        for i in range(60):
            yield Request(f"http://localhost:{self.port}/b/{i}", callback=self.page)

    def page(self, response):
        self.got.append(response.url.split("/", 3)[3])


def test_a_later_request_of_higher_priority_goes_before_those_held_in_memory(pages, monkeypatch, tmp_path):
    port = pages.origin.rsplit(":", 1)[1]
    in_memory, _ = _both(monkeypatch, tmp_path, TwoHosts, port=port)
    # a hold of about thirty requests: the first ones stay in memory, the rest wait on disk (the
    # handler's output is drawn at once, as in memory)
    _hold(monkeypatch, tmp_path, 1)
    monkeypatch.setattr(crawler_module, "MAX_HELD_REQUEST_BYTES", 30 * 1100)
    partly = run(TwoHosts, QUIET, port=port)
    assert 0 < partly.stats["scheduler/enqueued/disk"] < 110
    assert [p.split("/")[0] for p in partly.spider.got[:5]] == ["urgent"] * 5
    assert partly.spider.got == in_memory.spider.got


def test_a_second_host_is_not_starved_behind_the_first_ones_backlog(pages, monkeypatch, tmp_path):
    port = pages.origin.rsplit(":", 1)[1]
    settings = {"CONCURRENT_REQUESTS": 4, "CONCURRENT_REQUESTS_PER_DOMAIN": 2}
    for crawler in _both(monkeypatch, tmp_path, TwoHosts, settings, port=port):
        got = crawler.spider.got
        assert len(got) == len(set(got)) == 125
        assert next(n for n, p in enumerate(got) if p.startswith("b/")) < 10


class Shared(Spider):
    """Pages whose requests carry objects the spider shares with them: a dict every handler
    fills, a collector whose method is the callback, closures, and meta that pickle could write
    but not read back."""

    name = "shared"

    class Unreadable(Exception):
        def __init__(self, code, text):
            super().__init__(code)
            self.text = text

    class Collector:
        def __init__(self):
            self.seen = []

        def take(self, response, n):
            self.seen.append(n)

    def __init__(self, origin, *a, **kw):
        super().__init__(*a, **kw)
        self.origin = origin
        self.gathered = {}
        self.collector = self.Collector()
        self.closures = []
        self.errors = []
        self.problem = self.Unreadable(7, "seven")

    def start_requests(self):
        yield Request(self.origin + "/fan", callback=self.fan)

    def fan(self, response):
        for n in range(40):
            yield Request(f"{self.origin}/d/{n}", callback=self.gather, cb_kwargs={"into": self.gathered, "n": n},
                          meta={"problem": self.problem, "plain": ("t", n, 1.5, None, b"x")})
            yield Request(f"{self.origin}/c/{n}", callback=self.collector.take, cb_kwargs={"n": n})
            yield Request(f"{self.origin}/l/{n}", callback=lambda r, n=n: self.closures.append(n))

    def gather(self, response, into, n):
        assert response.meta["problem"] is self.problem
        assert response.meta["plain"] == ("t", n, 1.5, None, b"x")
        into[n] = response.url


def test_objects_a_request_shares_come_back_as_the_same_objects(pages, monkeypatch, tmp_path):
    in_memory, on_disk = _both(monkeypatch, tmp_path, Shared, origin=pages.origin)
    for crawler in (in_memory, on_disk):
        spider = crawler.spider
        assert sorted(spider.gathered) == list(range(40))
        assert sorted(spider.collector.seen) == list(range(40))
        assert sorted(spider.closures) == list(range(40))
    # everything but the start request waited on disk, written there, none kept in memory whole
    assert on_disk.stats["scheduler/enqueued/disk"] == 121


def test_requests_on_disk_keep_in_memory_only_the_objects_the_caller_shares(pages, monkeypatch, tmp_path):
    most = []

    class Counting(crawler_module._RequestRecords):
        def dump(self, request):
            record = super().dump(request)
            most.append(len(self.kept))
            return record

    monkeypatch.setattr(crawler_module, "_RequestRecords", Counting)
    _, on_disk = _both(monkeypatch, tmp_path, Fan, origin=pages.origin)
    # the spider's methods go by name and each request's own containers are written: only the
    # request class stays behind, however many requests wait
    assert len(most) == on_disk.stats["scheduler/enqueued/disk"]
    assert max(most) == 1


class Ordered(Spider):
    """One page whose handler gives one request for each of `given` (name, priority, kept), all
    for one host; a kept one cannot be written to disk, so it waits in memory."""

    name = "ordered"

    def __init__(self, origin, given, *a, **kw):
        super().__init__(*a, **kw)
        self.origin = origin
        self.given = given
        self.got = []

    def start_requests(self):
        yield Request(self.origin + "/fan", callback=self.fan)

    def fan(self, response):
        for name, priority, kept in self.given:
            yield Request(f"{self.origin}/o/{name}", priority=priority, meta={"kept": kept}, callback=self.page)

    def page(self, response):
        self.got.append(response.url.rsplit("/", 1)[1])


class _KeepSome(crawler_module._RequestRecords):
    """Requests marked "kept" cannot be written: the crawl keeps them in memory."""

    def dump(self, request):
        if request.meta.get("kept"):
            raise TypeError("kept in memory")
        return super().dump(request)


@pytest.mark.parametrize("given, order", [
    # one line: five on disk, one the disk cannot take, two more; first in, first out
    ([(n, 0, n == "f") for n in "abcdefgh"], list("abcdefgh")),
    # priorities past 64 bits wait as the nearest 64-bit one, in exact order within them
    ([("a", 2**63, False), ("b", -2**70, False), ("c", 2**31, False), ("d", 2**63 - 1, False),
      ("e", -2**63, False), ("f", 0, False), ("g", 2**70, False), ("h", -2**31 - 1, False), ("i", -2**62, True),
      ("j", 2**62, True)],
     list("adgjcfhibe")),
], ids=["fifo-within-a-line", "priority-past-64-bits"])
def test_a_frontier_row_gives_the_same_order_in_memory_and_on_disk(pages, monkeypatch, tmp_path, given, order):
    monkeypatch.setattr(crawler_module, "_RequestRecords", _KeepSome)
    in_memory, on_disk = _both(monkeypatch, tmp_path, Ordered, origin=pages.origin, given=given)
    assert in_memory.spider.got == on_disk.spider.got == order
    assert on_disk.stats["scheduler/enqueued/disk"] == 1 + sum(not kept for _, _, kept in given)
    assert not on_disk.failures


def test_a_missing_disk_folder_is_met_as_a_full_disk_and_is_not_made(pages, monkeypatch, tmp_path):
    _hold(monkeypatch, tmp_path, 1)
    given = [(str(n), 0, False) for n in range(400)]
    crawler = run(Ordered, {**QUIET, "SCHEDULER_DISK_FOLDER": str(tmp_path / "a" / "b")}, origin=pages.origin,
                  given=given)
    assert crawler.stats["finish_reason"] == crawler_module.DISK_QUEUE_FAILED
    # what the crawl took is crawled, the rest are failures; no folder is left behind
    assert 0 < len(crawler.spider.got) < len(given)
    assert len(crawler.spider.got) + len(crawler.failures) == len(given)
    assert all("No such file or directory" in cause for _, cause in crawler.failures)
    assert os.listdir(tmp_path) == []


def test_past_its_budget_the_crawl_takes_no_new_request_and_says_how_many_it_left(pages, monkeypatch, tmp_path,
                                                                                 caplog):
    budget = 8000
    _hold(monkeypatch, tmp_path, 1)
    with caplog.at_level(logging.WARNING):
        crawler = run(Fan, {**QUIET, "SCHEDULER_DISK_MAXSIZE": budget}, origin=pages.origin)
    stats = crawler.stats
    spilled, refused = stats["scheduler/enqueued/disk"], stats["scheduler/refused/disk"]
    # what the disk took is crawled, the rest is counted, noted and handed to the errbacks
    assert 1 < spilled < FAN // 3
    # the start request and the pages of those that waited on disk, and of the one that found the
    # budget reached (it waits in memory)
    assert len(crawler.spider.got) == spilled
    assert stats["finish_reason"] == crawler.close_reason == crawler_module.DISK_QUEUE_FULL
    assert len(crawler.failures) == refused
    assert all("disk queue holds its budget" in cause for _, cause in crawler.failures)
    crawled = {f"{pages.origin}/p/{i}" for i, _ in crawler.spider.got if i != "again"}
    assert crawled | {url for url, _ in crawler.failures} == {f"{pages.origin}/p/{i}" for i in range(FAN)}
    assert not crawled & {url for url, _ in crawler.failures if not url.endswith("/p/0")}
    refused_with_errback = [f for f in crawler.spider.failed if isinstance(f.value, IgnoreRequest)]
    assert 0 < len(refused_with_errback) < refused  # the duplicates and the last one have none
    # one error line, with the count, as the crawl closes
    [error] = [r.getMessage() for r in caplog.records if r.levelno >= logging.ERROR]
    assert f"{refused} requests were not crawled" in error
    assert os.listdir(tmp_path) == []


# A crawl in a process of its own, every request on disk: argv[1] the origin, argv[2] what to do
# once requests wait on disk ("exit" from a forked child, "stop" its own process with SIGSTOP so
# the test can look and kill, "limit" the size of files it writes).
_CHILD = textwrap.dedent("""
    import os, resource, signal, sys
    sys.path[:0] = sys.argv[3].split(os.pathsep)
    from orvant.platform.crawl import Request, Spider, CrawlerProcess
    from orvant.platform.crawl import crawler as crawler_module
    crawler_module.MAX_HELD_REQUEST_BYTES = crawler_module.MAX_WAITING_OUTPUT_BYTES = 1
    origin, what = sys.argv[1], sys.argv[2]
    if what == "caller":
        from orvant.downloader.html.html_downloader import HTMLDownloader
        host = origin.split("//", 1)[1]
        HTMLDownloader(is_follow_page=True, custom_settings={"LOG_LEVEL": "ERROR", "CONNECTIVITY_PROBE_URL": ""}).download_sitemap_links(
            [f"{origin}/sitemap.xml?host={host}"], ".")
        sys.exit(0)
    if what == "limit":
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))

    class Spread(Spider):
        name = "spread"
        got = 0
        acted = False

        def start_requests(self):
            yield Request(origin + "/start?u=bob", callback=self.fan)

        def fan(self, response):
            base = origin.replace("//", "//alice:S3cretPassw0rd@", 1) if what == "stop" else origin
            for i in range(3000):
                yield Request(f"{base}/p/{i}?pad={'x' * 400}", callback=self.page)

        def page(self, response):
            Spread.got += 1
            if Spread.got == 20 and not Spread.acted:
                Spread.acted = True
                if what == "exit":
                    pid = os.fork()
                    if pid == 0:
                        sys.exit(0)
                    os.waitpid(pid, 0)
                elif what == "stop":
                    print("stopping", flush=True)
                    os.kill(os.getpid(), signal.SIGSTOP)

    process = CrawlerProcess({"LOG_LEVEL": "ERROR", "CONCURRENT_REQUESTS": 4})
    crawler = process.crawl(Spread)
    process.start()
    print(Spread.got, crawler.stats["finish_reason"], crawler.stats["scheduler/enqueued/disk"],
          crawler.stats["scheduler/refused/disk"], len(crawler.failures), flush=True)
""")


def _child(pages, tmp_path, what, **kw):
    work, temp = tmp_path / "work", tmp_path / "temp"
    work.mkdir()
    temp.mkdir()
    env = dict(os.environ, TMPDIR=str(temp))
    path = os.pathsep.join(p for p in sys.path if p)
    proc = subprocess.Popen([sys.executable, "-c", _CHILD, pages.origin, what, ROOT + os.pathsep + path],
                            cwd=work, env=env, stdout=subprocess.PIPE, text=True, **kw)
    return proc, work, temp


def test_a_forked_child_that_exits_leaves_the_crawl_whole(pages, tmp_path):
    proc, work, temp = _child(pages, tmp_path, "exit")
    out, _ = proc.communicate(timeout=300)
    got, reason, spilled, refused, failures = out.split()
    assert proc.returncode == 0
    assert (int(got), reason, int(refused), int(failures)) == (3000, "finished", 0, 0)
    assert int(spilled) > 2900
    assert os.listdir(work) == os.listdir(temp) == []


def test_a_write_error_of_the_disk_is_met_as_its_budget_is(pages, tmp_path):
    proc, work, temp = _child(pages, tmp_path, "limit")
    out, _ = proc.communicate(timeout=300)
    got, reason, spilled, refused, failures = out.split()
    assert proc.returncode == 0
    assert reason == crawler_module.DISK_QUEUE_FAILED
    # every request taken was crawled; the rest are failures, none lost between the two
    assert int(got) == int(spilled) - 1
    assert int(refused) == int(failures) > 0
    assert int(got) + int(refused) == 3000
    assert os.listdir(work) == os.listdir(temp) == []


@pytest.mark.parametrize("sig", [signal.SIGKILL, signal.SIGTERM, signal.SIGINT])
def test_a_killed_crawl_leaves_no_file(pages, tmp_path, sig):
    proc, work, temp = _child(pages, tmp_path, "stop")
    try:
        assert proc.stdout.readline().strip() == "stopping"
        deadline = time.monotonic() + 30
        while open(f"/proc/{proc.pid}/stat").read().split()[2] != "T" and time.monotonic() < deadline:
            time.sleep(0.01)
        # requests wait on disk now, and yet nothing of them can be seen in either folder, nor in
        # the files themselves as the same user reads them through /proc
        assert os.listdir(work) == os.listdir(temp) == []
        held = b""
        for fd in os.listdir(f"/proc/{proc.pid}/fd"):
            if os.readlink(f"/proc/{proc.pid}/fd/{fd}").startswith(str(work)):
                with open(f"/proc/{proc.pid}/fd/{fd}", "rb") as f:
                    held += f.read()
        assert len(held) > 100_000
        assert b"S3cretPassw0rd" not in held and b"pad=xxxx" not in held
        os.kill(proc.pid, sig)
        os.kill(proc.pid, signal.SIGCONT)
        proc.wait(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert os.listdir(work) == os.listdir(temp) == []


def test_a_killed_caller_of_the_downloader_leaves_no_file(pages, tmp_path):
    # the downloader's crawl runs in a child of the caller, which ends with it
    proc, work, temp = _child(pages, tmp_path, "caller")
    try:
        deadline = time.monotonic() + 60
        while sum(n for p, n in pages.state.hits.items() if p.startswith("/s/")) < 100:
            assert time.monotonic() < deadline and proc.poll() is None
            time.sleep(0.01)
        assert os.listdir(work) == os.listdir(temp) == []
        os.kill(proc.pid, signal.SIGKILL)
        proc.wait(timeout=60)
        # the crawl child has ended once the server hears from it no more
        quiet_since, last = time.monotonic(), None
        while time.monotonic() - quiet_since < 1:
            hits = sum(pages.state.hits.values())
            if hits != last:
                quiet_since, last = time.monotonic(), hits
            assert time.monotonic() < deadline
            time.sleep(0.05)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert sum(n for p, n in pages.state.hits.items() if p.startswith("/s/")) < 3000
    assert os.listdir(work) == os.listdir(temp) == []
