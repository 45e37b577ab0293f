"""The records of the crawl's disk queue: a request that waits on disk is written as pickle writes
it, and what it holds that something else holds as well stays in memory as the same object.

One rule decides, whatever the class of an object: what nothing but the request holds is written
through its class's own way of being pickled (its `__reduce_ex__`, `__getstate__`, a `copyreg`
entry; the standard containers; an instance as its __dict__ and slots), as `copy.deepcopy` and any
disk queue would; what something else holds (the spider, a weak reference), and what pickle cannot
write or read back, stays in memory: the record names it by a number. The spider and its methods
are named as such.

Who holds an object is read off the interpreter's own references, as the collector reads them: a
walk from the request counts, for each object it meets, the references that come from the objects
it read (`_native.held_walk`); an object with any other reference, or that a weak reference
follows, is held from outside, and so is whatever it holds; the rest, cycles included, is the
request's own. What a class's reduction gives as the record is written (a state it builds, the
items of an object the walk cannot look into, a global it names) is walked the same way before
pickle writes it: written when only the record holds it, kept as the same object otherwise.

The records keep these promises, each checked where it can fail:
- What is written reads back: the instances of a class are written only once one of them has been
  written and read back (decided once per class); a class that fails stays in memory. A record
  that still cannot be read gives its request's errback the failure.
- Every number a record names is let go on every path: the record read back, failed part way or
  lost with its block, or the crawl closed (`clear`).
- No depth ends the process: the writer and the reader go no deeper than the interpreter's default
  depth, whatever the recursion limit and whatever a reduction builds; a deeper request stays in
  memory.
- What stays in memory counts against the crawl's memory hold: each object with what it holds that
  nothing else does (buffers included), each object once while a record names it; every estimate
  is bounded in time, and what it did not read is estimated from what it read."""

import collections
import copyreg
import gc
import io
import pickle
import struct
import sys
import types
import weakref

from orvant._core.platform import crawl as _native

_reduction_owned = _native.reduction_owned
_held_walk = _native.held_walk_fast

# What a request held costs beside its URL and body (each held twice: here and in the engine),
# for a request that carries nothing of its own; what it carries is counted on top of it.
REQUEST_WEIGHT = 1024
# The least an object kept in memory for a record counts for against the hold.
KEPT_WEIGHT = 64
# The most objects one walk looks at: past it, what it did not reach is estimated from what it saw,
# and the objects it could not look into stay in memory.
WALK_OBJECTS = 100_000
KEPT_WALK_OBJECTS = 10_000
# The longest chain of objects a record may hold, one inside the next: the writer goes one or two
# levels deeper for each (an instance, then its state), within RECORD_RECURSION. A deeper graph
# stays in memory.
WRITE_DEPTH = 400
# How deep below its caller pickle may go as a record is written or read, at most: what a program
# at the interpreter's default limit may do. A higher limit is lowered to it for that time.
RECORD_RECURSION = 1000

_PROTOCOL = pickle.HIGHEST_PROTOCOL
# How a record starts: the request's weight (8 bytes), then how to find its errback, whatever
# becomes of the rest
_HEAD = struct.Struct("<QB")  # the weight, and one of:
_NO_ERRBACK = 0
_SPIDERS_ERRBACK = 1  # then the length of the method's name (4 bytes) and the name
_KEPT_ERRBACK = 2  # then the number of the errback kept in memory (8 bytes)
_NONE = frozenset()
_SPIDER = "spider"
_REBUILD = "rebuild"
_TYPE_FLAG = 1 << 31  # Py_TPFLAGS_TYPE_SUBCLASS: the object is a class
_MEMBER = types.MemberDescriptorType
_METHOD = types.MethodType
# Whether pickle can write the instances of a class by value (False: they stay in memory), by
# class: static types, which live as long as the process, as keys; other classes by their id,
# each entry with a weak reference to its class that takes the entry away with the class.
_WRITABLE_STATIC = {dict: True, list: True, tuple: True, set: True, frozenset: True, bytearray: True}
_WRITABLE = {}
_KNOWN = (_WRITABLE_STATIC, _WRITABLE)  # as the native walk reads them
_HEAP_TYPE = 1 << 9  # Py_TPFLAGS_HEAPTYPE


