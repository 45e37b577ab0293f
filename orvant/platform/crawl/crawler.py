"""Running a crawl: `Crawler` builds the spider and drives one crawl to its end on the native
download engine; `CrawlerProcess` runs the crawls given to it. Page handlers, error callbacks
and the spider's generators run on one asyncio loop in the calling thread, one at a time.

Downloads advance only while that loop lets them: the engine's own transfers move only inside its
`poll`, which the loop calls once per turn (without the GIL, waiting up to 100 ms when nothing
else is pending), and the downloads of handlers of their own (browser, Zyte) only while the loop
awaits. While a page handler or a generator step runs, no download moves, so a slow handler holds
up every transfer in flight."""

import asyncio
import contextlib
import copyreg
import inspect
import io
import logging
import os
import pickle
import struct
import sys
import tempfile
import time
import types
import weakref

from orvant._core.platform import crawl as _native
from orvant.platform.crawl.exceptions import (
    CloseSpider,
    ConnectError,
    DiskQueueRefusal,
    DNSLookupError,
    DownloadError,
    DownloadTimeoutError,
    HttpError,
    IgnoreRequest,
    NotSupported,
    ResponseTooLarge,
)
from orvant.platform.crawl.failure import Failure
from orvant.platform.crawl.handlers import build_handlers
from orvant.platform.crawl.http import Headers, PageBody, Request, as_handed, request_cookies, response_class
from orvant.platform.crawl.settings import BaseSettings, Settings

logger = logging.getLogger("orvant.platform.crawl.engine")

_FAILURES = {
    _native.FailureName.TIMEOUT: DownloadTimeoutError,
    _native.FailureName.DNS: DNSLookupError,
    _native.FailureName.CONNECT: ConnectError,
    _native.FailureName.MAX_SIZE: ResponseTooLarge,
    _native.FailureName.SCHEME: NotSupported,
}

_EventKind, _Admission, _FailureName = _native.EventKind, _native.Admission, _native.FailureName


def _retry_reason(exc):
    """Why a download handler's failure may be retried ("" when it may not): errors of the network
    and of the peer (time-outs, refused, reset or lost connections, a service that asks to be
    tried again later), as for the engine's own downloads."""
    if isinstance(exc, (IgnoreRequest, NotSupported)) or not isinstance(exc, OSError):
        return ""
    return str(exc) or type(exc).__name__


def _level(value):
    if value is None:
        return logging.DEBUG
    if isinstance(value, str):
        return logging.getLevelName(value.upper()) if not value.isdigit() else int(value)
    return int(value)


@contextlib.contextmanager
def _crawl_logging(settings):
    """The crawl's log: a handler on the root logger at LOG_LEVEL, writing to LOG_FILE (or
    standard error), for the time of the crawl."""
    if not settings.getbool("LOG_ENABLED", True):
        yield
        return
    filename = settings.get("LOG_FILE")
    if filename:
        mode = "a" if settings.getbool("LOG_FILE_APPEND", True) else "w"
        handler = logging.FileHandler(filename, mode=mode, encoding=settings.get("LOG_ENCODING", "utf-8"))
    else:
        handler = logging.StreamHandler()
    handler.setFormatter(logging.Formatter(fmt=settings.get("LOG_FORMAT"), datefmt=settings.get("LOG_DATEFORMAT")))
    handler.setLevel(_level(settings.get("LOG_LEVEL")))
    root = logging.getLogger()
    old_level = root.level
    if old_level:  # NOTSET on the root already lets everything through
        root.setLevel(min(old_level, handler.level))
    root.addHandler(handler)
    try:
        yield
    finally:
        root.removeHandler(handler)
        handler.close()
        root.setLevel(old_level)


def _allowed_domains(spider):
    domains = getattr(spider, "allowed_domains", None)
    if not domains:
        return []
    if isinstance(domains, str):
        domains = [domains]
    out = []
    for d in domains:
        if d is None:
            continue
        d = str(d)
        if "://" in d:
            logger.warning("allowed_domains accepts only domains, not URLs. Ignoring URL entry %s in "
                           "allowed_domains.", d)
        elif ":" in d:
            logger.warning("allowed_domains accepts only domains without ports. Ignoring entry %s in "
                           "allowed_domains.", d)
        else:
            out.append(d)
    return out


def _engine_settings(settings, spider):
    es = _native.EngineSettings()
    es.concurrent_requests = settings.getint("CONCURRENT_REQUESTS")
    es.concurrent_per_domain = settings.getint("CONCURRENT_REQUESTS_PER_DOMAIN")
    es.download_timeout = float(getattr(spider, "download_timeout", settings.getfloat("DOWNLOAD_TIMEOUT")))
    es.dns_timeout = settings.getfloat("DNS_TIMEOUT")
    es.download_delay = float(getattr(spider, "download_delay", settings.getfloat("DOWNLOAD_DELAY")))
    es.randomize_delay = settings.getbool("RANDOMIZE_DOWNLOAD_DELAY")
    es.retry_enabled = settings.getbool("RETRY_ENABLED")
    es.retry_times = settings.getint("RETRY_TIMES")
    es.retry_http_codes = [int(c) for c in settings.getlist("RETRY_HTTP_CODES")]
    es.redirect_enabled = settings.getbool("REDIRECT_ENABLED")
    es.redirect_max_times = settings.getint("REDIRECT_MAX_TIMES")
    es.robots_obey = settings.getbool("ROBOTSTXT_OBEY")
    agent = getattr(spider, "user_agent", None) or settings.get("USER_AGENT")
    es.user_agent = str(agent)
    es.robots_user_agent = str(settings.get("ROBOTSTXT_USER_AGENT") or agent)
    es.cookies_enabled = settings.getbool("COOKIES_ENABLED")
    es.compression_enabled = settings.getbool("COMPRESSION_ENABLED")
    maxsize = int(getattr(spider, "download_maxsize", settings.getint("DOWNLOAD_MAXSIZE")))
    es.max_size = maxsize if maxsize > 0 else (1 << 62)
    es.max_size_total = max(0, settings.getint("DOWNLOAD_MAXSIZE_TOTAL"))
    es.allowed_domains = _allowed_domains(spider)
    es.depth_limit = settings.getint("DEPTH_LIMIT")
    es.autothrottle = settings.getbool("AUTOTHROTTLE_ENABLED")
    es.autothrottle_start_delay = settings.getfloat("AUTOTHROTTLE_START_DELAY")
    es.autothrottle_max_delay = settings.getfloat("AUTOTHROTTLE_MAX_DELAY")
    es.autothrottle_target = settings.getfloat("AUTOTHROTTLE_TARGET_CONCURRENCY")
    es.default_headers = [(str(k), str(v)) for k, v in settings.getdict("DEFAULT_REQUEST_HEADERS").items()]
    es.spill_folder = _work_folder(settings)
    es.remake_spill_folder = bool(settings.get("SCHEDULER_DISK_FOLDER"))
    es.spill_budget = max(0, settings.getint("SCHEDULER_DISK_MAXSIZE"))
    return es


