"""Requests past the crawl's memory hold wait on disk, and a spider cannot tell: none is left
out, they come back in the order they would have had in memory, to the same objects, a fault of
one request or of the disk ends nothing but that request, and no file of the crawl stays behind
after any end."""

import dataclasses
import errno
import gc
import json
import logging
import os
import pickle
import signal
import stat
import subprocess
import sys
import textwrap
import threading
import time
import tracemalloc
import weakref

import pytest

from orvant.downloader.html.scraper.scraper.spiders._settings import browser_request_meta
from orvant.platform.crawl import Crawler, HtmlResponse, IgnoreRequest, PageMethod, Request, Spider
from orvant.platform.crawl import crawler as crawler_module
from orvant.platform.crawl import records as records_module
from tests.platform.crawl.helpers import Flaky, run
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
    if path.startswith("/moved/"):
        return 302, {"Location": path.replace("/moved/", "/landed/")}, b""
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
        def dump(self, request, alone, *rest):
            record = super().dump(request, alone, *rest)
            most.append(([entry[0] for entry in self.kept.values()], list(self.lasting_objects.values())))
            return record

    monkeypatch.setattr(crawler_module, "_RequestRecords", Counting)
    _, on_disk = _both(monkeypatch, tmp_path, Fan, origin=pages.origin)
    # the spider's methods go by name and each request's own objects are written: only classes
    # stay behind (the request's, its headers'), kept once for all, however many requests wait
    assert len(most) == on_disk.stats["scheduler/enqueued/disk"]
    assert [kept for kept, _ in most if kept] == []
    assert {kind for _, lasting in most for kind in lasting} == {Request, type(Request("http://example.com/").headers)}


class Tagged(Request):
    """A request of a class of its own, with attributes in __slots__ (one of them private)."""

    __slots__ = ("tag", "__mark")

    def __init__(self, url, tag, **kw):
        super().__init__(url, **kw)
        self.tag = tag
        self.__mark = -tag

    def marks(self):
        return self.tag, self.__mark


def _text(n):
    """About 1 KB of text, made for each item (not a constant all items share)."""
    return f"{n:04d}" * 250


class Item:
    """An item built across pages: a plain instance holding a dict."""

    def __init__(self, n):
        self.fields = {"n": n, "text": _text(n)}


class SlottedItem:
    __slots__ = ("n", "__text")

    def __init__(self, n):
        self.n = n
        self.__text = _text(n)

    def text(self):
        return self.__text


@dataclasses.dataclass
class Entry:
    n: int
    parts: list


@dataclasses.dataclass(frozen=True, slots=True)
class FrozenEntry:  # its class gets and sets its state its own way
    n: int
    text: str


def _pages_of(meta):
    return [(type(m), m.method, m.args, m.kwargs) for m in meta["playwright_page_methods"]]


# way: (where a request carries the objects, what it carries, whether a handler got it as given).
# Nothing but the request holds them.
CARRIED = {
    "instance": ("meta", lambda n: {"item": Item(n)},
                 lambda got, n: type(got["item"]) is Item and vars(got["item"]) == {"fields": Item(n).fields}),
    "slotted": ("meta", lambda n: {"item": SlottedItem(n)},
                lambda got, n: (type(got["item"]) is SlottedItem
                                and (got["item"].n, got["item"].text()) == (n, _text(n)))),
    "dataclass": ("cb_kwargs", lambda n: {"entry": Entry(n, [_text(n), (n, "x")])},
                  lambda got, n: got["entry"] == Entry(n, [_text(n), (n, "x")])),
    "marks": ("meta", lambda n: browser_request_meta(),
              lambda got, n: got["playwright"] is True and _pages_of(got) == _pages_of(browser_request_meta())),
    "frozen": ("meta", lambda n: {"item": FrozenEntry(n, _text(n))},
               lambda got, n: got["item"] == FrozenEntry(n, _text(n))),
    "nested": ("meta", lambda n: {"items": [[Item(n)], {"last": Item(-n)}]},
               lambda got, n: [vars(got["items"][0][0]), vars(got["items"][1]["last"])] == [vars(Item(n)),
                                                                                        vars(Item(-n))]),
}
# Objects that stay in memory though nothing but the request holds them, as pickle cannot write
# them: a generator, a lock; and a class and a module, as they are. Beside them, an instance whose
# class writes its state its own way is written.
KEPT = ("meta", lambda n: {"frozen": FrozenEntry(n, _text(n)), "rest": (i for i in range(n, n + 3)),
                           "lock": threading.Lock(), "kind": Item, "module": os},
        lambda got, n: (got["frozen"] == FrozenEntry(n, _text(n)) and list(got["rest"]) == [n, n + 1, n + 2]
                        and got["lock"].acquire(blocking=False) and got["kind"] is Item and got["module"] is os))


