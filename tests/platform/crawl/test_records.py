"""The records of the crawl's disk queue, one request at a time: what only a request holds is written
as pickle writes it and comes back equal, what something else holds or pickle cannot write stays
in memory as the same object, and what stays is counted against the memory hold."""

import collections
import dataclasses
import functools
import os
import subprocess
import sys
import textwrap
import threading
import time
import types
import weakref

import attrs
import pytest

from orvant.platform.crawl import Request, Spider
from orvant.platform.crawl import records as records_module
from tests.platform.crawl.helpers import Flaky

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))


def _text(n):
    """About 1 KB of text, made for each item (not a constant all items share)."""
    return f"{n:04d}" * 250


class OwnReduce:
    """An item whose class writes itself its own way."""

    def __init__(self, fields):
        self.fields = fields

    def __reduce__(self):
        return (type(self), (self.fields,))

    def __eq__(self, other):
        return type(other) is OwnReduce and other.fields == self.fields


@attrs.define
class AttrsItem:
    n: int
    text: str


@dataclasses.dataclass(frozen=True, slots=True)
class FrozenItem:
    n: int
    text: str


class DictItem(dict):
    pass


class ListItem(list):
    pass


class Owner(Spider):
    name = "owner"

    def page(self, response, **kwargs):
        return kwargs


def _lambda_default(spider, n):
    item = {"n": n, "text": _text(n)}
    return lambda response, item=item: spider.page(response)


# name: (what the request is given for the item n, what a handler must find in the request that
# comes back, whether pickle writes it: otherwise it stays in memory)
CARRIED = {
    "own __reduce__": (lambda s, n: {"meta": {"item": OwnReduce({"n": n, "text": _text(n)})}},
                       lambda r, n: r.meta["item"] == OwnReduce({"n": n, "text": _text(n)}), True),
    "attrs item": (lambda s, n: {"meta": {"item": AttrsItem(n, _text(n))}},
                   lambda r, n: r.meta["item"] == AttrsItem(n, _text(n)), True),
    "frozen slots dataclass": (lambda s, n: {"meta": {"item": FrozenItem(n, _text(n))}},
                               lambda r, n: r.meta["item"] == FrozenItem(n, _text(n)), True),
    "OrderedDict": (lambda s, n: {"meta": {"item": collections.OrderedDict(n=n, text=_text(n))}},
                    lambda r, n: r.meta["item"] == collections.OrderedDict(n=n, text=_text(n)), True),
    "defaultdict": (lambda s, n: {"meta": {"item": collections.defaultdict(list, n=[n], text=[_text(n)])}},
                    lambda r, n: (r.meta["item"] == {"n": [n], "text": [_text(n)]}
                                  and r.meta["item"]["new"] == []), True),
    "Counter": (lambda s, n: {"cb_kwargs": {"item": collections.Counter({_text(n): n})}},
                lambda r, n: r.cb_kwargs["item"] == collections.Counter({_text(n): n}), True),
    "deque": (lambda s, n: {"meta": {"item": collections.deque([n, _text(n)], maxlen=5)}},
              lambda r, n: r.meta["item"] == collections.deque([n, _text(n)]) and r.meta["item"].maxlen == 5, True),
    "dict subclass": (lambda s, n: {"meta": {"item": DictItem(n=n, text=_text(n))}},
                      lambda r, n: type(r.meta["item"]) is DictItem and r.meta["item"] == {"n": n, "text": _text(n)},
                      True),
    "list subclass": (lambda s, n: {"meta": {"item": ListItem([n, _text(n)])}},
                      lambda r, n: type(r.meta["item"]) is ListItem and r.meta["item"] == [n, _text(n)], True),
    "SimpleNamespace": (lambda s, n: {"meta": {"item": types.SimpleNamespace(n=n, text=_text(n))}},
                        lambda r, n: r.meta["item"] == types.SimpleNamespace(n=n, text=_text(n)), True),
    "partial callback": (lambda s, n: {"callback": functools.partial(s.page, item={"n": n, "text": _text(n)})},
                         lambda r, n: (r.callback.func == r.callback.func.__self__.page
                                       and r.callback(None) == {"item": {"n": n, "text": _text(n)}}), True),
    "lambda default": (lambda s, n: {"callback": _lambda_default(s, n)},
                       lambda r, n: r.callback.__defaults__ == ({"n": n, "text": _text(n)},), False),
}


