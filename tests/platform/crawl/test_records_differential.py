"""The records of the crawl's disk queue against memory, on object graphs drawn from a grammar of
shapes: a crawl whose every request waits on disk calls the same callbacks with the same data as
the crawl that holds them all in memory, hands back as themselves the objects something else holds
too, loses no request without its errback, and keeps nothing once it ends; and what a request
costs, as the records weigh it, is near the memory it keeps."""

import collections
import dataclasses
import gc
import json
import os
import shutil
import subprocess
import sys
import tempfile
import tracemalloc
import types
import weakref

import numpy
import pytest
from hypothesis import HealthCheck, Phase, example, given, settings
from hypothesis import strategies as st

from orvant.platform.crawl import Request, Spider
from orvant.platform.crawl import crawler as crawler_module
from orvant.platform.crawl import records as records_module
from tests.platform.crawl.helpers import run
from tests.platform.crawl.site import Server

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
QUIET = {"LOG_LEVEL": "CRITICAL", "CONCURRENT_REQUESTS": 1, "CONCURRENT_REQUESTS_PER_DOMAIN": 1}


# --- the classes of the shapes ---

class Plain:
    pass


class Slotted:
    __slots__ = ("a", "b")


class SlottedAgain(Slotted):
    """Declares its base's slot `a` once more: an instance has both places."""

    __slots__ = ("a", "c")


@dataclasses.dataclass
class Entry:
    parts: list
    size: int = 0


@dataclasses.dataclass(frozen=True)
class FrozenEntry:
    parts: tuple
    size: int = 0


@dataclasses.dataclass(frozen=True, slots=True)
class FrozenSlotted:
    parts: tuple
    size: int = 0


class ListOf(list):
    pass


class DictOf(dict):
    pass


class TupleOf(tuple):
    pass


class SetOf(set):
    pass


class RingNode:
    def __init__(self):
        self.next = None
        self.payload = None


class Parent:
    def __init__(self):
        self.children = []


class Child:
    def __init__(self, parent, payload):
        self.parent = parent
        self.payload = payload


class Mark:
    """An object something beside one request holds (the spider, strongly or weakly, or a second
    request): `tag` names it, `log` notes what happened to it."""

    def __init__(self, tag, kind, value):
        self.tag, self.kind, self.value = tag, kind, value
        self.log = []


class Rebuilt:
    """A class whose own __reduce__ builds a new object from its payload."""

    def __init__(self, payload):
        self.payload = payload

    def __reduce__(self):
        return (Rebuilt, (self.payload,))


class Unwritable:
    """A class pickle cannot write: its __reduce__ raises."""

    def __init__(self, payload):
        self.payload = payload

    def __reduce__(self):
        raise TypeError("not written")


class TwoArgs(Exception):
    """Pickle writes it as its class and args, and cannot call it back with one argument."""

    def __init__(self, code, payload):
        super().__init__(code)
        self.payload = payload


class NeedsArgs:
    """Its __new__ requires an argument, which pickle does not give when it reads it."""

    def __new__(cls, size):
        obj = super().__new__(cls)
        obj.size = size
        return obj


class ListState:
    """Its state is a list, and it has no __setstate__ to take one back."""

    def __init__(self, size):
        self.size = size

    def __getstate__(self):
        return [self.size]


class DataItem:
    """An item whose attributes are read from its `data`, which is not there as pickle reads it."""

    def __init__(self, payload):
        self.data = {"payload": payload}

    def __getattr__(self, name):
        return self.data[name]


# A registry of the module: a Registered names its entry in it; rebuilt, it holds the registry
# pickle gave it (`given`) when that is not the module's own.
REGISTRY = {}


class Registered:
    def __init__(self, key):
        self.key = key

    def __reduce__(self):
        return (_registered, (REGISTRY, self.key))

    def registry(self):
        return vars(self).get("given", REGISTRY)


def _registered(registry, key):
    obj = Registered(key)
    if registry is not REGISTRY:
        obj.given = registry
    return obj


class Link:
    def __init__(self, below):
        self.below = below


class DeepOnWrite:
    """An object whose reduction builds a deep graph as it is written: a list in a list, `depth`
    levels down, which the walk of its request never meets."""

    def __init__(self, depth):
        self.depth = depth

    def __reduce__(self):
        nested = None
        for _ in range(self.depth):
            nested = [nested]
        return (_unnested, (nested,))