class Held(Spider):
    """Requests the spider still holds or changes after it yields them (the request, its meta, an
    item in its meta, an item or the request in a weak set of the spider's), or that carry objects
    of their own (attributes in __slots__, an item only the request holds, the objects of CARRIED
    and KEPT); `way` says which. Each handler notes whether it got what was yielded, with the
    changes made after."""

    name = "held"
    COUNT = 20
    ITEM = "x" * 1000

    def __init__(self, origin, way, *a, **kw):
        super().__init__(*a, **kw)
        self.origin, self.way = origin, way
        self.held = {}
        self.seen = []

    def start_requests(self):
        handler = self.way if self.way in ("listed", "given") else "fan"
        yield Request(self.origin + "/fan", callback=getattr(self, handler))

    def fan(self, response):
        give = getattr(self, "give_" + self.way, self.give_carried)
        for n in range(self.COUNT):
            yield from give(f"{self.origin}/{self.way}/{n}", n)

    def listed(self, response):
        return [Request(f"{self.origin}/listed/{n}", callback=self.page, cb_kwargs={"n": n}) for n in range(self.COUNT)]

    def given(self, response):
        self.held = [Request(f"{self.origin}/given/{n}", callback=self.page, cb_kwargs={"n": n})
                     for n in range(self.COUNT)]
        return self.held  # a list the spider keeps

    def got_given(self, response, n):
        return len(self.held) == self.COUNT and response.request is self.held[n]

    def got_listed(self, response, n):
        return response.url.endswith(f"/listed/{n}")

    def page(self, response, n):
        self.seen.append(getattr(self, "got_" + self.way, self.got_carried)(response, n))

    def give_late(self, url, n):
        request = Request(url, callback=self.page, cb_kwargs={"n": n})
        yield request
        request.meta["note"] = n

    def got_late(self, response, n):
        return response.meta.get("note") == n

    def give_request(self, url, n):
        self.held[n] = request = Request(url, callback=self.page, cb_kwargs={"n": n})
        yield request
        request.cb_kwargs["n"] = -n  # the handler sees this, through the request it gets

    def got_request(self, response, n):
        return response.request is self.held[-n] and n <= 0

    def built(self, url, n):
        request = Request(url, callback=self.page, cb_kwargs={"n": n}, meta={"n": n})
        self.held[n] = request.meta
        return request

    def give_meta(self, url, n):
        yield self.built(url, n)  # the spider holds the request's meta, not the request
        self.held[n]["note"] = n

    def got_meta(self, response, n):
        return response.meta is self.held[n] and response.meta["note"] == n

    def give_item(self, url, n):
        self.held[n] = item = {"n": n, "text": self.ITEM}
        yield Request(url, callback=self.page, cb_kwargs={"n": n}, meta={"item": item})
        item["note"] = n

    def got_item(self, response, n):
        return response.meta["item"] is self.held[n] and response.meta["item"]["note"] == n

    def give_slots(self, url, n):
        yield Tagged(url, n, callback=self.page, cb_kwargs={"n": n})

    def got_slots(self, response, n):
        return type(response.request) is Tagged and response.request.marks() == (n, -n)

    def give_moved(self, url, n):
        yield Request(url, callback=self.page, cb_kwargs={"n": n}, meta={"item": {"n": n}})

    def got_moved(self, response, n):
        return response.url.endswith(f"/landed/{n}") and response.meta["item"] == {"n": n}

    def give_shared(self, url, n):
        self.held[n] = item = Item(n)
        yield Request(url, callback=self.page, cb_kwargs={"n": n}, meta={"item": item})
        item.fields["note"] = n

    def got_shared(self, response, n):
        return response.meta["item"] is self.held[n] and response.meta["item"].fields["note"] == n

    def give_pair(self, url, n):
        # two requests share an item nothing else holds: both get that one item
        if n % 2:
            return
        item = Item(n)
        pair = [Request(f"{url}/{k}", callback=self.page, cb_kwargs={"n": n + k}, meta={"item": item}) for k in (0, 1)]
        del item
        yield pair.pop(0)
        yield pair.pop(0)

    def got_pair(self, response, n):
        item = response.meta["item"]
        return self.held.setdefault(n - n % 2, item) is item and item.fields == Item(n - n % 2).fields

    def give_weak_item(self, url, n):
        # the spider holds the item only through a weak reference: it stays the same object
        item = Item(n)
        self.held = self.held or weakref.WeakValueDictionary()
        self.held[n] = item
        yield Request(url, callback=self.page, cb_kwargs={"n": n}, meta={"item": item})

    def got_weak_item(self, response, n):
        return response.meta["item"] is self.held.get(n)

    def give_watched(self, url, n):
        # the spider follows the requests it gave through a weak set, and marks them as the first
        # page comes in
        self.held = self.held or weakref.WeakSet()
        request = Request(url, callback=self.page, cb_kwargs={"n": n})
        self.held.add(request)
        yield request

    def got_watched(self, response, n):
        if n == 0:
            for request in self.held:
                request.meta["mark"] = True
            return True
        return response.meta.get("mark") is True

    def give_carried(self, url, n):
        where, make, _ = CARRIED.get(self.way, KEPT)
        if where == "meta":
            yield Request(url, callback=self.page, cb_kwargs={"n": n}, meta=make(n))
        else:
            yield Request(url, callback=self.carried_page, cb_kwargs={"n": n, **make(n)})

    def carried_page(self, response, n, **carried):
        self.seen.append(CARRIED[self.way][2](carried, n))

    def got_carried(self, response, n):
        return CARRIED.get(self.way, KEPT)[2](response.meta, n)

    def give_own(self, url, n):
        yield Request(url, callback=self.page, cb_kwargs={"n": n}, meta={"item": {"n": n, "text": self.ITEM}})

    def got_own(self, response, n):
        return response.meta["item"] == {"n": n, "text": self.ITEM}


@pytest.mark.parametrize("way", ["late", "request", "meta", "item", "slots", "own", "moved", "listed", "given",
                                 "shared", "pair", "weak_item", "watched", "kept", *CARRIED])
