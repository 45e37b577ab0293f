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
import inspect
import logging
import os
import signal
import sys
import tempfile
import threading
import time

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
from orvant.platform.crawl.records import RecordUnreadable as _RecordUnreadable
from orvant.platform.crawl.records import RequestRecords as _RequestRecords
from orvant.platform.crawl.records import weigh as _weigh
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
    cannot make: the first write there then fails and says why.

    Until `_forget_folders` is given the list, a process ended by SIGTERM or SIGINT removes what it
    holds (and what the engines made again) as the crawl's close would; the crawls that run in the
    main thread set those signals' handlers for it."""
    missing = []
    path = os.fspath(folder)
    while path and not os.path.lexists(path):
        missing.append(path)
        head, tail = os.path.split(path)
        if not tail:  # a path that ends in a separator
            head = os.path.split(head)[0]
        path = head
    made = []
    _LIVE_FOLDERS.append(made)
    mask = _watch_ending_signals()
    try:
        # Each folder is in the list as soon as it is made: neither signal comes in between.
        for path in reversed(missing):
            try:
                os.mkdir(path, 0o700)
                st = os.stat(path)
            except FileExistsError:  # made meanwhile by someone else (or "x/..")
                continue
            except OSError:
                break
            made.insert(0, (path, st.st_dev, st.st_ino))
    finally:
        if mask is not None:
            signal.pthread_sigmask(signal.SIG_SETMASK, mask)
    return made


def _remove_folders(made):
    """Removes the folders made (by `_make_folders`, or made again by the engine), innermost first,
    each that is still the one made and is empty; one that is not, or cannot go, stays, and those
    after it go all the same."""
    for path, dev, ino in made:
        try:
            st = os.stat(path)
            if (st.st_dev, st.st_ino) == (dev, ino):
                os.rmdir(path)
        except OSError:
            pass


def _forget_folders(made):
    """The crawl that made `made` (the list `_make_folders` gave) has closed and removed them: a
    signal no longer removes them, and the signals' handlers are put back once no crawl runs."""
    for i, live in enumerate(_LIVE_FOLDERS):
        if live is made:
            del _LIVE_FOLDERS[i]
            break
    if not _LIVE_FOLDERS:
        _unwatch_ending_signals()


# The folders of the crawls that run (the lists `_make_folders` gave), and the handlers SIGTERM and
# SIGINT had before the crawls set theirs.
_LIVE_FOLDERS = []
_ENDING_SIGNALS_BEFORE = {}


def _watch_ending_signals():
    """In the main thread, sets the handler of SIGTERM and SIGINT that removes the crawls' folders
    (unless a handler not set from Python, or none, is theirs), and blocks both: gives the signal
    mask before, for the caller to put back (None in another thread)."""
    if threading.current_thread() is not threading.main_thread():
        return None
    ending = {signal.SIGTERM, signal.SIGINT}
    for signum in sorted(ending):
        if signum in _ENDING_SIGNALS_BEFORE:
            continue
        before = signal.getsignal(signum)
        if before is None or before == signal.SIG_IGN:
            continue
        signal.signal(signum, _on_ending_signal)
        _ENDING_SIGNALS_BEFORE[signum] = before
    return signal.pthread_sigmask(signal.SIG_BLOCK, ending)


def _unwatch_ending_signals():
    """In the main thread, puts back the handlers SIGTERM and SIGINT had, where the crawls' handler
    is still theirs (one set since stays)."""
    if threading.current_thread() is not threading.main_thread():
        return
    for signum, before in list(_ENDING_SIGNALS_BEFORE.items()):
        if signal.getsignal(signum) is _on_ending_signal:
            signal.signal(signum, before)
        del _ENDING_SIGNALS_BEFORE[signum]