def _unnested(nested):
    depth = 0
    while nested is not None:
        nested, depth = nested[0], depth + 1
    return DeepOnWrite(depth)


def plain_function(value):
    return value


# --- the grammar: a node is [kind, n, children] ---

CONTAINERS = ["list", "tuple", "dict", "list_of", "tuple_of", "dict_of", "ordered", "defaultdict", "deque"]
INSTANCES = ["plain", "slots", "slots_again", "dataclass", "frozen", "frozen_slots"]
WRAPPERS = ["ring", "parent", "spider", "weak", "pair", "reduce_new", "reduce_raises", "exc2", "getattr_data",
            "lambda", "ndarray_obj"]
LEAVES = ["int", "text", "bytes", "none", "set", "frozenset", "set_of", "ndarray", "registry", "function",
          "new_args", "state_nondict", "deep"]
# Levels of a chain of objects, and of the lists a reduction builds as it is written (deep enough to
# pass the machine's stack once the recursion limit lets the writer go on).
DEEP = {"deep": 3000, "deep_reduce": 200_000}


def _leaf(kind):
    return st.tuples(st.just(kind), st.integers(1, 12), st.just(()))


def _nodes():
    leaves = st.one_of([_leaf(kind) for kind in LEAVES])
    return st.recursive(leaves, lambda children: st.tuples(
        st.sampled_from(CONTAINERS + INSTANCES + WRAPPERS), st.integers(1, 4),
        st.lists(children, min_size=1, max_size=3).map(tuple)), max_leaves=6)


# A drawn graph: the requests that carry it, each (where it carries its node, the node).
GRAPHS = st.lists(st.tuples(st.sampled_from(["meta", "cb_kwargs", "both"]), _nodes()), min_size=1, max_size=3)


class Builder:
    """Builds the objects of a description for `spider`: what the spider holds of them it keeps
    (`kept`, `weak`, `registered`), and a pair's second request is planned beside the others."""

    def __init__(self, spider):
        self.spider = spider
        self.count = 0
        self.extra = []

    def number(self):
        self.count += 1
        return self.count

    def text(self, n):
        return f"{self.number():06d}" * (64 * n)  # made for each, not a constant shared

    def plans(self, description, origin):
        plans = []
        for where, node in description:
            carried = self.build(node)
            kwargs = {"meta": {"carried": carried}} if where != "cb_kwargs" else {}
            if where != "meta":
                kwargs["cb_kwargs"] = {"carried": carried}
            plans.append(kwargs)
            del carried, kwargs
        plans += self.extra
        self.extra = []
        return [{"url": f"{origin}/carry/{i}", **kwargs} for i, kwargs in enumerate(plans)]

    def build(self, node):
        kind, n, children = node
        if kind in ("int", "none"):
            return n * 1_000_003 if kind == "int" else None
        if kind == "text":
            return self.text(n)
        if kind == "bytes":
            return self.text(n).encode()
        if kind in ("set", "frozenset", "set_of"):
            values = {self.text(1) for _ in range(n)}
            return {"set": set, "frozenset": frozenset, "set_of": SetOf}[kind](values)
        if kind == "ndarray":
            return numpy.arange(n * 200, dtype=numpy.float64) + self.number()
        if kind == "registry":
            key = f"entry-{self.number()}"
            REGISTRY[key] = [key]
            self.spider.registered.append(key)
            return Registered(key)
        if kind == "function":
            return plain_function
        if kind == "new_args":
            return NeedsArgs(n)
        if kind == "state_nondict":
            return ListState(n)
        if kind == "deep_reduce":
            return DeepOnWrite(DEEP[kind])
        if kind == "deep":
            chain = None
            for _ in range(DEEP[kind]):
                chain = Link(chain)
            return chain
        payload = [self.build(child) for child in children]
        return getattr(self, "make_" + kind)(n, payload)

    def make_list(self, n, payload):
        return payload

    def make_tuple(self, n, payload):
        return tuple(payload)

    def make_dict(self, n, payload):
        return {f"k{i}": value for i, value in enumerate(payload)}

    def make_list_of(self, n, payload):
        return ListOf(payload)

    def make_tuple_of(self, n, payload):
        return TupleOf(payload)

    def make_dict_of(self, n, payload):
        made = DictOf(self.make_dict(n, payload))
        made.note = self.text(1)
        return made

    def make_ordered(self, n, payload):
        return collections.OrderedDict(reversed(self.make_dict(n, payload).items()))

    def make_defaultdict(self, n, payload):
        return collections.defaultdict(list, self.make_dict(n, payload))

    def make_deque(self, n, payload):
        return collections.deque(payload, maxlen=len(payload) + n)

    def make_plain(self, n, payload):
        made = Plain()
        for i, value in enumerate(payload):
            setattr(made, f"a{i}", value)
        return made

    def make_slots(self, n, payload):
        made = Slotted()
        made.a = payload  # `b` left unset
        return made

    def make_slots_again(self, n, payload):
        made = SlottedAgain()
        Slotted.a.__set__(made, payload)
        made.a, made.b, made.c = self.text(1), n, list(payload)
        return made

    def make_dataclass(self, n, payload):
        return Entry(payload, n)

    def make_frozen(self, n, payload):
        return FrozenEntry(tuple(payload), n)

    def make_frozen_slots(self, n, payload):
        return FrozenSlotted(tuple(payload), n)

    def make_ring(self, n, payload):
        ring = [RingNode() for _ in range(n + 1)]
        for node, after in zip(ring, ring[1:] + ring[:1]):
            node.next = after
        ring[0].payload = payload
        return ring[-1]

    def make_parent(self, n, payload):
        parent = Parent()
        parent.children = [Child(parent, value) for value in payload]
        return parent.children[0]

    def mark(self, kind, payload):
        return Mark(self.number(), kind, payload)

    def make_spider(self, n, payload):
        # the spider keeps it, and changes it as the first page comes in
        made = self.mark("spider", payload)
        self.spider.kept[made.tag] = made
        return made

    def make_weak(self, n, payload):
        made = self.mark("weak", payload)
        self.spider.weak[made.tag] = made
        return made

    def make_pair(self, n, payload):
        # a second request carries it too
        made = self.mark("pair", payload)
        self.extra.append({"meta": {"carried": made}})
        return made

    def make_reduce_new(self, n, payload):
        return Rebuilt(payload)

    def make_reduce_raises(self, n, payload):
        return Unwritable(payload)

    def make_exc2(self, n, payload):
        return TwoArgs(n, payload)

    def make_getattr_data(self, n, payload):
        return DataItem(payload)

    def make_lambda(self, n, payload):
        return lambda payload=payload: payload

    def make_ndarray_obj(self, n, payload):
        made = numpy.empty(1, dtype=object)
        made[0] = {"payload": payload}
        return made