def test_a_request_on_disk_comes_back_as_the_spider_holds_it(pages, monkeypatch, tmp_path, way):
    alone = []

    class Noting(crawler_module._RequestRecords):
        def dump(self, request, only_the_frontier_holds_it, *rest):
            alone.append(only_the_frontier_holds_it)
            return super().dump(request, only_the_frontier_holds_it, *rest)

    monkeypatch.setattr(crawler_module, "_RequestRecords", Noting)
    _hold(monkeypatch, tmp_path, 1)
    crawler = run(Held, QUIET, origin=pages.origin, way=way)
    stats = crawler.stats
    assert stats["finish_reason"] == "finished"
    # every request waited on disk (a redirected one once more)
    assert stats["scheduler/enqueued/disk"] == Held.COUNT * (2 if way == "moved" else 1) + 1
    assert crawler.spider.seen == [True] * Held.COUNT
    kept, kept_bytes = stats["scheduler/kept/max_objects"], stats["scheduler/kept/max_bytes"]
    # the requests the spider holds stay in memory whole; the others are written, the start request,
    # those a handler returned in a list and those that wait again for their redirection too
    assert alone == [True] + [way not in ("request", "given")] * (len(alone) - 1)
    if way in ("own", "moved"):
        # items only their requests hold are written with them, not kept in memory
        assert kept < 3
    if way == "item":
        # the items the spider holds stay in memory, and the memory hold counts them
        assert kept >= Held.COUNT
        assert kept_bytes >= Held.COUNT * sys.getsizeof(crawler.spider.held[0])
    if way == "shared":
        # counted with what only they hold, their text too
        assert kept >= Held.COUNT
        assert kept_bytes >= Held.COUNT * len(_text(0))
    if way in CARRIED:
        # written with their requests: what stays in memory is their classes (and the descriptors of
        # their slots), not one object a request
        assert kept < Held.COUNT // 2
        assert kept_bytes < Held.COUNT * len(_text(0))
    if way in ("kept", "weak_item", "watched"):
        assert kept >= Held.COUNT
    if way == "pair":
        assert kept >= Held.COUNT // 2
    assert os.listdir(tmp_path) == []


def _weight(request):
    weight, walk = records_module.weigh(request, None)
    walk.release()
    return weight


@pytest.mark.parametrize("way", [*CARRIED])
def test_the_memory_hold_counts_what_a_request_carries(way):
    where, make, _ = CARRIED[way]
    bare = _weight(Request("http://example.com/"))
    make(7)
    tracemalloc.start()
    try:
        given = make(7)
        made = tracemalloc.get_traced_memory()[0]
    finally:
        tracemalloc.stop()
    request = Request("http://example.com/", **{where: given})
    del given  # the request alone holds it
    carried = _weight(request)
    # what carrying it costs, as the interpreter allocated it, within a quarter
    assert carried - bare >= made * 3 // 4


def test_a_request_is_weighed_once_however_often_it_waits_on_disk(pages, monkeypatch, tmp_path):
    weighed = []
    weigh = crawler_module._weigh

    def counted(request, spider, *rest):
        weighed.append(request.url)
        return weigh(request, spider, *rest)

    monkeypatch.setattr(crawler_module, "_weigh", counted)
    _hold(monkeypatch, tmp_path, 1)
    crawler = run(Fan, QUIET, origin=pages.origin)
    assert crawler.stats["scheduler/enqueued/disk"] > FAN
    # the start request, the handler's requests with their duplicates, and the one with dont_filter
    assert len(weighed) == 1 + FAN + FAN // 10 + 1