def _work_folder(settings):
    """Where the crawl keeps what passes its memory (the requests that wait, the fingerprints of
    those it has seen), in files without a name: SCHEDULER_DISK_FOLDER, else the working folder,
    or the system's temporary folder when the working folder cannot take it."""
    chosen = settings.get("SCHEDULER_DISK_FOLDER")
    if chosen:
        return os.fspath(chosen)
    try:
        folder = os.getcwd()
        if os.access(folder, os.W_OK | os.X_OK):
            return folder
    except OSError:
        pass
    return tempfile.gettempdir()


def _make_folders(folder):
    """Makes `folder` and the folders above it that are missing, each readable by its user alone,
    and gives those it made, innermost first, as (path, device, inode). None is made past one it
    cannot make: the first write there then fails and says why."""
    missing = []
    path = os.fspath(folder)
    while path and not os.path.lexists(path):
        missing.append(path)
        head, tail = os.path.split(path)
        if not tail:  # a path that ends in a separator
            head = os.path.split(head)[0]
        path = head
    made = []
    for path in reversed(missing):
        try:
            os.mkdir(path, 0o700)
            st = os.stat(path)
        except FileExistsError:  # made meanwhile by someone else (or "x/..")
            continue
        except OSError:
            break
        made.append((path, st.st_dev, st.st_ino))
    made.reverse()
    return made


def _remove_folders(made):
    """Removes the folders made (by `_make_folders`, or made again by the engine), innermost first,
    as long as each is the one made and is empty."""
    for path, dev, ino in made:
        try:
            st = os.stat(path)
            if (st.st_dev, st.st_ino) != (dev, ino):
                return
            os.rmdir(path)
        except OSError:
            return


# Most failed requests a crawl keeps in `Crawler.failures` (each is logged all the same).
MAX_FAILURES_KEPT = 10_000
# The memory of the requests a crawl holds at once (queued, waiting for robots.txt or
# downloading), and of the responses whose page handlers' outputs wait to be drawn. The outputs
# are drawn as room frees among the requests; while those that wait hold more than
# MAX_WAITING_OUTPUT_BYTES, no download starts, and the oldest output is drawn all the same. Past
# MAX_HELD_REQUEST_BYTES, the requests the crawl queues wait on disk (at most SCHEDULER_DISK_MAXSIZE
# bytes of disk): the engine keeps each host's and priority's requests in one line, first in,
# first out whatever part of it waits where, so they come back in the order they would have had
# in memory.
MAX_HELD_REQUEST_BYTES = 64 * 1024 * 1024
MAX_WAITING_OUTPUT_BYTES = 64 * 1024 * 1024
# What a request held costs beside its URL and body (each held twice: here and in the engine) and
# what only its meta and cb_kwargs hold.
_REQUEST_WEIGHT = 1024
_OUTPUT_WEIGHT = 4096  # the least an output counts for, whatever its response holds
# The close reasons of a crawl that refused requests: its disk queue held its budget, or could
# no longer write (a full disk, say).
DISK_QUEUE_FULL = "disk_queue_full"
DISK_QUEUE_FAILED = "disk_queue_failed"
# Objects a record of the disk queue holds as they are; anything else stays in memory.
_PLAIN = frozenset((str, bytes, int, float, complex, bool, type(None)))
# Containers a record holds as they are when nothing but their request holds them.
_CONTAINERS = frozenset((dict, list, tuple, set))
_SPIDER = "spider"
_GETATTR = "getattr"
# The least an object kept in memory for a record counts for against the hold.
_KEPT_WEIGHT = 64
# The most entries of containers the estimate of one object kept in memory looks at: a large
# structure the spider shares with its requests is counted in part rather than walked again and
# again.
_KEPT_WALK = 1_000
_POINTER = struct.calcsize("P")


def _held_once():
    """The references an object held by one container has where `_RequestRecords.mark` looks at
    it: the container's, the list of its parent's children, the loop's name and the call's."""
    parent = [[]]
    children = [*parent]
    for child in children:
        return sys.getrefcount(child)


_HELD_ONCE = _held_once()


def _held_by_one():
    """The references a value held by one dict has where `_own_contents` looks at it: the dict's,
    the loop's name and the call's."""
    for value in {"probe": []}.values():
        return sys.getrefcount(value)


_HELD_BY_ONE = _held_by_one()


def _fields_held_once():
    """The references the __dict__ of an instance has where `_RequestRecords.take` looks at it when
    nothing else holds it: the instance's, the name and the call's."""
    probe = _Probe()
    fields = object.__getattribute__(probe, "__dict__")
    return sys.getrefcount(fields)


class _Probe:
    pass


_FIELDS_HELD_ONCE = _fields_held_once()


def _attributes(obj, slots):
    """The __dict__ of `obj` (when its class gives it one) and the values of its `slots` that are set."""
    found = [object.__getattribute__(obj, "__dict__")] if type(obj).__dictoffset__ else []
    found += _slot_values(obj, slots).values()
    return found