def _on_ending_signal(signum, frame):
    """SIGTERM or SIGINT while crawls run: the folders they made, and those their engines made
    again, go as the crawls' close would remove them; then the signal does what it did before
    (SIGTERM ends the process, SIGINT raises KeyboardInterrupt, unless their handlers said else)."""
    _remove_folders(_native.remade_folders())
    for made in list(_LIVE_FOLDERS):
        _remove_folders(made)
    before = _ENDING_SIGNALS_BEFORE.get(signum, signal.SIG_DFL)
    if callable(before):
        return before(signum, frame)
    signal.signal(signum, signal.SIG_DFL)
    os.kill(os.getpid(), signum)
    return None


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
# A request that alone weighs this much (an embedding array in its meta, say) waits on disk once
# what the crawl holds passes a quarter of MAX_HELD_REQUEST_BYTES: its bytes in memory cost more
# than the write and the read that keep them on disk, while the many small requests of a crawl
# stay in memory up to the whole hold.
_HEAVY_REQUEST = 64 * 1024
# How near the hold a request is submitted for the walk that weighs it to be kept for its record:
# below it, the engine keeps the request in memory.
_SPILL_NEAR = 1 << 20
# The close reasons of a crawl that refused requests: its disk queue held its budget, or could
# no longer write (a full disk, say).
DISK_QUEUE_FULL = "disk_queue_full"
DISK_QUEUE_FAILED = "disk_queue_failed"
def _priority(priority):
    """A request's priority as the engine orders it: any integer, one past the 64-bit range held
    at its nearer end."""
    if isinstance(priority, int):
        return min(max(int(priority), -(1 << 63)), (1 << 63) - 1)
    return priority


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
        self.walk = None  # what that request holds, as its weight found it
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
        # Held before the engine sees it: the engine may ask for its record at once (near the hold),
        # and the record then writes what this walk found the request to hold.
        held = self.held()
        near = held + _SPILL_NEAR >= MAX_HELD_REQUEST_BYTES
        weight, self.walk = _weigh(request, self.spider, near)
        self.requests[rid] = (request, handler if external else None, weight)
        self.held_bytes += weight
        held += weight
        self.engine.spilling = held >= (MAX_HELD_REQUEST_BYTES // 4 if weight >= _HEAVY_REQUEST
                                        else MAX_HELD_REQUEST_BYTES)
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
            if self.walk is not None:
                self.walk.release()
                self.walk = None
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
        submitting = rid == self.submitting
        alone = sys.getrefcount(request) <= (4 if submitting else 3)
        try:
            record = self.records.dump(request, alone, entry[2], self.walk if submitting else None, rid)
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
            request, weight = self.records.load(record, rid)
        except Exception as exc:
            errback = exc.errback if isinstance(exc, _RecordUnreadable) else None
            cause = (exc.__cause__ or exc) if isinstance(exc, _RecordUnreadable) else exc
            self.lost_request(url, f"could not be read back from the crawl's disk queue "
                                   f"({type(cause).__name__}: {cause})", errback)
            return None
        handler = self.handlers.get(request.url.split(":", 1)[0].lower())
        entry = (request, handler if handler is not None and handler.handles(request) else None, weight)
        if hold:
            self.requests[rid] = entry
            self.held_bytes += entry[2]
        return entry

    def lost_request(self, url, message, errback):
        """A request whose record came back unreadable, or was lost with its block: counted, logged,
        noted among the failures and handed to its errback (with a request of its URL alone: the
        rest of it is what could not be read)."""
        self.lost += 1
        logger.error("Not crawled: %s %s", _native.redact_url(url), message)
        note_failure(self.spider, url, message)
        if errback is not None:
            stand_in = Request(url, errback=errback, dont_filter=True)
            self.call(errback, None, stand_in, Failure(IgnoreRequest(message), stand_in))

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
        return self.held_bytes + self.records.kept_bytes + self.records.lasting_bytes

    def outputs_wait(self):
        """The outputs wait for room among the requests held (while they hold little)."""
        return self.held() >= MAX_HELD_REQUEST_BYTES and self.output_bytes <= MAX_WAITING_OUTPUT_BYTES

    def nothing_else_moves(self):
        """No task runs and the engine has nothing it could start or is doing: outputs that wait
        are then stalled, and the oldest gives its next item whatever the hold."""
        return not self.tasks and self.engine.idle()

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
                # a block of records lost on disk: what they named in memory is let go
                for lost in self.engine.take_lost_ids():
                    self.records.lose(lost)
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
                first = True
                while self.outputs and budget > 0:
                    # The hold throttles, it never stalls: once nothing else can move (no download,
                    # no task, no request queued), the oldest output gives its next item whatever
                    # the hold.
                    if self.outputs_wait() and not (first and self.nothing_else_moves()):
                        break
                    first = False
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
                drawing = bool(self.outputs) and (not self.outputs_wait() or self.nothing_else_moves())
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
            _forget_folders(self.made_folders)
            unaccounted = self.records.clear()
            if unaccounted:
                logger.error("The crawl's disk queue kept %d objects in memory that no record named",
                             len(unaccounted))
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