class Closures(Spider):
    """One page whose handler gives COUNT requests, each with a callback that holds an item of
    SIZE bytes as its default argument: pickle cannot write the callback, so the item stays in
    memory while its request waits on disk."""

    name = "closures"
    COUNT, SIZE = 400, 20_000

    def __init__(self, origin, *a, **kw):
        super().__init__(*a, **kw)
        self.origin = origin
        self.got = []

    def start_requests(self):
        yield Request(self.origin + "/fan", callback=self.fan)

    def fan(self, response):
        for n in range(self.COUNT):
            item = {"n": n, "text": str(n) * (self.SIZE // len(str(n)))}
            yield Request(f"{self.origin}/k/{n}", callback=lambda response, item=item: self.got.append(item["n"]))


def test_a_crawl_whose_kept_objects_fill_the_hold_waits(pages, monkeypatch, tmp_path):
    hold = 40 * Closures.SIZE
    _hold(monkeypatch, tmp_path, hold)
    crawler = run(Closures, QUIET, origin=pages.origin)
    assert sorted(crawler.spider.got) == list(range(Closures.COUNT))
    assert crawler.stats["scheduler/enqueued/disk"] > Closures.COUNT // 2
    # what stays in memory is counted, and the handler's generator waits for room: the items kept at
    # once stay near the hold, not near all of them
    kept = crawler.stats["scheduler/kept/max_bytes"]
    assert hold // 2 < kept < hold + 4 * Closures.SIZE


def _payload(n, size):
    return (f"{n:08d}".encode() * (size // 8 + 1))[:size]


class Carrying(Spider):
    """One page whose handler gives `count` requests, each carrying `size` bytes of its own in its
    meta."""

    name = "carrying"

    def __init__(self, origin, count, size, *a, **kw):
        super().__init__(*a, **kw)
        self.origin, self.count, self.size = origin, count, size
        self.got = []

    def start_requests(self):
        yield Request(self.origin + "/fan", callback=self.fan)

    def fan(self, response):
        for n in range(self.count):
            yield Request(f"{self.origin}/c/{n}", callback=self.page, meta={"payload": _payload(n, self.size)})

    def page(self, response):
        self.got.append(response.meta["payload"])


@pytest.mark.parametrize("count, size, least, most", [
    (40, 100_000, 20, 40),  # 4 MB in all: past a quarter of the hold, they wait on disk
    (200, 10_000, 0, 0),  # 2 MB in all: small ones keep to memory up to the whole hold
])
def test_requests_carrying_much_wait_on_disk_before_the_hold_is_full(pages, monkeypatch, tmp_path, count, size,
                                                                      least, most):
    _hold(monkeypatch, tmp_path, 4_000_000)
    crawler = run(Carrying, QUIET, origin=pages.origin, count=count, size=size)
    assert crawler.spider.got == [_payload(n, size) for n in range(count)]
    assert least <= crawler.stats["scheduler/enqueued/disk"] <= most



def test_a_request_the_engine_writes_again_later_is_written_unless_the_spider_holds_it(monkeypatch, tmp_path):
    # the engine asks for a request's record again when it queues it once more (a retry, say),
    # outside the spider's submission of it
    monkeypatch.chdir(tmp_path)
    crawler = Crawler(Spider, {"LOG_LEVEL": "WARNING"})
    crawler.spider = crawler._create_spider(name="again")
    held = Request("http://example.com/held", meta={"n": 1})
    loop = crawler_module._Run(crawler)
    try:
        loop.requests[1] = (Request("http://example.com/alone", meta={"n": 0}), None, 1)
        loop.requests[2] = (held, None, 1)
        records = [loop.hand_over(1), loop.hand_over(2)]
        assert not loop.requests  # the crawl holds neither as its own any longer
        # the one the spider holds stays in memory, counted; the other is written
        assert [entry[0] for entry in loop.records.kept.values() if isinstance(entry[0], Request)] == [held]
        assert loop.held() >= len(held.url)
        (alone, _), (again, _) = (loop.records.load(record) for record in records)
    finally:
        loop.engine.close()
    assert again is held
    assert alone.url == "http://example.com/alone" and alone.meta == {"n": 0}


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

    def dump(self, request, alone, *rest):
        if request.meta.get("kept"):
            raise TypeError("kept in memory")
        return super().dump(request, alone, *rest)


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


class Watching(Ordered):
    """Ordered, removing the folder `take` (when given) as it starts, before the crawl writes
    there, noting the mode of each of `folders` as its first page comes (None: missing) and putting
    the file `drop` (when given) there."""

    def __init__(self, folders, take, drop, *a, **kw):
        super().__init__(*a, **kw)
        self.folders = folders
        self.take = take
        self.drop = drop
        self.modes = None

    def start_requests(self):
        if self.take is not None:
            os.rmdir(self.take)
        yield from super().start_requests()

    def page(self, response):
        if self.modes is None:
            self.modes = [stat.S_IMODE(os.stat(f).st_mode) if os.path.exists(f) else None for f in self.folders]
            if self.drop is not None:
                open(self.drop, "w").close()
        super().page(response)


# (the folder named, relative to the working folder; the folders that exist before, with their
# mode; a folder the crawl made that is taken away before it writes there, for the engine to make
# again; a file put in the named folder while the crawl runs; what is left after, with modes)
MISSING_FOLDERS = {
    "two levels missing": ("a/b", {}, None, None, {}),
    "one level below a folder of the user's": ("a/b", {"a": 0o755}, None, None, {"a": 0o755}),
    "named with a separator at its end": ("a/b/", {}, None, None, {}),
    "a folder left with a file of the user's in it": ("a/b", {}, None, "a/b/mine", {"a": 0o700, "a/b": 0o700}),
    "the named folder taken away and made again": ("a/b", {}, "a/b", None, {}),
}


@pytest.mark.parametrize("case", MISSING_FOLDERS)
def test_a_missing_disk_folder_is_made_for_the_user_alone_and_goes_once_left_empty(pages, monkeypatch, tmp_path,
                                                                                      case):
    named, before, take, drop, after = MISSING_FOLDERS[case]
    for folder, mode in before.items():
        os.mkdir(tmp_path / folder, mode)
    _hold(monkeypatch, tmp_path, 1)
    given = [(str(n), 0, False) for n in range(FAN)]
    crawler = run(Watching, {**QUIET, "SCHEDULER_DISK_FOLDER": named}, origin=pages.origin, given=given,
                  folders=["a", "a/b"], take=take, drop=drop)
    assert crawler.stats["finish_reason"] == "finished"
    assert crawler.stats["scheduler/enqueued/disk"] > FAN / 2
    assert sorted(crawler.spider.got, key=int) == [name for name, _, _ in given]
    assert not crawler.failures
    # made as the crawl ran, each folder the crawl made for the user alone
    assert crawler.spider.modes == [before.get("a", 0o700), 0o700]
    left = {os.path.relpath(os.path.join(top, name), tmp_path): stat.S_IMODE(os.stat(os.path.join(top, name)).st_mode)
            for top, folders, _ in os.walk(tmp_path) for name in folders}
    assert left == after


# A crawl in a process of its own whose requests all wait on disk, in the disk folder argv[3]:
# its one page's handler gives a few requests, says "waiting" and reads a line before it gives
# the rest (argv[4] names its pages). It prints its pages, close reason, requests written and
# refused, and failures.
_SHARING = textwrap.dedent("""
    import os, sys
    sys.path[:0] = sys.argv[2].split(os.pathsep)
    from orvant.platform.crawl import CrawlerProcess, Request, Spider
    from orvant.platform.crawl import crawler as crawler_module
    crawler_module.MAX_HELD_REQUEST_BYTES = crawler_module.MAX_WAITING_OUTPUT_BYTES = 1
    origin, folder, who = sys.argv[1], sys.argv[3], sys.argv[4]

    class Sharing(Spider):
        name = "sharing"
        got = 0

        def start_requests(self):
            yield Request(origin + "/fan", callback=self.fan)

        def fan(self, response):
            for i in range(300):
                if i == 5:
                    print("waiting", flush=True)
                    sys.stdin.readline()
                yield Request(f"{origin}/p/{who}/{i}?pad={'x' * 400}", callback=self.page)

        def page(self, response):
            Sharing.got += 1

    process = CrawlerProcess({"LOG_LEVEL": "ERROR", "SCHEDULER_DISK_FOLDER": folder})
    crawler = process.crawl(Sharing)
    process.start()
    print(Sharing.got, crawler.stats["finish_reason"], crawler.stats["scheduler/enqueued/disk"],
          crawler.stats["scheduler/refused/disk"], len(crawler.failures), flush=True)
""")


def test_a_disk_folder_two_crawls_share_stays_while_either_uses_it(pages, tmp_path):
    # The first crawl makes the missing folder, the second finds it there; the first ends (and
    # takes away the folder it made, which looks empty: the files of both have no name) while the
    # second's requests wait in its disk queue.
    folder = tmp_path / "shared"
    path = os.pathsep.join(p for p in sys.path if p)
    crawls = []
    try:
        for who in ("first", "second"):
            crawls.append(subprocess.Popen([sys.executable, "-c", _SHARING, pages.origin, ROOT + os.pathsep + path,
                                            str(folder), who], cwd=tmp_path, stdin=subprocess.PIPE,
                                           stdout=subprocess.PIPE, text=True))
            assert crawls[-1].stdout.readline().strip() == "waiting"
            assert folder.is_dir()
        first, second = crawls
        ends = []
        for crawl in (first, second):
            out, _ = crawl.communicate("go\n", timeout=300)
            assert crawl.returncode == 0
            ends.append(out.split())
            if crawl is first:
                assert not folder.exists()
    finally:
        for crawl in crawls:
            if crawl.poll() is None:
                crawl.kill()
                crawl.wait()
    # each crawled every one of its requests, all of them through its disk queue
    for got, reason, spilled, refused, failures in ends:
        assert (int(got), reason, int(refused), int(failures)) == (300, "finished", 0, 0)
        assert int(spilled) >= 300
    assert os.listdir(tmp_path) == []


# (a disk folder named, missing, that cannot be made, relative to the test's folder when not
# absolute; the folder whose making fails)
UNMAKEABLE = {
    "in a folder of the system that takes no new folder, even from root": ("/sys/orvant-missing/queue",
                                                                          "/sys/orvant-missing"),
    "below a file": ("file/queue", "file/queue"),
}


@pytest.mark.parametrize("case", UNMAKEABLE)
def test_a_disk_folder_that_cannot_be_made_refuses_requests_for_the_cause_its_making_met(pages, monkeypatch,
                                                                                        tmp_path, caplog, case):
    named, failing = UNMAKEABLE[case]
    _hold(monkeypatch, tmp_path, 1)
    (tmp_path / "file").write_bytes(b"")
    with pytest.raises(OSError) as making:
        os.mkdir(failing)
    cause = os.strerror(making.value.errno)
    assert making.value.errno != errno.ENOENT
    with caplog.at_level(logging.WARNING):
        crawler = run(Spill, {**QUIET, "SCHEDULER_DISK_FOLDER": named}, origin=pages.origin)
    assert crawler.stats["finish_reason"] == crawler_module.DISK_QUEUE_FAILED
    assert crawler.stats["scheduler/refused/disk"] == len(crawler.failures) > 0
    assert [c for _, c in crawler.failures if cause not in c or os.strerror(errno.ENOENT) in c] == []
    [error] = [r.getMessage() for r in caplog.records if r.levelno >= logging.ERROR]
    assert cause in error and os.strerror(errno.ENOENT) not in error
    assert os.listdir(tmp_path) == ["file"]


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


SPILL = 1000


class Spill(Spider):
    """One page whose handler gives SPILL requests with long URLs, enough to fill blocks of the
    disk queue; `act` runs as the first of them is crawled."""

    name = "spill"

    def __init__(self, origin, act=None, *a, **kw):
        super().__init__(*a, **kw)
        self.origin = origin
        self.act = act
        self.got = []
        self.failed = []

    def start_requests(self):
        yield Request(self.origin + "/fan", callback=self.fan)

    def fan(self, response):
        for i in range(SPILL):
            yield Request(f"{self.origin}/p/{i}?pad={'x' * 400}", callback=self.page, errback=self.error)

    def page(self, response):
        if not self.got and self.act is not None:
            self.act()
        self.got.append(response.url)

    def error(self, failure):
        self.failed.append(failure.request.url)


class _OwnWay:
    """A download handler of its own (as the browser's and the Zyte API's are): every page is a
    small HTML page."""

    def __init__(self, crawler):
        pass

    def handles(self, request):
        return True

    async def download_request(self, request, spider):
        return HtmlResponse(request.url, status=200, headers={"Content-Type": "text/html"}, body=b"<p>ok</p>",
                            request=request)


def _damage_files_in(folder):
    """64 bytes in the middle of each file of this process in `folder`, named or not, changed
    (through its descriptor, as the crawl holds it); how many files were."""
    folder = os.path.realpath(folder) + os.sep
    damaged = 0
    for name in os.listdir("/proc/self/fd"):
        try:
            target = os.readlink(f"/proc/self/fd/{name}")
        except OSError:
            continue
        if target.startswith(folder):
            fd = int(name)
            size = os.fstat(fd).st_size
            if size > 4096:
                os.pwrite(fd, bytes(b ^ 0x5A for b in os.pread(fd, 64, size // 2)), size // 2)
                damaged += 1
    return damaged


_UNREADABLE = b"/p/7?"


class _OneUnreadable(crawler_module._RequestRecords):
    """Records of the disk queue of which the one of page 7 comes back cut short."""

    def load(self, record, key=None):
        if _UNREADABLE in record:
            record = record[:record.index(_UNREADABLE)]
        return super().load(record, key)


@pytest.mark.parametrize("road", ["engine", "handler"])
@pytest.mark.parametrize("damage", ["block", "record"])
def test_a_record_that_cannot_be_read_back_fails_its_own_requests_alone(pages, monkeypatch, tmp_path, caplog, road,
                                                                         damage):
    _hold(monkeypatch, tmp_path, 1)
    damaged = []
    if damage == "block":
        act = lambda: damaged.append(_damage_files_in(tmp_path))  # noqa: E731
    else:
        act = None
        monkeypatch.setattr(crawler_module, "_RequestRecords", _OneUnreadable)
    settings = {**QUIET, "CLOSESPIDER_TIMEOUT": 120}
    if road == "handler":
        settings["DOWNLOAD_HANDLERS"] = {"http": _OwnWay, "https": _OwnWay}
    with caplog.at_level(logging.ERROR):
        crawler = run(Spill, settings, origin=pages.origin, act=act)
    stats, spider = crawler.stats, crawler.spider
    assert stats["finish_reason"] == "finished"
    assert stats["scheduler/enqueued/disk"] == SPILL + 1
    lost = stats["scheduler/lost/disk"]
    # the crawl went on past them: every other request was crawled
    assert len(spider.got) == len(set(spider.got)) == SPILL - lost
    causes = [cause for _, cause in crawler.failures]
    if damage == "block":
        assert damaged[0] > 0
        assert 0 < lost < SPILL
        assert causes and all("could not be read back" in cause for cause in causes)
        # a lost block takes its requests' errbacks with it
        assert spider.failed == []
    else:
        assert lost == 1
        [(url, cause)] = crawler.failures
        assert url == f"{pages.origin}/p/7?pad={'x' * 400}" and "could not be read back" in cause
        # a record cut short still tells its request's errback
        assert spider.failed == [url]
    assert any("could not be read back" in r.getMessage() for r in caplog.records)
    assert os.listdir(tmp_path) == []


def _descriptors(at_most=None):
    """The descriptors open in this process; given `at_most`, once the site's threads (which
    close their side of a connection once the crawl has closed its own) leave no more open, or
    after a few seconds."""
    for _ in range(100):
        count = len(os.listdir("/proc/self/fd"))
        if at_most is None or count <= at_most:
            break
        time.sleep(0.05)
    return count


def test_a_crawl_in_the_calling_process_frees_everything_as_it_ends(pages, monkeypatch, tmp_path):
    _hold(monkeypatch, tmp_path, 1)
    run(Fan, QUIET, origin=pages.origin)  # what the first crawl sets up for good (the log, libcurl)
    gc.collect()
    before = _descriptors()
    spiders = []
    for _ in range(3):
        crawler = run(Fan, QUIET, origin=pages.origin)
        assert crawler.stats["scheduler/enqueued/disk"] > 0
        spiders.append(weakref.ref(crawler.spider))
        del crawler
    gc.collect()
    assert [ref() for ref in spiders] == [None] * 3
    # none more than before (the site's side of a connection may have closed since)
    assert _descriptors(at_most=before) <= before


# A crawl on a daemon thread whose requests all wait on disk; the thread enters the spill hook
# (a call into the engine from the crawl's loop, or the engine's poll once robots.txt is in, the
# interpreter's lock let go) and stays there, blocked or waking again and again, as the program
# ends with sys.exit(3). argv[1] the origin, argv[2] the path of the modules, argv[3] the road,
# argv[4] how the hook stays.
_EXIT_IN_HOOK = textwrap.dedent("""
    import os, sys, threading, time
    sys.path[:0] = sys.argv[2].split(os.pathsep)
    from orvant.platform.crawl import CrawlerProcess, Request, Spider
    from orvant.platform.crawl import crawler as crawler_module
    crawler_module.MAX_HELD_REQUEST_BYTES = crawler_module.MAX_WAITING_OUTPUT_BYTES = 1
    origin, road, stay = sys.argv[1], sys.argv[3], sys.argv[4]
    entered = threading.Event()

    def hand_over(self, rid):
        entered.set()
        if stay == "blocks":
            threading.Event().wait()
        while True:
            time.sleep(0.0005)

    crawler_module._Run.hand_over = hand_over

    class One(Spider):
        name = "one"

        def start_requests(self):
            yield Request(origin + "/p/1", callback=self.page)

        def page(self, response):
            pass

    def crawl():
        process = CrawlerProcess({"LOG_LEVEL": "CRITICAL", "ROBOTSTXT_OBEY": road == "poll"})
        process.crawl(One)
        process.start()

    threading.Thread(target=crawl, daemon=True).start()
    entered.wait()
    sys.exit(3)
""")


@pytest.mark.parametrize("road", ["submit", "poll"])
@pytest.mark.parametrize("stay", ["blocks", "keeps waking"])
def test_an_exit_while_a_thread_is_in_the_spill_hook_keeps_its_status(pages, tmp_path, road, stay):
    path = os.pathsep.join(p for p in sys.path if p)
    proc = subprocess.run([sys.executable, "-c", _EXIT_IN_HOOK, pages.origin, ROOT + os.pathsep + path, road, stay],
                          cwd=tmp_path, capture_output=True, text=True, timeout=120)
    assert proc.returncode == 3, proc.stderr[-2000:]


# An engine whose spill hook calls argv[1] on the engine, then returns a record or raises
# (argv[2]); the request is submitted while spilling, so the hook runs inside submit. Prints the
# hook's refusals, what submit gave, then the request's event once the engine goes on.
_CALL_IN_HOOK = textwrap.dedent("""
    import json, os, sys
    sys.path[:0] = sys.argv[3].split(os.pathsep)
    from orvant._core.platform import crawl as native
    call, ending = sys.argv[1], sys.argv[2]
    settings = native.EngineSettings()
    settings.spill_folder = os.getcwd()
    settings.retry_enabled = False
    engine = native.Engine(settings)
    engine.spilling = True
    refused = []

    def calls(rid):
        try:
            if call == "close":
                engine.close()
            elif call == "set another":
                engine.set_spill_hook(lambda rid: b"other")
            elif call == "set None":
                engine.set_spill_hook(None)
            elif call == "submit":
                engine.submit(rid + 1, "http://127.0.0.1:9/b")
            elif call == "poll":
                engine.poll(0)
        except RuntimeError as exc:
            refused.append(str(exc))
        if ending == "raise":
            raise LookupError("raised by the hook")
        return b"the record"

    engine.set_spill_hook(calls)
    try:
        submitted = str(engine.submit(1, "http://127.0.0.1:9/a"))
    except LookupError as exc:
        submitted = str(exc)
    on_disk = engine.on_disk
    events = []
    for _ in range(200):
        events += [(ev[1], ev[9].decode() if ev[9] else None) for ev in engine.poll(50)]
        if events:
            break
    engine.set_spill_hook(None)
    engine.close()
    print(json.dumps([refused, submitted, on_disk, events]))
""")


@pytest.mark.parametrize("call", ["close", "set another", "set None", "submit", "poll"])
@pytest.mark.parametrize("ending", ["return", "raise"])
def test_a_call_into_the_engine_from_its_spill_hook_is_refused_and_the_engine_goes_on(tmp_path, call, ending):
    path = os.pathsep.join(p for p in sys.path if p)
    proc = subprocess.run([sys.executable, "-c", _CALL_IN_HOOK, call, ending, ROOT + os.pathsep + path],
                          cwd=tmp_path, capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr[-2000:]
    refused, submitted, on_disk, events = json.loads(proc.stdout)
    [refusal] = refused
    assert call.split()[0] in refusal and "spill hook" in refusal
    if ending == "return":
        # the record given is taken: the request waits on disk and comes back with its event
        assert (submitted, on_disk, events) == ("Admission.QUEUED", 1, [[1, "the record"]])
    else:
        # the hook's error is raised where submit returns; the request waits in memory
        assert (submitted, on_disk, events) == ("raised by the hook", 0, [[1, None]])
    assert os.listdir(tmp_path) == []


_SECRETS = ("S3cret", "tok-9f8e7d", "c00kieV4lue")


class Secretive(Spider):
    """One request for a URL with user information, an Authorization header and a cookie,
    changed by `change` (a dict of Request arguments, or a function of the request), then the
    same without the change."""

    name = "secretive"

    def __init__(self, origin, change, *a, **kw):
        super().__init__(*a, **kw)
        self.url = origin.replace("//", "//alice:S3cret@", 1) + "/secret"
        self.change = change
        self.got = []
        self.failed = []

    def start_requests(self):
        options = {"headers": {"Authorization": "Bearer tok-9f8e7d"}, "cookies": {"session": "c00kieV4lue"}}
        for n, change in enumerate((self.change, {})):
            given = dict(options, **change) if isinstance(change, dict) else options
            request = Request(f"{self.url}/{n}", callback=self.page, errback=self.error, dont_filter=True, **given)
            if callable(change):
                change(request)
            yield request

    def page(self, response):
        self.got.append(response.url)

    def error(self, failure):
        self.failed.append(f"{failure} {failure.getErrorMessage()} {failure.value!r}")


def _with_bad_priority(request):
    request.priority = 2**70


# name: the change, and whether the request must fail at submit (a priority past the engine's
# range may be taken as the nearest one it has)
@pytest.mark.parametrize("change, fails", [
    ({"cookies": {"session": "c00kieV4lue", "bad": "x;y"}}, True),
    ({"headers": {"Authorization": "Bearer tok-9f8e7d", "X-Note": "one\r\ntwo"}}, True),
    ({"method": "GE T"}, True),
    (_with_bad_priority, False),
], ids=["cookie that cannot be sent", "header that breaks its line", "method that is no token", "priority 2**70"])
def test_a_request_that_fails_as_it_is_submitted_shows_none_of_its_credentials(pages, monkeypatch, tmp_path, caplog,
                                                                                change, fails):
    for hold in (1 << 40, 1):
        _hold(monkeypatch, tmp_path, hold)
        caplog.clear()
        with caplog.at_level(logging.DEBUG):
            crawler = run(Secretive, {**QUIET, "LOG_LEVEL": "DEBUG"}, origin=pages.origin, change=change)
        spider = crawler.spider
        assert crawler.stats["finish_reason"] == "finished"
        assert spider.got[-1].endswith("/secret/1")
        if fails:
            assert len(spider.failed) == len(crawler.failures) == 1
            assert crawler.failures[0][0] == pages.origin.replace("//", "//***@", 1) + "/secret/0"
        shown = "\n".join([*spider.failed, *(f"{url} {cause}" for url, cause in crawler.failures),
                           *(caplog.text.splitlines())])
        assert [secret for secret in _SECRETS if secret in shown] == []


def test_the_engine_refuses_arguments_it_cannot_take_without_showing_them():
    engine = crawler_module._native.Engine(crawler_module._native.EngineSettings())
    try:
        with pytest.raises(TypeError) as raised:
            engine.submit(1, "http://alice:S3cret@127.0.0.1:9/x", "GET", b"", [(b"Authorization", b"Bearer tok-9f8e7d")],
                          "yes", 0, 0, cookies=[("session", "c00kieV4lue", "", "")])
    finally:
        engine.close()
    message = str(raised.value)
    assert "http://***@127.0.0.1:9/x" in message and "dont_filter" in message
    assert [secret for secret in _SECRETS if secret in message] == []


def test_the_sitemap_links_refusal_line_counts_every_request_not_crawled(pages, monkeypatch, tmp_path, caplog):
    from orvant.downloader.html.html_downloader import HTMLDownloader

    work = tmp_path / "work"
    work.mkdir()
    _hold(monkeypatch, work, 1)
    kept = 20
    monkeypatch.setattr(crawler_module, "MAX_FAILURES_KEPT", kept)  # the crawl's child keeps as few
    out = tmp_path / "out"
    out.mkdir()
    host = pages.origin.split("//", 1)[1]
    settings = {"LOG_LEVEL": "CRITICAL", "CONNECTIVITY_PROBE_URL": "", "SCHEDULER_DISK_MAXSIZE": 6000,
                "AUTOTHROTTLE_ENABLED": False}
    with caplog.at_level(logging.ERROR):
        HTMLDownloader(is_follow_page=True, custom_settings=settings).download_sitemap_links(
            [f"{pages.origin}/sitemap.xml?host={host}"], str(out))
    [listing] = os.listdir(out)
    crawled = [line for line in (out / listing).read_text().splitlines() if "/s/" in line]
    [line] = [r.getMessage() for r in caplog.records if "were refused" in r.getMessage()]
    refused = int(line.split()[0])
    assert refused > kept
    assert len(crawled) + refused == 3000
    assert os.listdir(work) == []


# A crawl in a process of its own, every request on disk: argv[1] the origin, argv[2] what to do
# once requests wait on disk ("exit" from a forked child, "stop" its own process with SIGSTOP so
# the test can look and kill, "limit" the size of files it writes); argv[4], when given, the disk
# folder named.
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

    named = {"SCHEDULER_DISK_FOLDER": sys.argv[4]} if len(sys.argv) > 4 else {}
    process = CrawlerProcess({"LOG_LEVEL": "ERROR", "CONCURRENT_REQUESTS": 4, **named})
    crawler = process.crawl(Spread)
    process.start()
    print(Spread.got, crawler.stats["finish_reason"], crawler.stats["scheduler/enqueued/disk"],
          crawler.stats["scheduler/refused/disk"], len(crawler.failures), flush=True)
""")


def _child(pages, tmp_path, what, named=None, **kw):
    work, temp = tmp_path / "work", tmp_path / "temp"
    work.mkdir()
    temp.mkdir()
    env = dict(os.environ, TMPDIR=str(temp))
    path = os.pathsep.join(p for p in sys.path if p)
    proc = subprocess.Popen([sys.executable, "-c", _CHILD, pages.origin, what, ROOT + os.pathsep + path,
                             *([named] if named else [])], cwd=work, env=env, stdout=subprocess.PIPE, text=True, **kw)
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


def _tree(top):
    """Every name under `top`, relative to it."""
    return sorted(os.path.relpath(os.path.join(at, name), top) for at, folders, files in os.walk(top)
                  for name in folders + files)


# (the signal, the disk folder named, missing as the crawl starts: the crawl makes it and, as a
# signal it can catch ends it, removes it)
@pytest.mark.parametrize("sig, named", [
    (signal.SIGKILL, None), (signal.SIGTERM, None), (signal.SIGINT, None),
    (signal.SIGTERM, "made/here"), (signal.SIGINT, "made/here"),
], ids=["SIGKILL", "SIGTERM", "SIGINT", "SIGTERM-named-folder", "SIGINT-named-folder"])
def test_a_killed_crawl_leaves_no_file(pages, tmp_path, sig, named):
    proc, work, temp = _child(pages, tmp_path, "stop", named)
    try:
        assert proc.stdout.readline().strip() == "stopping"
        deadline = time.monotonic() + 30
        while open(f"/proc/{proc.pid}/stat").read().split()[2] != "T" and time.monotonic() < deadline:
            time.sleep(0.01)
        # requests wait on disk now, and yet nothing of them can be seen in either folder (but the
        # folders the crawl made), nor in the files themselves as the same user reads them through
        # /proc
        assert _tree(work) == (["made", "made/here"] if named else [])
        assert os.listdir(temp) == []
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


class Lookup(Spider):
    """One page whose handler gives 40 requests, each carrying the spider's lookup table (larger
    than the crawl's hold) beside an item; the item of page 13 cannot be read back."""

    name = "lookup"

    def __init__(self, origin, *a, **kw):
        super().__init__(*a, **kw)
        self.origin = origin
        self.table = {f"key {n}": n for n in range(60_000)}
        self.got = []
        self.failed = []

    def start_requests(self):
        yield Request(self.origin + "/fan", callback=self.fan)

    def fan(self, response):
        for n in range(40):
            yield Request(f"{self.origin}/p/{n}", callback=self.page, errback=self.error,
                          meta={"item": Flaky(n), "table": self.table})

    def page(self, response):
        assert response.meta["table"] is self.table
        self.got.append(response.meta["item"].n)

    def error(self, failure):
        self.failed.append(failure.request.url)


def test_a_record_that_cannot_be_read_fails_its_request_and_the_crawl_goes_on(pages, monkeypatch, tmp_path,
                                                                             caplog):
    # what the unreadable record named is let go: the table it kept no longer fills the hold, and
    # the waiting requests go on
    _hold(monkeypatch, tmp_path, 1)
    monkeypatch.setattr(crawler_module, "MAX_WAITING_OUTPUT_BYTES", 1 << 30)
    with caplog.at_level(logging.ERROR):
        crawler = run(Lookup, {**QUIET, "CLOSESPIDER_TIMEOUT": 60}, origin=pages.origin)
    stats, spider = crawler.stats, crawler.spider
    assert stats["finish_reason"] == "finished"
    assert stats["scheduler/enqueued/disk"] > 0
    assert sorted(spider.got) == [n for n in range(40) if n != 13]
    assert spider.failed == [f"{pages.origin}/p/13"]
    assert stats["scheduler/lost/disk"] == 1
    assert any("thirteen cannot be read" in r.getMessage() for r in caplog.records)


class _NeverLetGo(crawler_module._RequestRecords):
    """Records that let go of nothing they keep, as a fault would: what they keep fills the hold."""

    def let_go(self, number):
        pass

    def unaccounted(self):
        return []  # by design here


def test_a_hold_that_nothing_empties_throttles_the_crawl_but_never_stalls_it(pages, monkeypatch, tmp_path):
    # once no download, task or queued request is left to move, the oldest waiting output is drawn
    # all the same
    _hold(monkeypatch, tmp_path, 1)
    monkeypatch.setattr(crawler_module, "MAX_WAITING_OUTPUT_BYTES", 1 << 30)
    monkeypatch.setattr(crawler_module, "_RequestRecords", _NeverLetGo)
    crawler = run(Lookup, {**QUIET, "CLOSESPIDER_TIMEOUT": 60}, origin=pages.origin)
    assert crawler.stats["finish_reason"] == "finished"
    assert crawler.stats["scheduler/enqueued/disk"] > 0
    assert sorted(crawler.spider.got) == [n for n in range(40) if n != 13]