def _writable(obj):
    """Whether pickle writes `obj` by value and reads it back: its reduction works, does not name
    it as a global, and one of its class's instances came back from a record (decided once per
    class, on the first of its instances met)."""
    cls = type(obj)
    if cls.__flags__ & _HEAP_TYPE:
        entry = _WRITABLE.get(id(cls))
        if entry is not None and entry[0]() is cls:
            return entry[1]
    else:
        verdict = _WRITABLE_STATIC.get(cls)
        if verdict is not None:
            return verdict
    if cls.__flags__ & _TYPE_FLAG or issubclass(cls, types.ModuleType):
        verdict = False
    else:
        limit = _lowered()
        try:
            verdict = type(_reduction(obj, cls)) is tuple and _reads_back(obj, cls)
        except Exception:
            verdict = False
        finally:
            if limit is not None:
                sys.setrecursionlimit(limit)
    _remember(cls, verdict)
    return verdict


class _Probe(pickle.Pickler):
    """Writes one object through its reduction, every other object it holds named by a number."""

    def __init__(self, buffer, obj):
        super().__init__(buffer, protocol=_PROTOCOL)
        self.obj = obj
        self.named = []

    def persistent_id(self, value):
        if value is self.obj or type(value) in _VALUES:
            return None
        self.named.append(value)
        return len(self.named) - 1

    def reducer_override(self, value):
        if value is self.obj:
            return _reduction(value, type(value))
        return NotImplemented


_VALUES = frozenset((str, bytes, int, float, bool, complex, type(None)))


def _reads_back(obj, cls):
    """Whether `obj`, written as a record writes it, reads back as an instance of its class: what it
    holds is named (the same objects come back), so only its class's own way is tried."""
    buffer = io.BytesIO()
    probe = _Probe(buffer, obj)
    probe.dump(obj)
    unpickler = pickle.Unpickler(io.BytesIO(buffer.getvalue()))
    unpickler.persistent_load = probe.named.__getitem__
    back = unpickler.load()
    return type(back) is cls


def _lowered():
    """Lowers the interpreter's recursion limit, for the time of a write or a read, to what pickle
    may go below its caller (`RECORD_RECURSION`), so that past it a RecursionError is raised where
    the machine's stack could end the process; the limit to put back after (None: unchanged)."""
    limit = _recursion_limit()
    if limit <= RECORD_RECURSION:
        return None
    frame, depth = sys._getframe(), 0
    while frame is not None:
        frame, depth = frame.f_back, depth + 1
    if depth + RECORD_RECURSION >= limit:
        return None
    sys.setrecursionlimit(depth + RECORD_RECURSION)
    return limit


_recursion_limit = sys.getrecursionlimit


def _forget(table, ref, key):
    entry = table.get(key)
    if entry is not None and entry[0] is ref:
        del table[key]


def _remember(cls, verdict):
    if not cls.__flags__ & _HEAP_TYPE:
        _WRITABLE_STATIC[cls] = verdict
        return
    key = id(cls)
    _WRITABLE[key] = (weakref.ref(cls, lambda ref, key=key: _forget(_WRITABLE, ref, key)), verdict)


def _default_reduction(cls):
    """Whether `cls` leaves its instances' pickling to `object`'s own."""
    return (cls.__reduce_ex__ is object.__reduce_ex__ and cls.__reduce__ is object.__reduce__
            and cls.__getstate__ is object.__getstate__ and getattr(cls, "__setstate__", None) is None
            and getattr(cls, "__getnewargs_ex__", None) is None and getattr(cls, "__getnewargs__", None) is None
            and cls not in copyreg.dispatch_table and not issubclass(cls, (list, dict)) and not cls.__itemsize__)