def _slot_values(obj, slots):
    """The values of those of `obj`'s `slots` that are set, by name."""
    values = {}
    for name in slots:
        try:
            values[name] = object.__getattribute__(obj, name)
        except AttributeError:
            pass
    return values


def _own_size(value, limit=None):
    """The memory of `value` and of what only it holds, at any depth, through dicts, lists, sets,
    tuples, frozensets and instances whose attributes are all they are, each object once (what
    the containers of more than `limit` entries in all hold left out)."""
    size = sys.getsizeof(value)
    looked = 0
    level = [value]
    while level:
        deeper = []
        for parent in level:
            kind = type(parent)
            if kind in _CONTAINERS or kind is frozenset:
                if limit is not None:
                    looked += len(parent)
                    if looked > limit:
                        return size
                children = [*parent, *parent.values()] if kind is dict else [*parent]
            else:
                slots = _instance_layout(kind)
                if slots is None:
                    continue
                children = _attributes(parent, slots)
            for child in children:
                if sys.getrefcount(child) <= _HELD_ONCE:
                    size += sys.getsizeof(child)
                    if type(child) not in _PLAIN:
                        deeper.append(child)
        level = deeper
    return size


def _own_contents(fields):
    """An estimate of the memory of what only `fields` (a request's meta or cb_kwargs) holds: its
    strings and bytes, and the objects only it holds with what only they hold."""
    size = 0
    for value in fields.values():
        kind = type(value)
        if kind is str or kind is bytes:
            size += len(value)
        elif kind not in _PLAIN and sys.getrefcount(value) <= _HELD_BY_ONE:
            size += _own_size(value)
    return size


def _weight(request):
    """What holding a request costs: its URL and body (each held twice: here and in the engine), a
    share for the rest of it, and what only its meta and cb_kwargs hold."""
    weight = _REQUEST_WEIGHT + 2 * (len(request.url) + len(request.body))
    if request._meta:
        weight += _own_contents(request._meta)
    if request._cb_kwargs:
        weight += _own_contents(request._cb_kwargs)
    return weight


def _flat(value):
    """A tuple (or frozenset) of plain values and of such tuples, at any depth: a value whoever
    holds it."""
    pending = [value]
    while pending:
        for item in pending.pop():
            kind = type(item)
            if kind is tuple or kind is frozenset:
                pending.append(item)
            elif kind not in _PLAIN:
                return False
    return True


def _slot_names(cls):
    """The attributes of `cls`'s __slots__, as its instances store them."""
    names = []
    for klass in cls.__mro__:
        slots = klass.__dict__.get("__slots__", ())
        for name in (slots,) if isinstance(slots, str) else slots:
            if name in ("__dict__", "__weakref__"):
                continue
            if name.startswith("__") and not name.endswith("__") and klass.__name__.lstrip("_"):
                name = f"_{klass.__name__.lstrip('_')}{name}"
            names.append(name)
    return tuple(names)


def _descriptor(cls, name):
    """What `cls` and its bases define as `name` (None when they define nothing of that name)."""
    for klass in cls.__mro__:
        if name in klass.__dict__:
            return klass.__dict__[name]
    return None


def _layout(cls):
    """The slots of a class whose instances are their attributes alone (None when the class makes,
    copies or ends its instances its own way, or they hold more than their attributes, as objects
    of the interpreter's own types do: such objects stay in memory)."""
    if (cls.__new__ is not object.__new__ or cls.__reduce_ex__ is not object.__reduce_ex__
            or cls.__reduce__ is not object.__reduce__ or cls.__getstate__ is not object.__getstate__
            or hasattr(cls, "__setstate__") or hasattr(cls, "__getnewargs_ex__") or hasattr(cls, "__getnewargs__")
            or hasattr(cls, "__del__") or cls in copyreg.dispatch_table or cls.__itemsize__):
        return None
    slots = _slot_names(cls)
    # its __dict__ and slots read as the interpreter keeps them, not through a property of the class
    if cls.__dictoffset__ and type(_descriptor(cls, "__dict__")) is not types.GetSetDescriptorType:
        return None
    if any(type(_descriptor(cls, name)) is not types.MemberDescriptorType for name in slots):
        return None
    # what an instance of a class written in Python takes: the object, its slots, and the places of
    # its __dict__ and weak references when they are not kept apart
    size = object.__basicsize__ + _POINTER * len(slots)
    size += _POINTER if cls.__dictoffset__ > 0 else 0
    size += _POINTER if cls.__weakrefoffset__ else 0
    return slots if cls.__basicsize__ == size else None


# The layouts of the classes met so far, as `_layout` gives them (a class let go leaves).
_LAYOUTS = weakref.WeakKeyDictionary()


def _instance_layout(cls):
    try:
        return _LAYOUTS[cls]
    except KeyError:
        slots = _LAYOUTS[cls] = _layout(cls)
        return slots
    except TypeError:  # a class that takes no weak reference
        return _layout(cls)


def _priority(priority):
    """A request's priority as the engine orders it: any integer, one past the 64-bit range held
    at its nearer end."""
    if isinstance(priority, int):
        return min(max(int(priority), -(1 << 63)), (1 << 63) - 1)
    return priority