def _request(spider, n, way):
    """A request for item n carried `way`: nothing but the request holds what it carries."""
    return Request(f"http://example.com/{n}", **CARRIED[way][0](spider, n))


def _dump(records, request, alone=True):
    weight, walk = records_module.weigh(request, records.spider)
    try:
        return weight, records.dump(request, alone, weight, walk)
    finally:
        walk.release()


def _weight(request, spider=None):
    weight, walk = records_module.weigh(request, spider)
    walk.release()
    return weight


@pytest.mark.parametrize("way", CARRIED)
def test_what_a_request_alone_carries_is_written_or_stays_counted(way):
    spider = Owner()
    records = records_module.RequestRecords(spider)
    bare = _weight(Request("http://example.com/0"), spider)
    requests = [_request(spider, n, way) for n in range(3)]
    weights, written = [], []
    while requests:
        weight, record = _dump(records, requests.pop(0))
        weights.append(weight)
        written.append(record)
    # the hold counts the item whatever carries it
    assert min(weights) - bare >= len(_text(0))
    kept = [entry[0] for entry in records.kept.values()]
    _, _, writes = CARRIED[way]
    if writes:
        # written with the request: only what the program is made of stays behind
        assert all(isinstance(obj, (type, types.MemberDescriptorType)) for obj in kept), kept
        assert records.kept_bytes < len(_text(0))
        assert min(len(record) for record in written) > len(_text(0))
    else:
        # one object a request stays in memory, each counted with what only it holds
        assert sum(not isinstance(obj, type) for obj in kept) == 3
        assert records.kept_bytes >= 3 * len(_text(0))
    for n, record in enumerate(written):
        back, weight = records.load(record)
        assert weight == weights[n]
        assert CARRIED[way][1](back, n)
    assert (records.kept, records.numbers, records.kept_bytes) == ({}, {}, 0)


class Shared:
    pass


class Tags(set):
    """A set the spider can follow through a weak reference."""


class Base:
    __slots__ = ("x",)


class Again(Base):
    """A class that declares a slot of its base once more: an instance has both."""

    __slots__ = ("x", "y")


class Replaced:
    __slots__ = ("v",)


def _again():
    obj = Again()
    Base.x.__set__(obj, "base's")
    obj.x, obj.y = "own", "y"
    return obj


@pytest.mark.parametrize("case", ["weakly followed set", "weakly followed instance", "slot declared again",
                                  "slot replaced after the write", "slot replaced before the write", "shared"])
def test_an_object_comes_back_as_it_was_held(case):
    spider = Owner()
    records = records_module.RequestRecords(spider)
    follow = []
    if case == "weakly followed set":
        carried = Tags({"a"})
        follow.append(weakref.ref(carried))
    elif case == "weakly followed instance":
        carried = Shared()
        follow.append(weakref.ref(carried))
    elif case == "slot declared again":
        carried = _again()
    elif case.startswith("slot replaced"):
        carried = Replaced()
        carried.v = "value"
    else:
        carried = Shared()
        follow.append(carried)
    descriptor = Replaced.__dict__["v"]
    if case == "slot replaced before the write":
        Replaced.v = property(lambda self: "not the slot")
    try:
        request = Request("http://example.com/", meta={"item": carried})
        identity = id(carried)
        del carried
        _, record = _dump(records, request)
        if case == "slot replaced after the write":
            Replaced.v = property(lambda self: "not the slot")
        del request
        back, _ = records.load(record)
    finally:
        Replaced.v = descriptor
    got = back.meta["item"]
    if case.startswith("weakly") or case in ("shared", "slot replaced before the write"):
        # something else holds it, or it cannot be written as its class keeps it: the same object
        assert id(got) == identity
        if follow:
            assert got is (follow[0]() if isinstance(follow[0], weakref.ref) else follow[0])
    elif case == "slot declared again":
        assert (Base.x.__get__(got), got.x, got.y) == ("base's", "own", "y")
    else:
        assert descriptor.__get__(got) == "value"


