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
import io
import logging
import os
import pickle
import tempfile
import time

from orvant._core.platform import crawl as _native
from orvant.platform.crawl.exceptions import (
    CloseSpider,
    ConnectError,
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
    es.spill_folder = _work_folder()
    return es


def _work_folder():
    """Where the crawl keeps what passes its memory (the requests that wait, the fingerprints of
    those it has seen): the working folder, or the system's temporary folder when the working
    folder cannot take it."""
    try:
        folder = os.getcwd()
        if os.access(folder, os.W_OK | os.X_OK):
            return folder
    except OSError:
        pass
    return tempfile.gettempdir()


# Most failed requests a crawl keeps in `Crawler.failures` (each is logged all the same).
MAX_FAILURES_KEPT = 10_000
# The memory of the requests a crawl holds at once (queued, waiting for robots.txt or
# downloading), and of the responses whose page handlers' outputs wait to be drawn. The outputs
# are drawn as room frees among the requests; while those that wait hold more than
# MAX_WAITING_OUTPUT_BYTES, no download starts, and the oldest output is drawn all the same: the
# requests it gives past MAX_HELD_REQUEST_BYTES wait on disk (setting SCHEDULER_DISK_MAXSIZE), and
# come back in the order the scheduler would have given them.
MAX_HELD_REQUEST_BYTES = 64 * 1024 * 1024
MAX_WAITING_OUTPUT_BYTES = 64 * 1024 * 1024
# What a request held costs beside its URL and body (each held twice: here and in the engine).
_REQUEST_WEIGHT = 1024
_OUTPUT_WEIGHT = 4096  # the least an output counts for, whatever its response holds
# The close reason of a crawl that left requests out past its disk queue's budget.
DISK_QUEUE_FULL = "disk_queue_full"
# A record of the disk queue: a pickled (request, depth), or the number of one kept in memory
# because it cannot be pickled (a lambda callback, an open page in its meta).
_PICKLED, _KEPT = b"p", b"k"


class _RequestRecords:
    """Requests as records of the disk queue and back. The spider stands in a record as a
    reference, so callbacks and errbacks that are its methods come back bound to it; a request
    that cannot be pickled stays in memory and its record only names it."""

    def __init__(self, spider):
        self.spider = spider
        self.buffer = io.BytesIO()
        outer = self

        class _Pickler(pickle.Pickler):
            def persistent_id(self, obj):
                return "spider" if obj is outer.spider else None

        class _Unpickler(pickle.Unpickler):
            def persistent_load(self, pid):
                if pid != "spider":
                    raise pickle.UnpicklingError(f"unknown reference in a queued request: {pid!r}")
                return outer.spider

        self.pickler = _Pickler(self.buffer, protocol=pickle.HIGHEST_PROTOCOL)
        self.unpickler_class = _Unpickler
        self.kept = {}
        self.next_kept = 0
        self.warned = False

    def dump(self, request, depth):
        self.buffer.seek(0)
        self.buffer.truncate()
        self.pickler.clear_memo()
        try:
            self.pickler.dump((request, depth))
            return _PICKLED + self.buffer.getvalue()
        except Exception as exc:
            if not self.warned:
                self.warned = True
                logger.warning("Requests that cannot be written to disk (%s: %s) wait in memory", type(exc).__name__,
                               exc)
            self.next_kept += 1
            self.kept[self.next_kept] = (request, depth)
            return _KEPT + str(self.next_kept).encode()

    def load(self, record):
        if record[:1] == _KEPT:
            return self.kept.pop(int(record[1:]))
        return self.unpickler_class(io.BytesIO(memoryview(record)[1:])).load()

    def forget(self, record):
        if record[:1] == _KEPT:
            self.kept.pop(int(record[1:]), None)


def note_failure(spider, url, cause):
    """Adds (url, cause) to the failures of the crawl that runs `spider` (nothing when none does),
    with the URL's user information (a password, a token) replaced by "***" as the log shows it,
    in the cause as well."""
    crawler = getattr(spider, "crawler", None)
    failures = getattr(crawler, "failures", None)
    if failures is not None and len(failures) < MAX_FAILURES_KEPT:
        shown = _native.redact_url(url)
        cause = str(cause)
        if shown != url:
            start = url.index("//") + 2  # redact_url keeps what precedes and follows the user information
            user_info = url[start:len(url) - (len(shown) - start - 3)]
            cause = cause.replace(url, shown).replace(user_info, "***")
        failures.append((shown, cause))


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
        self.tasks = set()
        self.pages = 0
        self.items = 0
        self.close_reason = None
        # Requests past the memory hold wait on disk; once any wait there, every new one goes
        # behind them, and they come back as the engine's queue runs low.
        self.disk = None
        self.records = _RequestRecords(self.spider)
        self.disk_budget = max(0, self.settings.getint("SCHEDULER_DISK_MAXSIZE"))
        self.spilled = 0
        self.refused = 0  # requests not taken once the disk queue passed its budget
        self.refill_below = 2 * max(1, self.settings.getint("CONCURRENT_REQUESTS"))

    # --- scheduling ---

    def schedule(self, request, depth):
        if self.refused or self.held_bytes >= MAX_HELD_REQUEST_BYTES or self.waiting_on_disk():
            self.spill(request, depth)
        else:
            self.submit(request, depth)

    def submit(self, request, depth, prefiltered=False):
        request.meta["depth"] = depth
        rid = self.next_id
        self.next_id += 1
        scheme = request.url.split(":", 1)[0].lower()
        handler = self.handlers.get(scheme)
        external = handler is not None and handler.handles(request)
        meta = request._meta or {}
        try:
            cookies = request_cookies(request.cookies)
            admission = self.engine.submit(
                rid, request.url, request.method, request.body, request.headers.to_pairs(), request.dont_filter,
                request.priority, depth, external, bool(meta.get("dont_redirect")), bool(meta.get("dont_retry")),
                bool(meta.get("dont_obey_robotstxt")), cookies, prefiltered)
        except (TypeError, ValueError) as exc:  # cookies that cannot be sent, say
            self.fail(request, exc)
            return
        if admission == _Admission.QUEUED:
            weight = _REQUEST_WEIGHT + 2 * (len(request.url) + len(request.body))
            self.requests[rid] = (request, handler if external else None, weight)
            self.held_bytes += weight
            return
        if admission == _Admission.REFUSED:
            self.refuse_scheme(request)

    def refuse_scheme(self, request):
        scheme = _native.urlsplit(request.url)
        message = (f"Unsupported URL scheme '{scheme[0] if scheme else ''}': only http and https URLs "
                   f"are fetched")
        self.fail(request, NotSupported(message))

    def spill(self, request, depth):
        """Puts the request on the disk queue once it has passed the filters it would meet in the
        engine now (the duplicate filter among them), so that what waits there is what the
        engine would have queued; once the queue has passed its budget, refuses it instead."""
        # Once the crawl refuses new requests, their fingerprints are no longer kept: a refused
        # request would not be crawled anyway, and the filter's memory stops growing.
        admission = self.engine.filter(request.url, request.method, request.body, request.dont_filter, depth,
                                       not self.refused)
        if admission == _Admission.REFUSED:
            self.refuse_scheme(request)
            return
        if admission != _Admission.QUEUED:
            return
        if self.refused:
            self.refuse(request)
            return
        request.meta["depth"] = depth
        record = self.records.dump(request, depth)
        if self.disk is None:
            self.disk = self.open_disk_queue()
        if not self.disk.push(request.priority, record):
            self.records.forget(record)
            self.refuse(request)
            return
        self.spilled += 1

    def open_disk_queue(self):
        return _native.DiskQueue(_work_folder(), self.disk_budget)

    def waiting_on_disk(self):
        return self.disk is not None and len(self.disk) > 0

    def refill(self):
        """Requests from the disk queue into the engine while its queue runs low and the memory
        hold has room."""
        while self.engine.queued < self.refill_below and self.held_bytes < MAX_HELD_REQUEST_BYTES:
            record = self.disk.pop()
            if record is None:
                return
            request, depth = self.records.load(record)
            self.submit(request, depth, prefiltered=True)

    def refuse(self, request):
        """A request the crawl could not take: its disk queue holds its budget. Counted, noted
        among the failures and handed to its errback; the first is logged at error level, and the
        count when the crawl closes."""
        self.refused += 1
        message = (f"not crawled: the crawl's disk queue holds its budget of {self.disk_budget} bytes "
                   f"(setting SCHEDULER_DISK_MAXSIZE)")
        if self.refused == 1:
            logger.error("The requests waiting on disk hold %d bytes, the budget of the crawl's disk queue "
                         "(setting SCHEDULER_DISK_MAXSIZE): the crawl takes no new request and ends once it has "
                         "done those it holds", self.disk_budget)
        note_failure(self.spider, request.url, message)
        self.fail(request, IgnoreRequest(message), logged=False)

    def handle_output(self, item, response):
        if isinstance(item, Request):
            depth = 0
            if response is not None and response.request is not None:
                depth = response.meta.get("depth", 0) + 1
            self.schedule(item, depth)
        elif item is None:
            return
        else:
            self.items += 1
            logger.debug("Scraped from %s", response)

    def process_result(self, result, response, request):
        if result is None:
            return
        if inspect.isasyncgen(result):
            self.start_task(self.drain_async(result, response, request))
        elif inspect.isawaitable(result):
            self.start_task(self.await_result(result, response, request))
        elif isinstance(result, (Request, dict)) or not hasattr(result, "__iter__"):
            self.handle_output(result, response)
        else:
            body = getattr(response, "body", None)
            weight = max(_OUTPUT_WEIGHT, len(body) if isinstance(body, bytes) else 0)
            self.outputs.append((iter(result), response, request, weight))
            self.output_bytes += weight

    def release(self, rid):
        """The entry of a request the crawl no longer holds (None when it held none of that id)."""
        entry = self.requests.pop(rid, None)
        if entry is not None:
            self.held_bytes -= entry[2]
        return entry

    def outputs_wait(self):
        """The outputs wait for room among the requests held (while they hold little)."""
        return self.held_bytes >= MAX_HELD_REQUEST_BYTES and self.output_bytes <= MAX_WAITING_OUTPUT_BYTES

    def pop_output(self):
        self.output_bytes -= self.outputs.pop(0)[3]

    def start_task(self, coro):
        task = asyncio.ensure_future(coro)
        self.tasks.add(task)
        task.add_done_callback(self.tasks.discard)

    async def drain_async(self, agen, response, request):
        try:
            async for item in agen:
                self.handle_output(item, response)
        except CloseSpider as e:
            self.close_reason = e.reason
        except Exception:
            self.spider_error(request, response)

    async def await_result(self, awaitable, response, request):
        try:
            result = await awaitable
        except CloseSpider as e:
            self.close_reason = e.reason
            return
        except Exception:
            self.spider_error(request, response)
            return
        self.process_result(result, response, request)

    def spider_error(self, request, response):
        referer = request.headers.get("Referer") if request is not None else None
        logger.error("Spider error processing %s (referer: %s)", request,
                     referer.decode("latin-1") if referer else None, exc_info=True)

    # --- events ---

    def call(self, func, response, request, *args, **kwargs):
        try:
            result = func(*args, **kwargs)
        except CloseSpider as e:
            self.close_reason = e.reason
            return
        except Exception:
            self.spider_error(request, response)
            return
        self.process_result(result, response, request)

    def fail(self, request, exc, logged=None):
        """A request that failed: logged at error level with its cause (unless dropped on purpose,
        or `logged` says otherwise), noted among the crawl's failures, handed to its errback."""
        failure = Failure(exc, request)
        if logged is None:
            logged = not isinstance(exc, IgnoreRequest)
        if logged:
            logger.error("Error downloading %s: %s", request, exc)
            note_failure(self.spider, request.url, exc)
        if request.errback is not None:
            self.call(request.errback, None, request, failure)

    def deliver(self, request, response):
        self.pages += 1
        referer = request.headers.get("Referer")
        logger.debug("Crawled (%d) %s (referer: %s)", response.status, request,
                     referer.decode("latin-1") if referer else None)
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
        kind, rid, url, status, headers, body, error_kind, message, latency = event
        entry = self.release(rid) if kind != _EventKind.DISPATCH else self.requests.get(rid)
        if entry is None:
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
            logger.debug("Download of %s failed: %s", request, exc)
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
                if self.waiting_on_disk():
                    self.refill()
                # Start requests are drawn as the scheduler runs low.
                while start is not None and self.engine.queued < 2 * concurrency and not self.waiting_on_disk():
                    try:
                        request = next(start)
                    except StopIteration:
                        start = None
                        break
                    except Exception:
                        logger.error("Error while obtaining start requests", exc_info=True)
                        start = None
                        break
                    self.schedule(request, 0) if isinstance(request, Request) else self.handle_output(request, None)
                # Generators of page handlers, a bounded number of items per turn, drawn while the
                # crawl has room for their requests (or too many of them wait).
                budget = 2000
                while self.outputs and budget > 0 and not self.outputs_wait():
                    it, response, request, _ = self.outputs[0]
                    try:
                        item = next(it)
                    except StopIteration:
                        self.pop_output()
                        continue
                    except CloseSpider as e:
                        self.pop_output()
                        self.close_reason = e.reason
                        break
                    except Exception:
                        self.pop_output()
                        self.spider_error(request, response)
                        continue
                    budget -= 1
                    self.handle_output(item, response)
                drawing = bool(self.outputs) and not self.outputs_wait()
                self.engine.held = self.output_bytes > MAX_WAITING_OUTPUT_BYTES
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
                if (start is None and not self.outputs and not self.tasks and self.engine.idle()
                        and not self.waiting_on_disk()):
                    self.close_reason = DISK_QUEUE_FULL if self.refused else "finished"
                    break
        finally:
            reason = self.close_reason or "shutdown"
            if self.refused:
                logger.error("%d requests were not crawled: the crawl's disk queue held its budget of %d bytes "
                             "(setting SCHEDULER_DISK_MAXSIZE)", self.refused, self.disk_budget)
            logger.info("Closing spider (%s)", reason)
            self.engine.close()
            if self.disk is not None:
                self.disk.close()
                self.disk = None
            self.records.kept.clear()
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
            self.crawler.stats = dict(self.engine.stats(), item_scraped_count=self.items,
                                      response_received_count=self.pages, finish_reason=reason)
            self.crawler.stats["scheduler/enqueued/disk"] = self.spilled
            self.crawler.stats["scheduler/refused/disk"] = self.refused
            self.crawler.close_reason = reason
            closed = getattr(spider, "closed", None)
            if callable(closed):
                closed(reason)
            logger.info("Spider closed (%s)", reason)