class _RequestRecords:
    """Requests as the crawl's records of the disk queue, and back. A record holds what nothing
    but the frontier holds; everything else stays in memory as the same object. A request that
    something else still holds (the spider, to change it later) stays in memory whole, and comes
    back as itself, as does one with weak references to it (a WeakSet of the spider's, say).
    Otherwise its attributes are written (those of its __slots__ too), and of the objects in them
    (meta, cb_kwargs, flags, headers, the dicts, lists, sets and tuples they hold, instances whose
    attributes are all they are: an item, a dataclass, a browser page method) those that nothing
    but the request holds, at any depth; an instance is written as its class (kept in memory) and
    its attributes, and built again from them without a call of its class. Strings, bytes, numbers
    and tuples of them are written wherever they are. Any other object (one the spider shares or
    holds a weak reference to, an item being built, the object whose method is a callback, a
    closure, an instance whose class makes, copies or ends its instances its own way, the
    request's class) stays in memory: the record names it by a number, and it is let go once no
    record names it. The spider's own methods are named by their names, the methods of other
    objects by the object and their name.

    What stays in memory counts against the crawl's memory hold: `kept_bytes` estimates it as
    what each object and what only it holds take, counting each object once while a record names
    it."""

    def __init__(self, spider):
        self.spider = spider
        self.buffer = io.BytesIO()
        self.kept = {}  # number -> [object, records naming it, its estimate]
        self.numbers = {}  # id(object) -> its number
        self.next_number = 0
        self.kept_bytes = 0
        self.most_kept = 0  # the most objects kept at once, and the most bytes
        self.most_kept_bytes = 0
        self.own = set()  # ids of the objects the record being written holds as they are
        self.taken = []  # numbers named by the record being written
        self.written = {}  # id(instance) -> [it, its __dict__ or None, its slots] the record being written holds
        self.layouts = {}  # request class -> its slots, or None
        self.pickler = pickle.Pickler(self.buffer, protocol=pickle.HIGHEST_PROTOCOL)
        self.pickler.persistent_id = self.reference

    def reference(self, obj):
        kind = type(obj)
        if kind in _PLAIN or id(obj) in self.own or ((kind is tuple or kind is frozenset) and _flat(obj)):
            return None
        if obj is self.spider:
            return _SPIDER
        if kind is types.MethodType and obj.__self__ is self.spider:
            name = obj.__name__
            if getattr(self.spider, name, None) == obj:
                return (_SPIDER, name)
        if obj is getattr:
            return _GETATTR
        key = id(obj)
        if key in self.written:
            return self.instance(key)
        number = self.numbers.get(key)
        if number is None:
            self.next_number += 1
            number = self.next_number
            self.numbers[key] = number
            if isinstance(obj, Request):
                estimate = _weight(obj)
            else:
                estimate = max(_KEPT_WEIGHT, _own_size(obj, _KEPT_WALK))
            self.kept[number] = [obj, 0, estimate]
            self.kept_bytes += estimate
            if len(self.kept) > self.most_kept:
                self.most_kept = len(self.kept)
            if self.kept_bytes > self.most_kept_bytes:
                self.most_kept_bytes = self.kept_bytes
        self.kept[number][1] += 1
        self.taken.append(number)
        return number

    def instance(self, key):
        """What names an instance the record holds: its class, its __dict__ and the values of its
        slots that are set (a dict of its own, held until the record is written)."""
        entry = self.written[key]
        obj, fields, slots = entry
        values = _slot_values(obj, slots)
        entry.append(values)
        self.own.add(id(values))
        return type(obj), fields, values

    def resolve(self, pid):
        if pid == _SPIDER:
            return self.spider
        if pid == _GETATTR:
            return getattr
        if type(pid) is tuple:
            if len(pid) == 2:
                return getattr(self.spider, pid[1])
            cls, fields, values = pid
            obj = object.__new__(cls)
            if fields:
                object.__getattribute__(obj, "__dict__").update(fields)
            for name, value in values.items():
                object.__setattr__(obj, name, value)
            return obj
        entry = self.kept[pid]
        self.let_go(pid)
        return entry[0]

    def let_go(self, number):
        entry = self.kept[number]
        entry[1] -= 1
        if entry[1] == 0:
            del self.kept[number]
            del self.numbers[id(entry[0])]
            self.kept_bytes -= entry[2]

    def mark(self, state):
        """Adds to `own` the containers that only `state` holds (a copy of a request's attributes:
        the request holds them as well), and those that only they hold, at any depth; to `written`
        the instances only they hold; and to `own` the methods of objects other than the spider, to
        be named by their object and name."""
        own = self.own
        spider = self.spider
        once = _HELD_ONCE + 1  # the request and its copied attributes
        level = [[*state.values()]]  # the names of attributes are strings
        while level:
            deeper = []
            # each list holds the children of one parent, and is one of their references
            for children in level:
                for child in children:
                    kind = type(child)
                    if kind in _PLAIN:
                        continue
                    if kind in _CONTAINERS:
                        if sys.getrefcount(child) <= once:
                            own.add(id(child))
                            if child:
                                deeper.append([*child, *child.values()] if kind is dict else [*child])
                    elif kind is types.MethodType:
                        if child.__self__ is not spider and getattr(child.__self__, child.__name__, None) == child:
                            own.add(id(child))
                    elif sys.getrefcount(child) <= once and not weakref.getweakrefcount(child):
                        attributes = self.take(child, kind)
                        if attributes:
                            deeper.append(attributes)
            level = deeper
            once = _HELD_ONCE

    def take(self, obj, kind):
        """Adds `obj`, an object nothing but the record holds, to `written` when its class's
        instances are their attributes alone and nothing else holds its __dict__ either; its
        attributes, for `mark` to look at (None when it stays in memory)."""
        slots = _instance_layout(kind)
        if slots is None:
            return None
        fields = None
        if kind.__dictoffset__:
            fields = object.__getattribute__(obj, "__dict__")
            if sys.getrefcount(fields) > _FIELDS_HELD_ONCE:
                return None
            self.own.add(id(fields))
        self.written[id(obj)] = [obj, fields, slots]
        attributes = [] if fields is None else [*fields, *fields.values()]
        attributes += _slot_values(obj, slots).values()
        return attributes

    def dump(self, request, alone):
        """The record of `request`; `alone`: nothing but the frontier holds it."""
        cls = type(request)
        if cls in self.layouts:
            slots = self.layouts[cls]
        else:
            slots = self.layouts[cls] = _layout(cls)
        self.taken = []
        if self.written:  # left by a record that could not be made
            self.written = {}
        if alone and slots is not None and not weakref.getweakrefcount(request):
            fields = dict(vars(request))
            values = _slot_values(request, slots)
            # Headers that only the request holds (its attributes, the copy and the call hold them
            # here) are written as their names and values, and rebuilt on the way back.
            rebuilt = type(fields.get("headers")) is Headers and sys.getrefcount(fields["headers"]) <= 3
            self.own = {id(fields), id(values)}
            if rebuilt:
                fields["headers"] = tuple((name, tuple(v)) for name, v in fields["headers"]._items.values())
            self.mark(fields)
            self.mark(values)
            record = (cls, fields, values, rebuilt)
            self.own.add(id(record))
        else:
            record = request
        self.buffer.seek(0)
        self.buffer.truncate()
        self.pickler.clear_memo()
        try:
            self.pickler.dump(record)
        except BaseException:
            for number in self.taken:
                self.let_go(number)
            raise
        finally:
            self.own = set()
            self.taken = []
            if self.written:
                self.written = {}
            # the pickler's memo holds what it wrote, out of the collector's sight: let go of it
            self.pickler.clear_memo()
        return self.buffer.getvalue()

    def load(self, record):
        unpickler = pickle.Unpickler(io.BytesIO(record))
        unpickler.persistent_load = self.resolve
        loaded = unpickler.load()
        if type(loaded) is not tuple:
            return loaded  # a request kept in memory whole
        cls, fields, values, rebuilt = loaded
        request = cls.__new__(cls)
        if rebuilt:
            headers = Headers()
            for name, several in fields["headers"]:
                for value in several:
                    headers.appendlist(name, value)
            fields["headers"] = headers
        vars(request).update(fields)
        for name, value in values.items():
            object.__setattr__(request, name, value)
        return request

    def clear(self):
        self.kept.clear()
        self.numbers.clear()
        self.pickler.clear_memo()
        self.kept_bytes = 0