class Sizeless:
    """An object the spider shares whose size cannot be read at first, nor its class asked."""

    fails = 1

    def __sizeof__(self):
        if Sizeless.fails:
            Sizeless.fails -= 1
            raise RuntimeError("no size")
        return 64

    @property
    def __class__(self):
        raise RuntimeError("no class")


def test_an_estimate_that_fails_leaves_every_later_record_whole():
    spider = Owner()
    records = records_module.RequestRecords(spider)
    shared = Sizeless()
    made = [_dump(records, Request(f"http://example.com/{n}", meta={"item": shared}))[1] for n in range(3)]
    assert [records.load(record)[0].meta["item"] for record in made] == [shared] * 3
    assert (records.kept, records.numbers, records.kept_bytes) == ({}, {}, 0)


_DEEP = textwrap.dedent("""
    import sys
    sys.path[:0] = sys.argv[1].split(":")
    from orvant.platform.crawl import Request, Spider
    from orvant.platform.crawl import records as records_module

    class Node:
        def __init__(self, below):
            self.below = below

    def chained(length):
        node = None
        for _ in range(length):
            node = Node(node)
        return node

    def depth(node):
        n = 0
        while node is not None:
            node, n = node.below, n + 1
        return n

    sys.setrecursionlimit(int(sys.argv[2]))
    records = records_module.RequestRecords(Spider(name="deep"))
    for length in (20_000, 50, 20_000):
        request = Request("http://example.com/", meta={"chain": chained(length)})
        weight, walk = records_module.weigh(request, records.spider)
        record = records.dump(request, True, weight, walk)
        walk.release()
        kept = any(entry[0] is request for entry in records.kept.values())
        del request
        back, _ = records.load(record)
        print(length, depth(back.meta["chain"]), kept, weight > length * 48)
""")