# --- what a callback saw, canonically ---

_PLAIN = (int, float, str, bytes, bool, type(None))
_END = object()


def _slots(obj):
    found = []
    for klass in type(obj).__mro__:
        for name, value in vars(klass).items():
            if type(value) is types.MemberDescriptorType:
                try:
                    found.append((f"{klass.__qualname__}.{name}", value.__get__(obj)))
                except AttributeError:
                    found.append((f"{klass.__qualname__}.{name}", "<unset>"))
    return found


def _parts(obj):
    """(head, children) of an object, whatever its class."""
    kind = type(obj)
    if kind is Mark:
        return ("Mark", obj.tag, obj.kind), [obj.log, obj.value]
    if kind is Registered:
        return ("Registered", obj.key, obj.registry() is REGISTRY), [obj.registry().get(obj.key)]
    if kind is numpy.ndarray:
        if obj.dtype == object:
            return ("ndarray", "O", obj.shape), list(obj.ravel())
        return ("ndarray", obj.dtype.str, obj.shape, obj.tobytes()), []
    if kind is types.FunctionType:
        return ("function", obj.__qualname__), [obj.__defaults__]
    head = [kind.__module__, kind.__qualname__]
    children = []
    if isinstance(obj, BaseException):
        children.append(obj.args)
    if isinstance(obj, collections.defaultdict):
        head.append(obj.default_factory)
    if isinstance(obj, collections.deque):
        head.append(obj.maxlen)
    if isinstance(obj, dict):
        for key, value in obj.items():
            children += [key, value]
    elif isinstance(obj, (set, frozenset)):
        children += sorted(obj, key=repr)
    elif isinstance(obj, (list, tuple, collections.deque)):
        children += list(obj)
    if hasattr(kind, "__dictoffset__") and kind.__dictoffset__ and kind is not types.FunctionType:
        fields = object.__getattribute__(obj, "__dict__")
        for key in sorted(fields):
            children += [key, fields[key]]
    for name, value in _slots(obj):
        children += [name, value]
    head.append(len(children))
    return tuple(head), children