def _slot_layout(cls):
    """The slots of `cls` as the interpreter keeps them, one member descriptor each, base classes'
    too (a slot a class declares again is another place in the instance); () for a class without
    slots, None when a slot's descriptor is no longer the one its class made (it cannot be read or
    set as it is kept) or the class's __dict__ is not the interpreter's own."""
    layout = []
    for klass in cls.__mro__:
        slots = klass.__dict__.get("__slots__", ())
        for name in (slots,) if isinstance(slots, str) else slots:
            if name in ("__dict__", "__weakref__"):
                continue
            if name.startswith("__") and not name.endswith("__") and klass.__name__.lstrip("_"):
                name = f"_{klass.__name__.lstrip('_')}{name}"
            descriptor = klass.__dict__.get(name)
            if type(descriptor) is not _MEMBER or descriptor.__objclass__ is not klass:
                return None
            layout.append(descriptor)
    if layout and cls.__dictoffset__:
        for klass in cls.__mro__:
            if "__dict__" in klass.__dict__:
                if type(klass.__dict__["__dict__"]) is not types.GetSetDescriptorType:
                    return None
                break
    return tuple(layout)


def _rebuilt(cls, fields, slots):
    """An instance of `cls` made as pickle makes one (without a call of its class), with the
    attributes `fields` and the values of `slots`, each set through the very member descriptor
    it was read through."""
    obj = cls.__new__(cls)
    if fields:
        object.__getattribute__(obj, "__dict__").update(fields)
    for descriptor, value in slots:
        descriptor.__set__(obj, value)
    return obj


# The slots of the classes that leave the pickling of their instances to `object`, as
# `_slot_layout` found them (None: another way), by class id, as `_WRITABLE` keeps its verdicts.
_LAYOUTS = {}


def _layout_of(cls):
    entry = _LAYOUTS.get(id(cls))
    if entry is not None and entry[0]() is cls:
        return entry[1]
    layout = _slot_layout(cls) if not cls.__itemsize__ and _default_reduction(cls) else ()
    if cls.__flags__ & _HEAP_TYPE:
        key = id(cls)
        _LAYOUTS[key] = (weakref.ref(cls, lambda ref, key=key: _forget(_LAYOUTS, ref, key)), layout)
    return layout


def _reduction(obj, cls):
    """What pickle writes `obj` as: its copyreg entry, or its __reduce_ex__; an instance with
    slots that leaves its pickling to `object` as its __dict__ and the values of its slots."""
    reduce = copyreg.dispatch_table.get(cls)
    if reduce is not None:
        return reduce(obj)
    layout = _layout_of(cls)
    if layout is None:
        raise TypeError(f"the slots of {cls.__qualname__} are not kept as its class made them")
    if layout:
        slots = []
        for descriptor in layout:
            if descriptor.__objclass__.__dict__.get(descriptor.__name__) is not descriptor:
                raise TypeError(f"the slots of {cls.__qualname__} are not kept as its class made them")
            try:
                slots.append((descriptor, descriptor.__get__(obj, cls)))
            except AttributeError:  # not set
                pass
        fields = object.__getattribute__(obj, "__dict__") if cls.__dictoffset__ else None
        return _rebuilt, (cls, fields, tuple(slots))
    return getattr(obj, "__reduce_ex__")(_PROTOCOL)


class _Walk:
    """What a root object holds that nothing else does (`_native.held_walk` finds it): `owned`
    (ids, the root's among them), `met` (id -> object, every object met below the root but plain
    values, classes and the spider's own), `unseen` (objects owned the walk did not look into,
    past its bound), `unwritable` (objects owned pickle cannot write), and the memory of what
    the root owns (`size`). It holds what it met until it is let go."""

    __slots__ = ("met", "owned", "size", "unseen", "unwritable", "followed")

    def __init__(self, root, spider, limit, root_values=True, held=None):
        self.met, self.owned, self.unseen, ask, self.size, self.followed = _held_walk(
            root, spider, limit, root_values, held, _KNOWN)
        self.unwritable = [obj for obj in ask if not _writable(obj)] if ask else ask

    def release(self):
        self.met = self.owned = self.unseen = self.unwritable = None