@pytest.mark.parametrize("limit", [50_000, 1_000])
def test_no_depth_ends_the_process(limit):
    # a chain too deep to write stays in memory, counted, whatever the recursion limit; a short one
    # is written
    out = subprocess.run([sys.executable, "-c", _DEEP, os.pathsep.join([ROOT, *sys.path]), str(limit)],
                         capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.split("\n")[:-1] == ["20000 20000 True True", "50 50 False True", "20000 20000 True True"]


def test_what_pickle_cannot_write_stays_and_keeps_what_it_shares_with_the_request():
    # a function and a lock stay in memory, and so does what such an object and the written part
    # of the request both hold: each holder finds the one object
    spider = Owner()
    records = records_module.RequestRecords(spider)

    def made():
        inner = {"text": _text(1)}
        return Request("http://example.com/", meta={"get": lambda inner=inner: inner, "inner": inner,
                                                    "lock": threading.Lock(), "rest": [1, 2]})

    _, record = _dump(records, made())
    back, _ = records.load(record)
    assert back.meta["get"]() is back.meta["inner"]
    assert back.meta["rest"] == [1, 2]
    assert back.meta["lock"].acquire(blocking=False)


# --- what is written reads back; every number is let go; depth; what reductions reach ---

class ReadsSelfData:
    """An item whose attribute lookups go through its data: read back without a __dict__, the
    lookup of __setstate__ never ends."""

    def __init__(self, data):
        self.data = data

    def __getattr__(self, name):
        return self.data[name]


class TwoArgumentError(Exception):
    def __init__(self, code, text):
        super().__init__(f"{code}: {text}")
        self.code, self.text = code, text


class NewNeedsArguments:
    def __new__(cls, n):
        obj = super().__new__(cls)
        obj.n = n
        return obj

    def __getnewargs__(self):
        return ()


class ListState:
    """A state that is not a dict, and no __setstate__ to take it."""

    def __init__(self, n):
        self.n = n

    def __getstate__(self):
        return [self.n]


def _http_error(n):
    import urllib.error
    return urllib.error.HTTPError(f"http://example.com/{n}", 503, "busy", {}, None)


# name: (the item n, what it holds for n)
UNREADABLE = {
    "__getattr__ reading self.data": (lambda n: ReadsSelfData({"n": n}), lambda item: item.data["n"]),
    "exception of two arguments": (lambda n: TwoArgumentError(n, "text"), lambda item: item.code),
    "__new__ taking arguments": (lambda n: NewNeedsArguments(n), lambda item: item.n),
    "state that is not a dict": (lambda n: ListState(n), lambda item: item.n),
    "urllib's HTTPError": (_http_error, lambda item: item.url),
}


@pytest.mark.parametrize("way", UNREADABLE)
def test_what_pickle_writes_but_cannot_read_back_stays_in_memory(way):
    spider = Owner()
    records = records_module.RequestRecords(spider)
    make, held = UNREADABLE[way]
    written, ids = [], []
    for n in range(3):
        request = Request(f"http://example.com/{n}", meta={"item": make(n), "n": n})
        ids.append(id(request.meta["item"]))
        written.append(_dump(records, request)[1])
        del request
    # each item stays in memory, counted, and comes back as itself
    assert records.kept_bytes > 0
    for n, record in enumerate(written):
        back, _ = records.load(record)
        item = back.meta["item"]
        assert id(item) == ids[n] and held(item) == held(make(n))
    assert (records.kept, records.numbers, records.kept_bytes) == ({}, {}, 0)


class Errbacks(Owner):
    def error(self, failure):
        pass


@pytest.mark.parametrize("errback", ["spider's method", "a function of its own", "none"])
def test_a_record_that_fails_as_it_is_read_lets_go_of_all_it_names(errback):
    spider = Errbacks()
    records = records_module.RequestRecords(spider)
    table = {str(n): n for n in range(1000)}  # the spider's, named after the failing point
    spider.table = table
    own = lambda failure: None  # noqa: E731
    given = {"spider's method": spider.error, "a function of its own": own, "none": None}[errback]
    requests = [Request(f"http://example.com/{n}", errback=given, meta={"item": Flaky(n), "table": table})
                for n in (1, 13, 2)]
    written = []
    for key, request in enumerate(requests):
        weight, walk = records_module.weigh(request, spider)
        written.append(records.dump(request, True, weight, walk, key))
        walk.release()
    requests.clear()
    assert records.kept_bytes > 0
    assert records.load(written[0], 0)[0].meta["table"] is table
    with pytest.raises(records_module.RecordUnreadable, match="thirteen cannot be read") as caught:
        records.load(written[1], 1)
    if errback == "none":
        assert caught.value.errback is None
    else:
        assert caught.value.errback == given
    assert records.load(written[2], 2)[0].meta["item"].n == 2
    assert (records.kept, records.numbers, records.kept_bytes, records.tickets) == ({}, {}, 0, {})


def test_a_record_lost_with_its_block_lets_go_of_all_it_names():
    spider = Owner()
    records = records_module.RequestRecords(spider)
    shared = {"shared": True}
    spider.shared = shared
    request = Request("http://example.com/", meta={"shared": shared, "fn": lambda: None})
    weight, walk = records_module.weigh(request, spider)
    records.dump(request, True, weight, walk, 7)
    walk.release()
    assert sum(not isinstance(obj, type) for obj, _, _ in records.kept.values()) == 2
    records.lose(7)
    assert (records.kept, records.numbers, records.kept_bytes, records.tickets) == ({}, {}, 0, {})


class Registry:
    """An object whose reduction names a dict its module holds."""

    def __init__(self, key):
        self.key = key

    def __reduce__(self):
        return _registered, (REGISTRY, self.key)


REGISTRY = {"a": [1, 2, 3]}


def _registered(registry, key):
    obj = Registry(key)
    obj.registry = registry
    return obj


def _identity_cases():
    import numpy

    held = {"changed": False}
    table = numpy.arange(40, dtype=numpy.float64)
    objects = numpy.empty(2, dtype=object)
    objects[0], objects[1] = held, [1, 2]
    return {
        # (what the request carries, what the spider holds too, how the carried thing is found in
        # what comes back)
        "dict in an object array": (objects, held, lambda back: back[0]),
        "column view of an array": (table[1::4], table, lambda back: back.base),
        "global a reduction names": (Registry("a"), REGISTRY, lambda back: back.registry),
    }


@pytest.mark.parametrize("case", ["dict in an object array", "column view of an array", "global a reduction names"])
def test_what_the_spider_holds_comes_back_as_itself_whatever_reaches_it(case):
    spider = Owner()
    records = records_module.RequestRecords(spider)
    carried, spider.held, found = _identity_cases()[case]
    request = Request("http://example.com/", meta={"carried": carried})
    del carried
    _, record = _dump(records, request)
    del request
    back, _ = records.load(record)
    assert found(back.meta["carried"]) is spider.held
    assert (records.kept, records.numbers, records.kept_bytes) == ({}, {}, 0)


def test_an_array_is_written_with_its_data_and_a_kept_one_counts_it():
    import numpy

    spider = Owner()
    records = records_module.RequestRecords(spider)
    data = numpy.arange(12_800, dtype=numpy.float64)  # 100 KB
    request = Request("http://example.com/", meta={"vector": data.copy()})
    weight, record = _dump(records, request)
    assert weight > data.nbytes and len(record) > data.nbytes
    assert records.kept_bytes < data.nbytes // 10
    back, _ = records.load(record)
    assert numpy.array_equal(back.meta["vector"], data)
    # an array something else holds stays, counted with the memory it holds
    spider.vectors = [data, data[::2]]
    for kept in spider.vectors:
        assert records_module.kept_estimate(kept, spider) >= kept.nbytes


class Ring:
    def __init__(self, n, after=None):
        self.after = after
        self.text = f"{n:064d}"


def _ring(length):
    head = Ring(0)
    node = head
    for n in range(1, length):
        node = Ring(n, node)
    head.after = node
    return head


class Parent:
    def __init__(self, n):
        self.n = n
        self.child = types.SimpleNamespace(parent=self, text=_text(n))


@pytest.mark.parametrize("shape", ["ring", "back-pointer"])
def test_what_only_the_request_reaches_is_its_own_cycles_included(shape):
    spider = Owner()
    records = records_module.RequestRecords(spider)
    made = _ring(301) if shape == "ring" else Parent(1)
    bare = _weight(Request("http://example.com/"), spider)
    request = Request("http://example.com/", meta={"carried": made})
    del made
    weight, record = _dump(records, request)
    least = 301 * 64 if shape == "ring" else len(_text(1))
    assert weight - bare >= least
    assert len(record) >= least
    assert records.kept_bytes < least
    back, _ = records.load(record)
    got = back.meta["carried"]
    if shape == "ring":
        node, seen = got.after, 1
        while node is not got:
            node, seen = node.after, seen + 1
        assert seen == 301
    else:
        assert got.child.parent is got and got.child.text == _text(1)


def _held_memory(make):
    import tracemalloc
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        made = make()
        return made, tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()


def test_a_weight_past_the_walks_bound_is_estimated_from_what_it_saw():
    spider = Owner()
    records = records_module.RequestRecords(spider)
    carried, memory = _held_memory(lambda: [types.SimpleNamespace(n=n, text=f"{n:08d}" * 4) for n in range(200_000)])
    request = Request("http://example.com/", meta={"carried": carried})
    del carried
    bare = _weight(Request("http://example.com/"), spider)
    weight, record = _dump(records, request)
    assert memory / 2 <= weight - bare <= memory * 2
    # what the walk could not read stays in memory as one object, the request
    assert len(records.kept) <= 2
    back, _ = records.load(record)
    assert len(back.meta["carried"]) == 200_000


class Counted:
    sized = 0

    def __sizeof__(self):
        Counted.sized += 1
        return 32


def test_a_kept_objects_estimate_reads_no_more_than_its_bound():
    spider = Owner()
    spider.table = {n: Counted() for n in range(100_000)}
    Counted.sized = 0
    estimate = records_module.kept_estimate(spider.table, spider)
    assert Counted.sized < 5_000
    # what it did not read is counted as what it read
    assert estimate >= 100_000 * 32


class Interrupting:
    def __sizeof__(self):
        raise KeyboardInterrupt


def test_an_interrupt_while_weighing_is_not_swallowed():
    request = Request("http://example.com/", meta={"carried": Interrupting()})
    with pytest.raises(KeyboardInterrupt):
        _weight(request, Owner())


class Plain:
    pass


class Slotted:
    __slots__ = ("a", "b")


class SizedItself:
    def __sizeof__(self):
        return 4321


class SizedByItsParent(SizedItself):
    pass


class Whole(int):
    pass


class Table(dict):
    pass


@dataclasses.dataclass
class Point:
    x: int
    y: int


def _with_attributes(obj, count):
    for n in range(count):
        setattr(obj, f"a{n}", n)
    return obj


SIZED = {
    "instance": lambda: Plain(),
    "instance of many attributes": lambda: _with_attributes(Plain(), 40),
    "slots": lambda: Slotted(),
    "dataclass": lambda: Point(1, 2),
    "namespace": lambda: types.SimpleNamespace(a=1),
    "exception": lambda: ValueError("x"),
    "dict subclass": lambda: Table(a=1),
    "negative int subclass": lambda: Whole(-5),
    "own __sizeof__": lambda: SizedItself(),
    "a parent's __sizeof__": lambda: SizedByItsParent(),
    "ascii str": lambda: "abc" * 3,
    "other str": lambda: "\u20ac" * 7,
    "large int": lambda: 10 ** 40,
    "object": lambda: object(),
    "class": lambda: Plain,
    "function": lambda: _with_attributes,
}


@pytest.mark.parametrize("name", SIZED)
def test_the_walk_sizes_an_object_without_a_buffer_as_sys_getsizeof_does(name):
    obj = SIZED[name]()
    assert records_module._native.size_of(obj) == sys.getsizeof(obj)


def test_a_size_a_class_is_given_later_is_the_one_counted():
    class Late:
        pass

    obj = Late()
    first = records_module._native.size_of(obj)
    Late.__sizeof__ = lambda self: 999
    assert records_module._native.size_of(obj) == sys.getsizeof(obj) != first


class Yielding:
    """Lets other threads run while it is sized, so that their walks start while this one is open."""

    def __sizeof__(self):
        time.sleep(0.0002)
        return 64


def test_walks_in_several_threads_at_once_weigh_as_one_alone():
    spider = Owner()

    def request(n):
        carried = [types.SimpleNamespace(n=k, text=str(k) * n) for k in range(1 + n % 40)]
        return Request(f"http://example.com/{n}", meta={"carried": carried, "slow": Yielding()})

    alone = [records_module.weigh(request(n), spider, False)[0] for n in range(120)]
    # each thread its own requests, alike: a walk's references make what another walk meets look
    # held from outside
    given = {name: [request(n) for n in range(120)] for name in range(6)}
    found = {}

    def weigh_all(name):
        found[name] = [records_module.weigh(r, spider, False)[0] for r in given[name]]

    threads = [threading.Thread(target=weigh_all, args=(n,)) for n in range(6)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert len(set(alone)) > 10
    assert found == {n: alone for n in range(6)}


_BUILT_DEEP = textwrap.dedent("""
    import sys
    sys.path[:0] = sys.argv[1].split(":")
    import numpy
    from orvant.platform.crawl import Request, Spider
    from orvant.platform.crawl import records as records_module

    def nested(depth, make):
        value = None
        for _ in range(depth):
            value = make(value)
        return value

    class ReducedDeep:
        def __reduce__(self):
            return ReducedDeep.made, (nested(100_000, lambda v: (v,)),)

        @staticmethod
        def made(value):
            return ReducedDeep()

    class StateDeep:
        def __getstate__(self):
            return {"deep": nested(100_000, lambda v: [v])}

    class Link:
        def __init__(self, below):
            self.below = below

    def in_array():
        objects = numpy.empty(1, dtype=object)
        objects[0] = nested(50_000, Link)
        return objects

    sys.setrecursionlimit(200_000)
    records = records_module.RequestRecords(Spider(name="deep"))
    for make in (ReducedDeep, StateDeep, in_array):
        request = Request("http://example.com/", meta={"deep": make()})
        weight, walk = records_module.weigh(request, records.spider)
        try:
            record = records.dump(request, True, weight, walk)
        except RecursionError:
            record = None  # the crawl keeps such a request in memory
        walk.release()
        if record is not None:
            del request
            request, _ = records.load(record)
        print(type(request.meta["deep"]).__name__)
    print(records.kept_bytes == 0 and not records.kept)
""")


def test_no_depth_a_reduction_builds_ends_the_process():
    out = subprocess.run([sys.executable, "-c", _BUILT_DEEP, os.pathsep.join([ROOT, *sys.path])],
                         capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.split() == ["ReducedDeep", "StateDeep", "ndarray", "True"]