def describe(root):
    """A canonical description of `root` (tokens, walked without a frame per level: the graph may
    be deep), what it shares within itself named by the order it was met in; and the Marks in it,
    by tag."""
    tokens, seen, alive, marks = [], {}, [], {}
    stack = [root]
    while stack:
        obj = stack.pop()
        if obj is _END:
            tokens.append(")")
            continue
        if type(obj) in _PLAIN:
            tokens.append(repr(obj))
            continue
        key = id(obj)
        if key in seen:
            tokens.append(("again", seen[key]))
            continue
        seen[key] = len(seen)
        alive.append(obj)  # no id is used twice while the walk goes on
        if type(obj) is Mark:
            marks.setdefault(obj.tag, []).append(obj)
        head, children = _parts(obj)
        tokens.append(head)
        stack.append(_END)
        stack.extend(reversed(children))
    return tokens, marks


# --- the crawl ---

class Carrier(Spider):
    """One page whose handler yields the requests of a drawn graph; each callback notes a
    description of what it got, checks that what the spider or another request holds too is the
    very object, and notes itself in the log of each Mark it got (the first one changes the
    spider's own as well); each errback notes its failure."""

    name = "carrier"

    def __init__(self, origin, description, *a, **kw):
        super().__init__(*a, **kw)
        self.origin, self.description = origin, description
        self.kept, self.weak, self.registered = {}, weakref.WeakValueDictionary(), []
        self.paired = {}
        self.ended = {}  # url -> [what its callback saw or its errback got]
        self.identity = []  # objects that came back as other objects
        self.planned = []
        self.changed = False

    def start_requests(self):
        yield Request(self.origin + "/fan", callback=self.fan)

    def fan(self, response):
        plans = Builder(self).plans(self.description, self.origin)
        self.planned = [plan["url"] for plan in plans]
        plans.reverse()
        while plans:
            yield Request(callback=self.page, errback=self.failed, **plans.pop())

    def change(self):
        if not self.changed:
            self.changed = True
            for mark in list(self.kept.values()) + list(self.weak.values()):
                mark.log.append("changed by the spider")
            for key in self.registered:
                REGISTRY[key].append("changed by the spider")

    def page(self, response, **kwargs):
        self.change()
        seen = {"meta": response.meta.get("carried", "<none>"), "cb_kwargs": kwargs}
        try:
            tokens, marks = describe(seen)
        except Exception as exc:  # what came back cannot be looked at as what was given can
            self.ended.setdefault(response.url, []).append(("callback", f"not described: {exc!r}"))
            return
        for tag, found in marks.items():
            held = self.kept.get(tag)
            if held is None:
                held = self.weak.get(tag)
            if held is None:
                held = self.paired.setdefault(tag, found[0])
            for obj in found:
                if obj is not held:
                    self.identity.append(f"{response.url}: Mark {tag} ({obj.kind}) came back as another object")
                obj.log.append(response.url)
        self.ended.setdefault(response.url, []).append(("callback", tokens))

    def failed(self, failure):
        url = failure.request.url
        self.ended.setdefault(url, []).append(("errback", type(failure.value).__name__))


def _pages(path, query):
    return 200, {"Content-Type": "text/html"}, f"<html><body>{path}</body></html>".encode()


class _Watched(crawler_module._RequestRecords):
    """The records of a crawl, noting what they keep as the crawl lets go of them."""

    last = []

    def clear(self):
        _Watched.last[:] = [len(self.kept), self.kept_bytes, [type(entry[0]).__qualname__ for entry in
                                                            self.kept.values()]]
        super().clear()


def _crawl(description, origin, hold):
    saved = (crawler_module.MAX_HELD_REQUEST_BYTES, crawler_module.MAX_WAITING_OUTPUT_BYTES,
             crawler_module._RequestRecords, os.getcwd())
    folder = tempfile.mkdtemp()
    try:
        os.chdir(folder)
        crawler_module.MAX_HELD_REQUEST_BYTES = crawler_module.MAX_WAITING_OUTPUT_BYTES = hold
        crawler_module._RequestRecords = _Watched
        _Watched.last[:] = []
        crawler = run(Carrier, QUIET, origin=origin, description=description)
        left = os.listdir(folder)
    finally:
        (crawler_module.MAX_HELD_REQUEST_BYTES, crawler_module.MAX_WAITING_OUTPUT_BYTES,
         crawler_module._RequestRecords, cwd) = saved
        os.chdir(cwd)
    shutil.rmtree(folder)
    return crawler, list(_Watched.last), left