def _referer(request):
    """The request's Referer as the log writes it (None when it has none): a URL without its user
    information."""
    referer = request.headers.get("Referer") if request is not None else None
    return _native.redact_url(referer.decode("latin-1")) if referer else None


def _emptied(items):
    """The items of a list, taken out of it one by one."""
    items.reverse()
    while items:
        yield items.pop()


def note_failure(spider, url, cause):
    """Adds (url, cause) to the failures of the crawl that runs `spider` (nothing when none does),
    with the URL's user information (a password, a token) replaced by "***" as the log shows it,
    and cleared from the cause as well."""
    crawler = getattr(spider, "crawler", None)
    failures = getattr(crawler, "failures", None)
    if failures is not None and len(failures) < MAX_FAILURES_KEPT:
        failures.append((_native.redact_url(url), _native.redact_credentials(str(cause), url)))


class Crawler:
    """One crawl of `spidercls` with `settings` (the class's `custom_settings` applied at
    priority "spider"). `failures` lists (URL, cause) of the requests that failed: downloads that
    failed for good, answers of a status that page handlers do not get, documents that could not
    be read."""

    def __init__(self, spidercls, settings=None):
        if settings is None or isinstance(settings, dict):
            settings = Settings(settings)
        self.spidercls = spidercls
        self.settings = settings.copy()
        self.spidercls.update_settings(self.settings)
        self.spider = None
        self.stats = {}
        self.crawling = False
        self.close_reason = None
        self.failures = []

    def _create_spider(self, *args, **kwargs):
        return self.spidercls.from_crawler(self, *args, **kwargs)

    def crawl(self, *args, **kwargs):
        """Builds the spider with the arguments and runs the crawl until no request is left (or a
        closing setting ends it). Errors building the spider propagate."""
        if self.crawling:
            raise RuntimeError("Crawling already taking place")
        self.crawling = True
        try:
            self.spider = self._create_spider(*args, **kwargs)
            with _crawl_logging(self.settings):
                loop = asyncio.new_event_loop()
                try:
                    loop.run_until_complete(_Run(self).run())
                finally:
                    loop.run_until_complete(loop.shutdown_asyncgens())
                    loop.close()
        finally:
            self.crawling = False


class CrawlerProcess:
    """Runs crawls: `crawl` registers one, `start` runs every registered crawl to its end, one
    after the other, and raises the first error that stopped one."""

    def __init__(self, settings=None, install_root_handler=True):
        if not isinstance(settings, BaseSettings):
            settings = Settings(settings)
        self.settings = settings
        self.crawlers = set()
        self._pending = []

    def create_crawler(self, crawler_or_spidercls):
        if isinstance(crawler_or_spidercls, Crawler):
            return crawler_or_spidercls
        return Crawler(crawler_or_spidercls, self.settings)

    def crawl(self, crawler_or_spidercls, *args, **kwargs):
        crawler = self.create_crawler(crawler_or_spidercls)
        self.crawlers.add(crawler)
        self._pending.append((crawler, args, kwargs))
        return crawler

    def start(self, stop_after_crawl=True, install_signal_handlers=False):
        pending, self._pending = self._pending, []
        for crawler, args, kwargs in pending:
            crawler.crawl(*args, **kwargs)


CrawlerRunner = CrawlerProcess