def _stays(walk, extra=()):
    """The ids of the objects the root owns that stay in memory: those pickle cannot write, `extra`,
    and whatever only they hold (writing it would part it from them). (A request whose walk could
    not read all it holds stays whole.)"""
    met, owned = walk.met, walk.owned
    roots = [met[key] for key in extra]
    roots += walk.unwritable
    if not roots:
        return set()
    stays = {id(obj) for obj in roots}
    level = roots
    while level:
        deeper = []
        for parent in level:
            for child in gc.get_referents(parent):
                key = id(child)
                if key in owned and key not in stays and key in met:
                    stays.add(key)
                    deeper.append(child)
        level = deeper
    return stays


def _too_deep(walk, stays):
    """Whether what the record writes holds a chain of objects longer than the writer may follow:
    the longest path among them (a reference back to an object on the path ends it: the writer
    finds that object written already)."""
    met, owned = walk.met, walk.owned
    if len(owned) < WRITE_DEPTH:
        return False
    written = [key for key in owned if key not in stays and key in met]
    if len(written) < WRITE_DEPTH:
        return False
    written = set(written)
    height = {}
    for start in written:
        if start in height:
            continue
        stack = [(start, iter(gc.get_referents(met[start])))]
        on_path = {start}
        while stack:
            key, children = stack[-1]
            for child in children:
                ck = id(child)
                if ck not in written:
                    continue
                if ck in on_path:
                    continue
                if ck not in height:
                    on_path.add(ck)
                    stack.append((ck, iter(gc.get_referents(child))))
                    break
            else:
                stack.pop()
                on_path.discard(key)
                best = 1
                for child in gc.get_referents(met[key]):
                    ck = id(child)
                    if ck in height and ck in written:
                        best = max(best, height[ck] + 1)
                height[key] = best
                if best >= WRITE_DEPTH:
                    return True
    return False


class _Refused(Exception):
    """An object the record could not write as it stands: it stays in memory on the next try."""

    def __init__(self, obj=None):
        super().__init__()
        self.obj = obj


def _bare_size():
    """What a request that carries nothing of its own holds, beside its URL and body."""
    from orvant.platform.crawl.http import Request
    probe = Request("http://example.com/", meta={"depth": 0})
    walk = _Walk(probe, None, WALK_OBJECTS, root_values=False)
    size = walk.size
    walk.release()
    return size


_BARE = []


def weigh(request, spider, walked=True):
    """What holding `request` costs (its URL and body, a share for the rest of it, and what only it
    holds beyond what every request holds), and the walk that found it (None unless `walked`): the
    record of the request written at once may use it (release it after)."""
    if not _BARE:
        _BARE.append(_bare_size())
    if walked:
        walk = _Walk(request, spider, WALK_OBJECTS, root_values=False)
        size = walk.size - _BARE[0]
    else:
        walk = None
        size = _native.held_size(request, spider, WALK_OBJECTS) - _BARE[0]
    return REQUEST_WEIGHT + 2 * (len(request._url) + len(request._body)) + (size if size > 0 else 0), walk


def kept_estimate(obj, spider, held=()):
    """What keeping `obj` in memory costs: it and what only it holds (what `held` holds as well
    counted too), estimated past a bound."""
    if type(obj).__flags__ & _TYPE_FLAG or issubclass(type(obj), types.ModuleType):
        return KEPT_WEIGHT
    size = _native.held_walk(obj, spider, KEPT_WALK_OBJECTS, True, held or None, None, False) + _native.size_of(obj)
    return max(KEPT_WEIGHT, size)


class _Pickler(pickle.Pickler):
    """pickle's own writer, asking the records what stays in memory and how an object is written."""

    def __init__(self, buffer, records):
        super().__init__(buffer, protocol=_PROTOCOL)
        self.persistent_id = _native.record_persistent_id(records.state, records.reference, records.lasting_numbers,
                                                          records.spider, _SPIDER)
        self.reducer_override = records.reduction