def _shape(description, url):
    """The node a request of the graph carries, for a message."""
    index = int(url.rsplit("/", 1)[1])
    return json.dumps(description[index]) if index < len(description) else "a pair's second request"


def crawl_problems(description, origin):
    """What differs between the crawl that holds every request of the graph in memory and the one
    whose every request waits on disk."""
    problems = []
    in_memory, kept_in_memory, _ = _crawl(description, origin, 1 << 40)
    on_disk, kept_on_disk, left = _crawl(description, origin, 1)
    memory, disk = in_memory.spider, on_disk.spider
    planned = memory.planned
    # memory is the model: each request ends once, in its callback, with the same objects
    assert in_memory.stats["finish_reason"] == "finished"
    assert in_memory.stats["scheduler/enqueued/disk"] == 0
    assert sorted(memory.ended) == sorted(planned) and memory.identity == []
    assert all(len(ends) == 1 and ends[0][0] == "callback" for ends in memory.ended.values())
    if on_disk.stats["finish_reason"] != "finished":
        problems.append(f"the crawl on disk ended as {on_disk.stats['finish_reason']}")
    if on_disk.stats["scheduler/enqueued/disk"] < len(planned):
        problems.append(f"only {on_disk.stats['scheduler/enqueued/disk']} requests waited on disk")
    for url in planned:
        ends = disk.ended.get(url, [])
        if not ends:
            problems.append(f"lost, neither callback nor errback: {_shape(description, url)}")
        elif len(ends) > 1:
            problems.append(f"ended {len(ends)} times: {_shape(description, url)}")
        elif ends != memory.ended[url]:
            why = ends[0][1] if isinstance(ends[0][1], str) else "other data"
            problems.append(f"the callback saw what memory did not ({why}): {_shape(description, url)}")
    problems += disk.identity
    for run_name, kept in (("memory", kept_in_memory), ("disk", kept_on_disk)):
        if kept != [0, 0, []]:
            problems.append(f"the records of the crawl in {run_name} kept {kept} as it ended")
    if left:
        problems.append(f"files left behind: {left}")
    return problems


# --- the records, directly ---

SLACK = 1024  # bytes a request: what allocators round and the records keep aside for it


def _traced():
    gc.collect()
    return tracemalloc.get_traced_memory()[0]


def _within(estimate, measured, requests=1):
    return measured // 2 - SLACK * requests <= estimate <= 2 * measured + SLACK * requests


def weight_problems(description):
    """What the records estimate a request of the graph costs, and what they keep for the
    requests written, against the memory the interpreter allocated for them."""
    problems = []
    spider = Carrier(origin="http://example.com", description=description)
    records = records_module.RequestRecords(spider)

    def weight(request):
        value, walk = records_module.weigh(request, spider)
        walk.release()
        return value

    def requests():
        # every request is made from its plan, and nothing else holds the plans then
        plans = Builder(spider).plans(description, "http://example.com")
        plans.reverse()
        made = []
        while plans:
            made.append(Request(**plans.pop()))
        return made

    def fresh():
        spider.kept.clear()
        spider.registered.clear()
        spider.paired.clear()

    bare = weight(Request("http://example.com/carry/0"))
    for _ in range(2):  # what the first use of a class costs once (caches of verdicts) is spent
        for request in requests():
            try:
                records.dump(request, True, weight(request))
            except Exception:
                pass
        records.clear()
        fresh()
    tracemalloc.start()
    try:
        made = requests()
        for n in range(len(made)):
            estimate = weight(made[0]) - bare
            before = _traced()
            del made[0]
            freed = before - _traced()
            plain = Request(f"http://example.com/carry/{n}")
            before = _traced()
            del plain
            freed -= before - _traced()
            if not _within(estimate, freed):
                problems.append(f"weighed {estimate} bytes, holds {freed}: {_shape(description, f'/{n}')}")
        # what stays in memory for the requests written, and those that could not be, against the
        # records' estimate and their weights
        fresh()
        base = _traced()
        made = requests()
        written, unwritten, counted, count = [], [], 0, len(made)
        while made:
            request = made.pop(0)
            try:
                written.append(records.dump(request, True, weight(request)))
            except Exception:
                unwritten.append(request)
                counted += weight(request) - bare
            del request
        held = _traced() - base - sum(sys.getsizeof(record) for record in written)
        counted += records.kept_bytes + records.lasting_bytes
        if not _within(counted, max(held, 0), count):
            problems.append(f"kept {counted} bytes counted, {held} held: {json.dumps(description)}")
        del written, unwritten
    finally:
        tracemalloc.stop()
        records.clear()
    return problems