class _Run:
    """The loop of one crawl."""

    def __init__(self, crawler):
        self.crawler = crawler
        self.spider = crawler.spider
        self.settings = crawler.settings
        self.engine = _native.Engine(_engine_settings(self.settings, self.spider))
        self.handlers = build_handlers(crawler)
        self.requests = {}  # id -> (request, its handler of its own or None, weight)
        self.held_bytes = 0  # their weights
        self.next_id = 1
        self.outputs = []  # (iterator, response, request, weight) drawn a few items at a time
        self.output_bytes = 0  # their weights: the bytes of their responses
        self.drawn = None  # (the last item drawn from the first output, in a list of its own, its response)
        self.tasks = set()
        self.pages = 0
        self.items = 0
        self.close_reason = None
        # Requests past the memory hold wait on disk: the engine asks for their records as it
        # writes them, and hands each back with the request's next event.
        self.records = _RequestRecords(self.spider)
        self.submitting = None  # the id of the request `submit` hands to the engine
        self.engine.set_spill_hook(self.hand_over)
        self.unwritable_warned = False
        self.disk_budget = max(0, self.settings.getint("SCHEDULER_DISK_MAXSIZE"))
        self.refused = 0  # requests not taken once the disk queue could take no more
        self.refusal = None  # the close reason that says why
        self.lost = 0  # requests whose records came back from disk but could not be read
        # A disk folder named but missing is made before anything is written there (the disk queue
        # and the fingerprints of requests seen both write there); what the crawl made goes as it
        # closes, once empty. Another crawl may share the folder: the one that made it removes it
        # as it closes, and the engine makes it again where it went (see `run`).
        chosen = self.settings.get("SCHEDULER_DISK_FOLDER")
        self.made_folders = _make_folders(chosen) if chosen else []

    # --- scheduling ---

    def schedule(self, box, depth):
        """Takes the request in `box` (a list of it alone, emptied here: no frame of the crawl's
        holds it while the engine decides where it waits, so that its references tell whether the
        spider still holds it)."""
        if self.refused:
            request = box.pop()
            # The crawl takes no new request: each still meets the filters (a duplicate stays a
            # duplicate), leaving no fingerprint behind, so the filter stops growing.
            admission = self.engine.filter(request.url, request.method, request.body, request.dont_filter, depth,
                                           False)
            if admission == _Admission.REFUSED:
                self.refuse_scheme(request)
            elif admission == _Admission.QUEUED:
                self.refuse(request)
            return
        self.submit(box, depth)

    def submit(self, box, depth):
        request = box.pop()
        request.meta["depth"] = depth
        rid = self.next_id
        self.next_id += 1
        scheme = request.url.split(":", 1)[0].lower()
        handler = self.handlers.get(scheme)
        external = handler is not None and handler.handles(request)
        meta = request._meta or {}
        dont_redirect, dont_retry = bool(meta.get("dont_redirect")), bool(meta.get("dont_retry"))
        dont_obey_robots = bool(meta.get("dont_obey_robotstxt"))
        del meta
        # Held before the engine sees it: the engine may ask for its record at once.
        weight = _weight(request)
        self.requests[rid] = (request, handler if external else None, weight)
        self.held_bytes += weight
        self.engine.spilling = self.held() >= MAX_HELD_REQUEST_BYTES
        self.submitting = rid
        try:
            cookies = request_cookies(request.cookies)
            admission = self.engine.submit(
                rid, request.url, request.method, request.body, request.headers.to_pairs(), request.dont_filter,
                _priority(request.priority), depth, external, dont_redirect, dont_retry, dont_obey_robots, cookies)
        except (TypeError, ValueError, OverflowError) as exc:  # cookies that cannot be sent, a priority no integer
            self.release(rid)
            self.fail(request, exc)
            return
        finally:
            self.submitting = None
        if admission == _Admission.QUEUED:
            return
        self.release(rid)
        if admission == _Admission.REFUSED:
            self.refuse_scheme(request)
        elif admission in (_Admission.FULL, _Admission.FAILED):
            self.refusal = DISK_QUEUE_FULL if admission == _Admission.FULL else DISK_QUEUE_FAILED
            self.refuse(request)

    def hand_over(self, rid):
        """The record of a request the engine writes to disk (None: it stays in memory); the crawl
        no longer holds the request, or holds it as the record's, counted against the hold."""
        entry = self.requests.get(rid)
        if entry is None:
            return None
        request = entry[0]
        # The frontier's references: its entry, this name and the call's; `submit`'s as it hands
        # the request to the engine. Any other is someone else's: the request stays itself.
        alone = sys.getrefcount(request) <= (4 if rid == self.submitting else 3)
        try:
            record = self.records.dump(request, alone)
        except Exception as exc:
            if not self.unwritable_warned:
                self.unwritable_warned = True
                logger.warning("Requests that cannot be written to disk (%s: %s) wait in memory", type(exc).__name__,
                               exc)
            return None
        self.release(rid)
        return record

    def restore(self, rid, record, url, hold):
        """The request of a record the engine hands back (None when it cannot be read: that request
        fails alone)."""
        try:
            request = self.records.load(record)
        except Exception as exc:
            self.lost += 1
            message = f"could not be read back from the crawl's disk queue ({type(exc).__name__}: {exc})"
            logger.error("Not crawled: %s %s", _native.redact_url(url), message)
            note_failure(self.spider, url, message)
            return None
        handler = self.handlers.get(request.url.split(":", 1)[0].lower())
        entry = (request, handler if handler is not None and handler.handles(request) else None,
                 _weight(request))
        if hold:
            self.requests[rid] = entry
            self.held_bytes += entry[2]
        return entry

    def refuse_scheme(self, request):
        scheme = _native.urlsplit(request.url)
        message = (f"Unsupported URL scheme '{scheme[0] if scheme else ''}': only http and https URLs "
                   f"are fetched")
        self.fail(request, NotSupported(message))

    def refusal_cause(self):
        if self.refusal == DISK_QUEUE_FAILED:
            return f"the crawl's disk queue could not write ({self.engine.spill_failure})"
        return (f"the crawl's disk queue holds its budget of {self.disk_budget} bytes "
                f"(setting SCHEDULER_DISK_MAXSIZE)")

    def refuse(self, request):
        """A request the crawl could not take: its disk queue holds its budget, or can no longer
        write. Counted, noted among the failures and handed to its errback; the first is logged as a
        warning, and the count at error level when the crawl closes."""
        self.refused += 1
        cause = self.refusal_cause()
        if self.refused == 1:
            # A warning as it starts; the one error line, with the count, comes as the crawl closes.
            logger.warning("Requests are not crawled: %s; the crawl takes no new request and ends once it has "
                           "done those it holds", cause)
        message = f"not crawled: {cause}"
        note_failure(self.spider, request.url, message)
        self.fail(request, DiskQueueRefusal(message), logged=False)

    def handle_output(self, box, response):
        """What a spider gave, in `box` (a list of it alone): a request, an item or None."""
        if isinstance(box[0], Request):
            depth = 0
            if response is not None and response.request is not None:
                depth = response.meta.get("depth", 0) + 1
            self.schedule(box, depth)
        elif box.pop() is not None:
            self.items += 1
            logger.debug("Scraped from %s", response)

    def process_result(self, box, response, request):
        """What a page handler returned, in `box` (a list of it alone)."""
        if box[0] is None:
            return
        if inspect.isasyncgen(box[0]):
            self.start_task(self.drain_async(box.pop(), response, request))
        elif inspect.isawaitable(box[0]):
            self.start_task(self.await_result(box.pop(), response, request))
        elif isinstance(box[0], (Request, dict)) or not hasattr(box[0], "__iter__"):
            self.handle_output(box, response)
        else:
            body = getattr(response, "body", None)
            weight = max(_OUTPUT_WEIGHT, len(body) if isinstance(body, bytes) else 0)
            # a list that nothing else holds lets go of each request as the crawl takes it
            emptied = type(box[0]) is list and sys.getrefcount(box[0]) <= 2
            self.outputs.append((_emptied(box.pop()) if emptied else iter(box.pop()), response, request, weight))
            self.output_bytes += weight

    def release(self, rid):
        """The entry of a request the crawl no longer holds (None when it held none of that id)."""
        entry = self.requests.pop(rid, None)
        if entry is not None:
            self.held_bytes -= entry[2]
        return entry

    def held(self):
        """The memory of the requests the crawl holds, and of the objects kept for its records."""
        return self.held_bytes + self.records.kept_bytes

    def outputs_wait(self):
        """The outputs wait for room among the requests held (while they hold little)."""
        return self.held() >= MAX_HELD_REQUEST_BYTES and self.output_bytes <= MAX_WAITING_OUTPUT_BYTES

    def hand_on(self):
        """Takes what was last drawn from the first output, once its generator has gone on from
        the step that gave it: a request the generator named there has been let go of by now,
        unless the spider holds it still."""
        if self.drawn is not None:
            box, response = self.drawn
            self.drawn = None
            self.handle_output(box, response)

    def pop_output(self):
        self.output_bytes -= self.outputs.pop(0)[3]

    def start_task(self, coro):
        task = asyncio.ensure_future(coro)
        self.tasks.add(task)
        task.add_done_callback(self.tasks.discard)

    async def drain_async(self, agen, response, request):
        try:
            while True:
                try:
                    box = [await agen.__anext__()]
                except StopAsyncIteration:
                    break
                self.handle_output(box, response)
        except CloseSpider as e:
            self.close_reason = e.reason
        except Exception:
            self.spider_error(request, response)

    async def await_result(self, awaitable, response, request):
        try:
            box = [await awaitable]
        except CloseSpider as e:
            self.close_reason = e.reason
            return
        except Exception:
            self.spider_error(request, response)
            return
        self.process_result(box, response, request)

    def spider_error(self, request, response):
        logger.error("Spider error processing %s (referer: %s)", request, _referer(request), exc_info=True)

    # --- events ---

    def call(self, func, response, request, *args, **kwargs):
        try:
            box = [func(*args, **kwargs)]
        except CloseSpider as e:
            self.close_reason = e.reason
            return
        except Exception:
            self.spider_error(request, response)
            return
        self.process_result(box, response, request)

    def fail(self, request, exc, logged=None):
        """A request that failed: logged at error level with its cause (unless dropped on purpose,
        or `logged` says otherwise), noted among the crawl's failures, handed to its errback."""
        failure = Failure(exc, request)
        if logged is None:
            logged = not isinstance(exc, IgnoreRequest)
        if logged:
            logger.error("Error downloading %s: %s", request, _native.redact_credentials(str(exc), request.url))
            note_failure(self.spider, request.url, exc)
        if request.errback is not None:
            self.call(request.errback, None, request, failure)

    def deliver(self, request, response):
        self.pages += 1
        logger.debug("Crawled (%d) %s (referer: %s)", response.status, request, _referer(request))
        status = response.status
        meta = request._meta or {}
        allowed = 200 <= status < 300
        if not allowed:
            allowed_codes = meta.get("handle_httpstatus_list")
            if meta.get("handle_httpstatus_all") or self.settings.getbool("HTTPERROR_ALLOW_ALL"):
                allowed = True
            elif allowed_codes is not None:
                allowed = status in allowed_codes
            else:
                codes = getattr(self.spider, "handle_httpstatus_list", None) or self.settings.getlist(
                    "HTTPERROR_ALLOWED_CODES")
                allowed = status in codes
        if not allowed:
            logger.info("Ignoring response %r: HTTP status code is not handled or not allowed", response)
            note_failure(self.spider, request.url, f"HTTP status {status}")
            if request.errback is not None:
                self.call(request.errback, response, request,
                          Failure(HttpError(response, "Ignoring non-200 response"), request))
            return
        callback = request.callback or self.spider._parse
        response = as_handed(response)
        self.call(callback, response, request, response, **(request._cb_kwargs or {}))

    def on_event(self, event):
        kind, rid, url, status, headers, body, error_kind, message, latency, record = event
        if kind == _EventKind.DISPATCH:
            entry = self.requests.get(rid)
            if entry is None and record is not None:
                entry = self.restore(rid, record, url, True)
            if entry is None:
                # a handler's request that could not be read back failed: its slot is free again
                self.engine.external_done(rid, 0, 0.0)
                return
        else:
            entry = self.release(rid)
            if entry is None and record is not None:
                entry = self.restore(rid, record, url, False)
        if entry is None:
            if error_kind == _FailureName.DISK:
                logger.error("%s", message)
                note_failure(self.spider, url, message)
            return
        request, handler, _ = entry
        if kind == _EventKind.RESPONSE:
            hs = Headers(headers)
            cls = response_class(hs, url, body)
            self.deliver(request, cls(url, status=status, headers=hs, body=body, request=request))
        elif kind == _EventKind.FAILURE:
            self.fail(request, _FAILURES.get(error_kind, DownloadError)(message))
        elif kind == _EventKind.DISPATCH:
            self.start_task(self.external_download(rid, request, handler))
        elif error_kind == _FailureName.ROBOTS:
            self.fail(request, IgnoreRequest(message))
        elif error_kind == _FailureName.REDIRECTS:
            self.fail(request, IgnoreRequest(f"too many redirects ({message})"), logged=True)
        elif error_kind == _FailureName.DISK:
            self.fail(request, IgnoreRequest(message), logged=True)

    async def external_download(self, rid, request, handler):
        """A download by a handler of its own. Its failures and answers are retried by the engine's
        rules, as the engine's own downloads are: a request queued again comes back dispatched."""
        started = time.monotonic()
        try:
            if request.cookies:
                # such a handler loads the page its own way: the cookies would not go with it
                raise NotSupported(f"{type(handler).__name__} does not send a request's cookies; {request} has some")
            response = await handler.download_request(request, self.spider)
        except Exception as exc:
            logger.debug("Download of %s failed: %s", request, _native.redact_credentials(str(exc), request.url))
            if self.engine.external_done(rid, 0, time.monotonic() - started, _retry_reason(exc)):
                return
            self.release(rid)
            self.fail(request, exc)
            return
        if self.engine.external_done(rid, response.status, time.monotonic() - started):
            page = request.meta.pop("playwright_page", None) if request._meta else None
            if page is not None:
                await page.close()
            return
        self.release(rid)
        if response.request is None:
            response.request = request
        self.deliver(request, response)

    # --- the loop ---

    async def run(self):
        spider = self.spider
        logger.info("Spider opened")
        started = time.monotonic()
        pagecount = self.settings.getint("CLOSESPIDER_PAGECOUNT")
        timeout = self.settings.getfloat("CLOSESPIDER_TIMEOUT")
        itemcount = self.settings.getint("CLOSESPIDER_ITEMCOUNT")
        concurrency = max(1, self.settings.getint("CONCURRENT_REQUESTS"))
        start = None
        try:
            start = iter(spider.start_requests())
        except Exception:
            logger.error("Error while obtaining start requests", exc_info=True)
        try:
            while True:
                # Start requests are drawn as the scheduler runs low.
                while start is not None and self.engine.queued < 2 * concurrency:
                    try:
                        box = [next(start)]
                    except StopIteration:
                        start = None
                        break
                    except Exception:
                        logger.error("Error while obtaining start requests", exc_info=True)
                        start = None
                        break
                    self.schedule(box, 0) if isinstance(box[0], Request) else self.handle_output(box, None)
                # Generators of page handlers, a bounded number of items per turn, drawn while the
                # crawl has room for their requests (or too many of them wait).
                budget = 2000
                while self.outputs and budget > 0 and not self.outputs_wait():
                    it, response, request, _ = self.outputs[0]
                    try:
                        box = [next(it)]
                    except StopIteration:
                        self.hand_on()
                        self.pop_output()
                        continue
                    except CloseSpider as e:
                        self.hand_on()
                        self.pop_output()
                        self.close_reason = e.reason
                        break
                    except Exception:
                        self.hand_on()
                        self.pop_output()
                        self.spider_error(request, response)
                        continue
                    budget -= 1
                    self.hand_on()
                    self.drawn = (box, response)
                drawing = bool(self.outputs) and not self.outputs_wait()
                self.engine.held = self.output_bytes > MAX_WAITING_OUTPUT_BYTES
                self.engine.spilling = self.held() >= MAX_HELD_REQUEST_BYTES
                events = self.engine.poll(0 if drawing or self.tasks else 100, PageBody)
                for event in events:
                    self.on_event(event)
                if self.tasks:
                    if events or drawing:
                        await asyncio.sleep(0)
                    else:
                        await asyncio.wait(set(self.tasks), timeout=0.002, return_when=asyncio.FIRST_COMPLETED)
                if self.close_reason is None:
                    if pagecount and self.pages >= pagecount:
                        self.close_reason = "closespider_pagecount"
                    elif itemcount and self.items >= itemcount:
                        self.close_reason = "closespider_itemcount"
                    elif timeout and time.monotonic() - started >= timeout:
                        self.close_reason = "closespider_timeout"
                if self.close_reason is not None:
                    break
                if start is None and not self.outputs and not self.tasks and self.engine.idle():
                    self.close_reason = self.refusal if self.refused else "finished"
                    break
        finally:
            reason = self.close_reason or "shutdown"
            if self.refused:
                logger.error("%d requests were not crawled: %s", self.refused, self.refusal_cause())
            logger.info("Closing spider (%s)", reason)
            stats = self.engine.stats()
            self.engine.close()
            # The folders the engine made again, the latest first, then those made at the start.
            _remove_folders(self.engine.remade_folders() + self.made_folders)
            self.records.clear()
            for task in list(self.tasks):
                task.cancel()
            if self.tasks:
                await asyncio.gather(*self.tasks, return_exceptions=True)
            for handler in {id(h): h for h in self.handlers.values() if h is not None}.values():
                close = getattr(handler, "close", None)
                if close is not None:
                    res = close()
                    if inspect.isawaitable(res):
                        await res
            self.crawler.stats = dict(stats, item_scraped_count=self.items, response_received_count=self.pages,
                                      finish_reason=reason)
            self.crawler.stats["scheduler/refused/disk"] = self.refused
            self.crawler.stats["scheduler/lost/disk"] = stats.get("scheduler/lost/disk", 0) + self.lost
            # what the records of the disk queue kept in memory at most: objects, and their estimate
            self.crawler.stats["scheduler/kept/max_objects"] = self.records.most_kept
            self.crawler.stats["scheduler/kept/max_bytes"] = self.records.most_kept_bytes
            self.crawler.close_reason = reason
            closed = getattr(spider, "closed", None)
            if callable(closed):
                closed(reason)
            logger.info("Spider closed (%s)", reason)