def _errback_name(record):
    """The name of the spider's method a record's head names as its request's errback, and where
    the head ends."""
    end = _HEAD.size + 4 + int.from_bytes(record[_HEAD.size:_HEAD.size + 4], "little")
    return record[_HEAD.size + 4:end], end


class RecordUnreadable(Exception):
    """A record that could not be read back; `errback` is its request's (None without one)."""

    def __init__(self, message, errback=None):
        super().__init__(message)
        self.errback = errback

    def __reduce__(self):
        return type(self), (str(self),)


class RequestRecords:
    """Requests as the crawl's records of the disk queue, and back. A request something else still
    holds (the spider, to change it later, or through a weak reference) stays in memory whole and
    comes back as itself; otherwise it is written as the module's rule says.

    A record written under a key (the crawl's id of its request) is let go of through that key:
    `load`, `lose` (its block lost) or `clear`; its request's errback stays in memory beside it, so
    that a record that cannot be read still fails its request. Without a key, the numbers a record
    names are let go as it is read.

    `kept_bytes` estimates what the records keep in memory, each object once while a record names
    it; `most_kept` and `most_kept_bytes` the most of each at once."""

    def __init__(self, spider):
        self.spider = spider
        self.buffer = io.BytesIO()
        self.kept = {}  # number -> [object, records naming it, its estimate]
        self.numbers = {}  # id(object) -> its number
        self.next_number = 0
        self.kept_bytes = 0
        self.most_kept = 0
        self.most_kept_bytes = 0
        self.tickets = {}  # key -> the numbers its record names
        self.keyless = 0  # the numbers that records written without a key name
        # classes and slots' descriptors that records name, kept until the crawl closes
        self.lasting_numbers = {}  # id -> number
        self.lasting_objects = {}  # number -> object
        self.lasting_bytes = 0
        # the record being written: what it owns (its request's, and what reductions gave that only
        # it holds), what its request's walk met and what of the first stays in memory
        self.state = [frozenset(), {}, frozenset()]
        self.alive = []  # what the reductions of the record being written met, held while it is
        self.whole = None  # the request being written, when it stays in memory whole
        self.whole_weight = 0
        self.taken = []
        self.pickler = _Pickler(self.buffer, self)
        # what a record read under its key names, found without letting go (its key lets go)
        self.resolved = _native.record_persistent_load(self.kept, self.lasting_objects, spider, _rebuilt)

    # --- writing ---

    def reference(self, obj):
        """The name of an object the record keeps in memory (None: it is written), for the objects
        `_native.record_persistent_id` does not decide alone: what the record owns that stays, and
        whatever it does not own (something else holds it)."""
        key = id(obj)
        if key in self.state[0]:
            return self.keep(obj, key, self.whole_weight if obj is self.whole else None)
        if obj is self.spider:
            return _SPIDER
        kind = type(obj)
        if kind is _METHOD and obj.__self__ is self.spider:
            name = obj.__name__
            if getattr(self.spider, name, None) == obj:
                return (_SPIDER, name)
        elif obj is _rebuilt:
            return _REBUILD
        elif kind.__flags__ & _TYPE_FLAG or kind is _MEMBER:
            return self.lasting(obj, key)
        return self.keep(obj, key)

    def lasting(self, obj, key):
        """The name of a class, or of a slot's descriptor, that a record names: what the program is
        made of, few and long-lived, kept until the crawl closes (each counted once) so that no
        record has to let go of it."""
        number = self.lasting_numbers.get(key)
        if number is None:
            # numbered below zero, apart from the objects records let go of
            number = -1 - len(self.lasting_objects)
            self.lasting_numbers[key] = number
            self.lasting_objects[number] = obj
            self.lasting_bytes += KEPT_WEIGHT
        return number

    def reduction(self, obj):
        """How pickle writes an object the record writes: what its reduction gives is walked, and
        what only the record holds of it is written; an object it cannot write stays in memory on
        the next try."""
        try:
            value = _reduction(obj, type(obj))
        except Exception:
            raise _Refused(obj) from None
        if type(value) is not tuple:
            raise _Refused(obj)
        owned = self.state[0]
        ask = _reduction_owned(value, obj, self.spider, WALK_OBJECTS, owned, _KNOWN, self.alive)
        if ask is None:
            raise _Refused(obj)
        for held in ask:
            if not _writable(held):
                owned.discard(id(held))
        return value

    def keep(self, obj, key, estimate=None):
        number = self.numbers.get(key)
        if number is None:
            if estimate is None:
                # the walk of the record being written holds what it met
                estimate = kept_estimate(obj, self.spider, self.state[1])
            self.next_number += 1
            number = self.next_number
            self.kept[number] = [obj, 0, estimate]
            self.numbers[key] = number
            self.kept_bytes += estimate
            self.most_kept = max(self.most_kept, len(self.kept))
            self.most_kept_bytes = max(self.most_kept_bytes, self.kept_bytes)
        self.kept[number][1] += 1
        self.taken.append(number)
        return number

    def dump(self, request, alone, weight, walk=None, key=None):
        """The record of `request`, which weighs `weight`; `alone`: nothing but the frontier holds
        it; `walk`: what it holds, as `weigh` found it just before (None: found here); `key`: the
        name the record is let go of by (see the class)."""
        own_walk = walk is None
        if own_walk:
            walk = _Walk(request, self.spider, WALK_OBJECTS, root_values=False)
        limit = _lowered() if _recursion_limit() > RECORD_RECURSION else None
        try:
            record, numbers = self.written(request, alone, weight, walk)
        finally:
            if limit is not None:
                sys.setrecursionlimit(limit)
            if own_walk:
                walk.release()
        if numbers:
            if key is not None:
                self.tickets[key] = numbers
            else:
                self.keyless += len(numbers)
        return record

    def written(self, request, alone, weight, walk):
        refused = set()  # objects the request owns that could not be written: they stay
        owned = walk.owned  # reductions add to it what only the record holds; a new try starts again
        for attempt in range(8):
            whole = not alone or walk.followed or walk.unseen or id(request) in refused
            if not whole:
                stays = _stays(walk, refused) if refused or walk.unwritable else _NONE
                whole = id(request) in stays or (len(walk.owned) >= WRITE_DEPTH and _too_deep(walk, stays))
            if whole:
                # it stays in memory itself, counted as it weighs
                stays = {id(request)}
                self.whole, self.whole_weight = request, weight
            self.state[:] = set(owned) if attempt else owned, walk.met, stays
            try:
                return self.pickled(request, weight)
            except _Refused as exc:
                key = id(exc.obj)
                if key in walk.owned and (key in walk.met or exc.obj is request):
                    refused.add(key)
                else:
                    _remember(type(exc.obj), False)
                del exc
            finally:
                self.state[:] = frozenset(), {}, frozenset()
                self.alive.clear()
                self.whole = None
        raise pickle.PicklingError("the objects of the request could not be written")

    def pickled(self, request, weight):
        """The record: how to find the request's errback (even when the rest cannot be read), then
        the weight and the request; and the numbers it names."""
        self.buffer.seek(0)
        self.buffer.truncate()
        self.pickler.clear_memo()
        self.taken = []
        try:
            errback = request.errback
            if errback is None:
                self.buffer.write(_HEAD.pack(weight, _NO_ERRBACK))
            elif type(errback) is _METHOD and errback.__self__ is self.spider and getattr(
                    self.spider, errback.__name__, None) == errback:
                name = errback.__name__.encode("utf-8", "surrogatepass")
                self.buffer.write(_HEAD.pack(weight, _SPIDERS_ERRBACK) + len(name).to_bytes(4, "little") + name)
            else:
                # the request's own errback stays in memory, so that it can be called whatever
                # becomes of the record
                number = self.keep(errback, id(errback))
                self.buffer.write(_HEAD.pack(weight, _KEPT_ERRBACK) + number.to_bytes(8, "little"))
                self.state[2] = set(self.state[2]) | {id(errback)}
            self.pickler.dump(request)
            return self.buffer.getvalue(), self.taken
        except BaseException:
            for number in self.taken:
                self.let_go(number)
            raise
        finally:
            self.taken = []
            # the pickler's memo holds what it wrote, out of the collector's sight: let go of it
            self.pickler.clear_memo()

    # --- reading ---

    def resolve_letting_go(self, pid):
        """What a record read without a key names, let go of as it is read."""
        obj = self.resolved(pid)
        if type(pid) is int and pid > 0:
            self.keyless -= 1
            self.let_go(pid)
        return obj

    def load(self, record, key=None):
        """The request of a record, and its weight. A record written under `key` that cannot be read
        raises RecordUnreadable with its request's errback; its numbers are let go either way."""
        if key is None:
            numbers, resolve = None, self.resolve_letting_go
        else:
            numbers, resolve = self.tickets.pop(key, None), self.resolved
        errback = None
        limit = _lowered() if _recursion_limit() > RECORD_RECURSION else None
        try:
            weight, kind = _HEAD.unpack_from(record)
            if kind == _NO_ERRBACK:
                start = _HEAD.size
            elif kind == _SPIDERS_ERRBACK:
                start = _errback_name(record)[1]
            elif kind == _KEPT_ERRBACK:
                start = _HEAD.size + 8
                errback = resolve(int.from_bytes(record[_HEAD.size:start], "little"))
            else:
                raise pickle.UnpicklingError("a record that does not start as records do")
            stream = io.BytesIO(record)
            stream.seek(start)
            unpickler = pickle.Unpickler(stream)
            unpickler.persistent_load = resolve
            request = unpickler.load()
        except Exception as exc:
            if key is None:
                raise
            if len(record) >= _HEAD.size + 4 and record[_HEAD.size - 1] == _SPIDERS_ERRBACK:
                errback = getattr(self.spider, _errback_name(record)[0].decode("utf-8", "surrogatepass"), None)
            raise RecordUnreadable(f"{type(exc).__name__}: {exc}", errback) from exc
        finally:
            if limit is not None:
                sys.setrecursionlimit(limit)
            if numbers is not None:
                self.let_go_all(numbers)
        return request, weight

    def lose(self, key):
        """Lets go of what the record written under `key` names: it was lost unread."""
        numbers = self.tickets.pop(key, None)
        if numbers is not None:
            self.let_go_all(numbers)

    def let_go_all(self, numbers):
        for number in numbers:
            self.let_go(number)

    def let_go(self, number):
        entry = self.kept[number]
        entry[1] -= 1
        if entry[1] == 0:
            del self.kept[number]
            del self.numbers[id(entry[0])]
            self.kept_bytes -= entry[2]

    def unaccounted(self):
        """The kept objects whose count differs from the records that name them under a key: none
        while every number is let go as the records say (a crawl's records are all under keys)."""
        named = collections.Counter()
        for numbers in self.tickets.values():
            named.update(numbers)
        if self.keyless:
            # records without a key name some: only the totals can be compared
            if sum(named.values()) + self.keyless == sum(entry[1] for entry in self.kept.values()):
                return []
        return [entry[0] for number, entry in self.kept.items() if named[number] != entry[1]]

    def clear(self):
        """Lets go of every record: the crawl has closed. Returns the kept objects that no record
        still waiting named (see `unaccounted`): an empty list unless a number was not let go."""
        wrong = self.unaccounted()
        self.tickets.clear()
        self.keyless = 0
        self.lasting_numbers.clear()
        self.lasting_objects.clear()
        self.lasting_bytes = 0
        self.kept.clear()
        self.numbers.clear()
        self.pickler.clear_memo()
        self.kept_bytes = 0
        return wrong