def problems_of(description, origin):
    return crawl_problems(description, origin) + weight_problems(description)


def _has(node, kinds):
    kind, _, children = node
    return kind in kinds or any(_has(child, kinds) for child in children)


# A program may raise the interpreter's recursion limit: no depth of a graph may end the process
# whatever it is.
_CHILD = """
import json, sys
sys.path[:0] = sys.argv[1].split(":")
sys.setrecursionlimit(1_000_000)
from tests.platform.crawl import test_records_differential as test
for problem in test.problems_of(json.loads(sys.argv[2]), sys.argv[3]):
    print(problem)
"""


def _isolated(description, origin):
    """problems_of in a process of its own, which a crash ends alone."""
    path = os.pathsep.join(os.path.abspath(entry) for entry in [ROOT, *sys.path])
    out = subprocess.run([sys.executable, "-c", _CHILD, path, json.dumps(description),
                          origin], capture_output=True, text=True, timeout=300, cwd=tempfile.gettempdir())
    problems = out.stdout.splitlines()
    if out.returncode:
        problems.append(f"the process ended with {out.returncode}: {out.stderr[-300:]}")
    return problems


@pytest.fixture(scope="module")
def site():
    server = Server(dynamic=_pages).start()
    yield server
    server.stop()


def _node(kind, n=2, *children):
    return (kind, n, tuple(children))


_TEXT = _node("text", 8)
# Graphs that together hold every shape of the grammar, beside those drawn.
EXPLICIT = [
    [("meta", _node("dict", 1, *(_node(kind, 2, _TEXT, _node("int")) for kind in CONTAINERS),
                    _node("set", 3), _node("frozenset", 3), _node("set_of", 3), _node("bytes", 3), _node("none")))],
    [("cb_kwargs", _node("list", 1, *(_node(kind, 2, _TEXT, _node("list", 1, _TEXT)) for kind in INSTANCES)))],
    [("meta", _node("ring", 3, _TEXT)), ("cb_kwargs", _node("parent", 1, _TEXT, _TEXT))],
    [("meta", _node("spider", 1, _TEXT)), ("both", _node("weak", 1, _TEXT)), ("meta", _node("pair", 1, _TEXT))],
    [("meta", _node("reduce_new", 1, _node("spider", 1, _TEXT))), ("cb_kwargs", _node("reduce_raises", 1, _TEXT)),
     ("meta", _node("registry"))],
    # each beside an object the spider holds, which its record names after it
    *([("meta", _node("list", 1, node, _node("spider", 1, _TEXT)))]
      for node in (_node("exc2", 1, _TEXT), _node("new_args"), _node("state_nondict"),
                   _node("getattr_data", 1, _TEXT))),
    [("meta", _node("ndarray", 12)), ("meta", _node("ndarray_obj", 1, _node("spider", 1, _TEXT))),
     ("cb_kwargs", _node("lambda", 1, _TEXT)), ("meta", _node("function"))],
    [("meta", _node("deep")), ("cb_kwargs", _node("list", 1, _TEXT))],
    [("meta", _node("deep_reduce")), ("cb_kwargs", _node("list", 1, _TEXT))],
]


def _examples(test):
    for description in reversed(EXPLICIT):
        test = example(description=description)(test)
    return test


@settings(max_examples=36, derandomize=True, database=None, deadline=None, phases=[Phase.explicit, Phase.generate],
          suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large,
                                 HealthCheck.function_scoped_fixture])
@_examples
@given(description=GRAPHS)
def test_requests_on_disk_see_what_memory_sees(site, description):
    description = json.loads(json.dumps(description))
    if any(_has(node, ("deep_reduce",)) for _, node in description):
        problems = _isolated(description, site.origin)
    else:
        problems = problems_of(description, site.origin)
    assert problems == [], f"{json.dumps(description)}:\n" + "\n".join(problems)
