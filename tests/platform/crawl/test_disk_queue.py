"""Requests past the crawl's memory hold wait on disk: none is left out, they come back in the
order the scheduler would have given them, and past the disk queue's budget the crawl says what
it could not take."""

import logging
import os
import threading

import pytest

from orvant.platform.crawl import IgnoreRequest, Request, Spider
from orvant.platform.crawl import crawler as crawler_module
from tests.platform.crawl.helpers import run
from tests.platform.crawl.site import Server

QUIET = {"LOG_LEVEL": "WARNING", "CONCURRENT_REQUESTS": 1, "CONCURRENT_REQUESTS_PER_DOMAIN": 1}
FAN = 300


def _pages(path, query):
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


def _crawl(pages, monkeypatch, tmp_path, hold, settings=None):
    _hold(monkeypatch, tmp_path, hold)
    return run(Fan, {**QUIET, **(settings or {})}, origin=pages.origin)


def test_requests_past_the_hold_wait_on_disk_and_come_back_in_scheduler_order(pages, monkeypatch, tmp_path):
    in_memory = _crawl(pages, monkeypatch, tmp_path, 1 << 40)
    hits_in_memory = dict(pages.state.hits)
    pages.state.hits.clear()
    on_disk = _crawl(pages, monkeypatch, tmp_path, 1)

    assert in_memory.stats["scheduler/enqueued/disk"] == 0
    # all but the first request the handler gave waited on disk
    assert on_disk.stats["scheduler/enqueued/disk"] == FAN
    assert on_disk.stats["finish_reason"] == "finished"
    memory_order, disk_order = in_memory.spider.got, on_disk.spider.got
    # every page, each once but the one asked for again with dont_filter, at the depth it had
    assert sorted(map(str, disk_order)) == sorted(map(str, memory_order))
    assert len(disk_order) == FAN + 1
    assert {depth for _, depth in disk_order} == {1}
    assert pages.state.hits == hits_in_memory
    # The first request went to the engine before the hold was reached, so it comes first; the
    # others come in the order the engine gives them when it holds them all: highest priority
    # first, first given first within one.
    first = disk_order[0]
    assert first == (0, 1)
    assert disk_order[1:] == [x for x in memory_order if x != first]
    assert [i for i, _ in memory_order[:3]] == [2, 5, 8]
    assert memory_order[-1] == ("again", 1)


def test_the_disk_queue_lives_in_the_working_folder_until_the_crawl_ends(pages, monkeypatch, tmp_path):
    seen = []

    class Looking(Fan):
        def page(self, response, i):
            seen.append(sorted(n for n in os.listdir(tmp_path) if n.startswith(".orvant-crawl-queue-")))

    _hold(monkeypatch, tmp_path, 1)
    crawler = run(Looking, QUIET, origin=pages.origin)
    assert crawler.stats["scheduler/enqueued/disk"] == FAN
    assert len(seen[0]) == 1
    assert os.listdir(tmp_path) == []


def test_requests_that_cannot_be_pickled_wait_in_memory_and_are_crawled(pages, monkeypatch, tmp_path, caplog):
    lock = threading.Lock()
    got = []

    class Unpicklable(Spider):
        name = "unpicklable"

        def start_requests(self):
            yield Request(pages.url("/start"), callback=self.start)

        def start(self, response):
            for i in range(20):
                if i % 2:
                    yield Request(pages.url(f"/lambda/{i}"), callback=lambda r, i=i: got.append(("lambda", i)))
                else:
                    yield Request(pages.url(f"/lock/{i}"), meta={"lock": lock}, callback=self.locked)

        def locked(self, response):
            got.append(("lock", response.meta["lock"] is lock))

    _hold(monkeypatch, tmp_path, 1)
    with caplog.at_level(logging.WARNING):
        crawler = run(Unpicklable, QUIET)
    assert crawler.stats["scheduler/enqueued/disk"] == 19
    assert sorted(got) == sorted([("lambda", i) for i in range(1, 20, 2)] + [("lock", True)] * 10)
    assert "cannot be written to disk" in caplog.text


def test_past_its_budget_the_crawl_takes_no_new_request_and_says_how_many_it_left(pages, monkeypatch, tmp_path,
                                                                                 caplog):
    budget = 4000
    with caplog.at_level(logging.ERROR):
        crawler = _crawl(pages, monkeypatch, tmp_path, 1, {"SCHEDULER_DISK_MAXSIZE": budget})
    stats = crawler.stats
    spilled, refused = stats["scheduler/enqueued/disk"], stats["scheduler/refused/disk"]
    # what the disk took is crawled, the rest is counted, noted and handed to the errbacks
    assert 0 < spilled < FAN // 10
    assert len(crawler.spider.got) == 1 + spilled
    assert stats["finish_reason"] == crawler.close_reason != "finished"
    assert len(crawler.failures) == refused
    assert all("disk queue" in cause for _, cause in crawler.failures)
    crawled = {f"{pages.origin}/p/{i}" for i, _ in crawler.spider.got if i != "again"}
    assert crawled | {url for url, _ in crawler.failures} == {f"{pages.origin}/p/{i}" for i in range(FAN)}
    # only the page asked for again with dont_filter was both crawled and refused
    assert crawled & {url for url, _ in crawler.failures} == {f"{pages.origin}/p/0"}
    refused_with_errback = [f for f in crawler.spider.failed if isinstance(f.value, IgnoreRequest)]
    assert 0 < len(refused_with_errback) < refused  # the duplicates and the last one have none
    errors = [r.getMessage() for r in caplog.records if r.levelno == logging.ERROR]
    assert any(f"{refused} requests were not crawled" in m for m in errors)
    assert os.listdir(tmp_path) == []
