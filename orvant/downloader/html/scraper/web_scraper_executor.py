"""Runs one crawl of one spider class in a child process and hands back what the spider reported:
a list of (URL, content) pairs, or the error that stopped the crawl.

The child is a fork of the calling interpreter, so spider subclasses and callbacks defined by the
caller run in it unchanged. Its result comes back over a pipe as a stream of pickles, one per
pair, sent as the spider reports the pairs and unpickled by the caller as they arrive: the child
sends them in batches (a few hundred pairs, what a pipe holds or a fraction of a second, whichever
comes first, so one write and one wake-up of the caller serve many small pages while the child
holds no more than a batch), and the caller returns the pairs only once the crawl has ended well (an error that
stops the crawl is raised instead).
While the caller waits it also watches the child, so a child that ends without sending (killed by
a signal, `os._exit`, a system exit) makes the call raise at once; and the child ends when the
caller does (killed, crashed), instead of crawling on for no one."""

import io
import os
import pickle
import select
import sys
import threading
import time
from typing import Any

from orvant._core.downloader import html as _native
from orvant.downloader.html.exception import ZyteApiKeyNotProvidedException
from orvant.downloader.html.scraper.scraper import spiders as _spiders
from orvant.downloader.html.scraper.scraper.spiders import ScrapeSpider
from orvant.platform.crawl import CrawlerProcess, SitemapSpider, Spider
from orvant.platform.crawl.http import PageBody

_WATCH_SECONDS = 0.1
_READ_BUFFER = 1 << 16
# A batch of the result stream goes to the caller once it holds this many pairs or bytes, or once
# its first pair has waited about this long (a little more while no pair comes); the messages
# that end the stream go with the last batch. The bytes are what a pipe holds: a larger batch
# only makes the child hold pages longer (and costs it more, measured), a page that large is one
# write alone.
_BATCH_PAIRS = 256
_BATCH_BYTES = 1 << 16
_BATCH_SECONDS = 0.2
# Messages shorter than this are copied into the batch; longer ones (page bodies) are sent from
# their own buffers.
_COPY_BELOW = 1 << 12
_MAX_BUFFERS = 512  # per write, below the system's limit (1,024 on Linux)

# Messages of the result stream: (_PAIR, url, content, declared charset) per pair, then
# (_FAILED, url, cause) per failed request kept, then (_END, number of requests the crawl's disk
# queue refused); or (_ERROR, exception) when the
# crawl failed. A pair whose content is bytes goes as (_BODY, url, length, declared charset)
# followed by the body's bytes themselves, so that no pickle of the body is ever made beside it.
_PAIR, _END, _ERROR, _FAILED, _BODY = 0, 1, 2, 3, 4


def _plain(exc):
    """`exc`, or when it cannot be pickled a RuntimeError naming its type and message."""
    try:
        pickle.dumps(exc)
        return exc
    except Exception:
        return RuntimeError(f"{type(exc).__module__}.{type(exc).__qualname__}: {exc}")


def _dumps(message):
    try:
        return pickle.dumps(message, protocol=pickle.HIGHEST_PROTOCOL)
    except Exception:
        message = tuple(_plain(m) if isinstance(m, BaseException) else m for m in message)
        return pickle.dumps(message, protocol=pickle.HIGHEST_PROTOCOL)


class _ChildReader(io.RawIOBase):
    """The read end of the result pipe, as a file that watches the child while it waits: a child
    that ends before the stream is complete raises ChildProcessError."""

    def __init__(self, fd, pid):
        super().__init__()
        self._fd = fd
        self._pid = pid

    def readable(self):
        return True

    def readinto(self, buffer):
        view = memoryview(buffer).cast("B")
        if not view:
            return 0
        while True:
            ready, _, _ = select.select([self._fd], [], [], _WATCH_SECONDS)
            if ready:
                break
            done, status = os.waitpid(self._pid, os.WNOHANG)
            if done:
                # Whatever the child wrote before it ended is still readable.
                ready, _, _ = select.select([self._fd], [], [], 0)
                if not ready:
                    raise _ended_without_result(status)
                _remember_status(self._pid, status)
                break
        n = os.readv(self._fd, [view])
        if n == 0:
            raise _ended_without_result(_reap(self._pid))
        return n


class _ResultPipe:
    """Carries one crawl's result per call from the crawl child to the caller, beside a lifeline
    the other way: a pipe whose write end only the caller holds, so that the child reads end of
    input on it once the caller has gone. The child's messages wait in a batch that is written at
    once when it is full, before the message that ends the stream, and by a thread of the child
    when no later pair comes to find it old enough, so that a crawl that slows down still
    streams."""

    def __init__(self):
        self._read = self._write = None
        self._lifeline_read = self._lifeline_write = None
        self._reset_batch()

    def _reset_batch(self):
        self._batch = []  # buffers to write: bytearrays of copied messages, page bodies as they are
        self._batch_pairs = self._batch_bytes = 0
        self._batch_started = None  # when its first pair came
        self._lock = threading.Lock()  # the batch's, between the crawl and the thread that ages it
        self._ager = None
        self._broken = None  # why that thread's write of a batch failed

    def open(self):
        self._reset_batch()
        self._read, self._write = os.pipe()
        try:
            self._lifeline_read, self._lifeline_write = os.pipe()
        except BaseException:
            self.close()
            raise

    def child_side(self, parent):
        os.close(self._read)
        os.close(self._lifeline_write)
        self._read = self._lifeline_write = None
        _native.end_with_parent(parent, self._lifeline_read)

    def parent_side(self):
        os.close(self._write)
        os.close(self._lifeline_read)
        self._write = self._lifeline_read = None

    def close(self):
        for fd in (self._read, self._write, self._lifeline_read, self._lifeline_write):
            if fd is not None:
                os.close(fd)
        self._read = self._write = None
        self._lifeline_read = self._lifeline_write = None

    def put(self, obj, charsets=None, failures=(), refused=0):
        """Sends `obj`, the item list (with the declared charsets by position, the failed requests
        and the number of requests the crawl's disk queue refused) or an exception, after the
        pairs that wait in the batch."""
        if isinstance(obj, BaseException):
            message = _dumps((_ERROR, obj))
            with self._lock:
                self._add(message)
                self._flush()
            return
        charsets = charsets or ()
        for position, (url, item) in enumerate(obj):
            self.put_pair(url, item, charsets[position] if position < len(charsets) else None)
            obj[position] = None  # in the batch or sent: the list need not hold the body
        self.end(failures, refused)

    def put_pair(self, url, item, charset):
        """Adds a pair to the batch, and writes the batch when it is full or its first pair has
        waited long enough."""
        if isinstance(item, bytes):
            # the body's own buffer, of whatever subclass of bytes it is: the caller reads
            # plain bytes, and no copy is made here
            messages = (_dumps((_BODY, url, len(item), charset)), item)
        else:
            messages = (_dumps((_PAIR, url, item, charset)),)
        with self._lock:
            if self._broken is not None:
                raise self._broken
            for message in messages:
                self._add(message)
            self._batch_pairs += 1
            now = time.monotonic()
            if self._batch_started is None:
                self._batch_started = now
            if (self._batch_pairs >= _BATCH_PAIRS or self._batch_bytes >= _BATCH_BYTES
                    or now - self._batch_started >= _BATCH_SECONDS):
                self._flush()
            elif self._ager is None:
                self._ager = threading.Thread(target=self._age, name="crawl result batches", daemon=True)
                self._ager.start()

    def end(self, failures=(), refused=0):
        """The failed requests, then the end of a result whose pairs were sent or wait in the
        batch, with the number of requests the disk queue refused."""
        with self._lock:
            for url, cause in failures:
                self._add(_dumps((_FAILED, url, cause)))
                if self._batch_bytes >= _BATCH_BYTES:
                    self._flush()
            self._add(_dumps((_END, refused)))
            self._flush()

    def _age(self):
        """Writes the batch once its first pair has waited long enough, for as long as the crawl
        runs (the thread ends with the child)."""
        while True:
            with self._lock:
                started = self._batch_started
                if started is not None and time.monotonic() - started >= _BATCH_SECONDS:
                    try:
                        self._flush()
                    except Exception as e:  # the next pair reports it
                        self._broken = e
                        return
                    started = None
            wait = _BATCH_SECONDS if started is None else started + _BATCH_SECONDS - time.monotonic()
            time.sleep(max(wait, _BATCH_SECONDS / 20))

    def _add(self, data):
        if len(data) < _COPY_BELOW:
            if not self._batch or type(self._batch[-1]) is not bytearray:
                self._batch.append(bytearray())
            self._batch[-1] += data
        else:
            self._batch.append(data)
        self._batch_bytes += len(data)

    def _flush(self):
        """Writes the batch, a few writes of many buffers each; the caller holds the lock."""
        views = [memoryview(b) for b in self._batch]
        self._batch = []
        self._batch_pairs = self._batch_bytes = 0
        self._batch_started = None
        first = 0
        while first < len(views):
            written = os.writev(self._write, views[first:first + _MAX_BUFFERS])
            while first < len(views) and written >= len(views[first]):
                written -= len(views[first])
                first += 1
            if written:
                views[first] = views[first][written:]

    def get(self, pid):
        """The child's item list, the declared charsets (a list beside it), the failed requests
        and the number of requests the disk queue refused, or its exception, two Nones and 0. Raises ChildProcessError when the child ends
        without sending all of it."""
        reader = io.BufferedReader(_ChildReader(self._read, pid), _READ_BUFFER)
        items, charsets, failures = [], [], []
        while True:
            message = pickle.load(reader)
            if message[0] == _BODY:
                body = reader.read(message[2])
                if len(body) != message[2]:
                    raise _ended_without_result(_reap(pid))
                items.append((message[1], body))
                charsets.append(message[3])
            elif message[0] == _PAIR:
                items.append((message[1], message[2]))
                charsets.append(message[3])
            elif message[0] == _FAILED:
                failures.append((message[1], message[2]))
            elif message[0] == _END:
                return items, charsets, failures, message[1]
            else:
                return message[1], None, None, 0


_reaped = {}


def _remember_status(pid, status):
    _reaped[pid] = status


def _reap(pid):
    if pid in _reaped:
        return _reaped.pop(pid)
    try:
        return os.waitpid(pid, 0)[1]
    except ChildProcessError:
        return None


def _ended_without_result(status):
    if status is None:
        how = "it could not be waited for"
    elif os.WIFSIGNALED(status):
        how = f"killed by signal {os.WTERMSIG(status)}"
    else:
        how = f"exit code {os.waitstatus_to_exitcode(status)}"
    return ChildProcessError(f"The crawl process ended without sending its result ({how})")


class WebScraperExecutor:
    """Runs one crawl of `spider_type` (default `ScrapeSpider`) over `urls` per call of
    `get_url_content_pairs`, with the keyword options as the spider's arguments."""

    URL_INDEX = 0
    HMLT_ = 1

    # The connectivity probe made before every crawl: any answer from this address passes. The
    # crawl setting CONNECTIVITY_PROBE_URL (in the "custom_settings" option) names another address
    # (an intranet host), or with an empty value makes no probe at all.
    PROBE_URL = "https://www.google.com"
    PROBE_SETTING = "CONNECTIVITY_PROBE_URL"
    PROBE_TIMEOUT = 5

    def __init__(self, urls: list[str] | str, **kwargs: Any):
        self.results = _ResultPipe()
        self.items = []
        # Beside the pairs the last call returned, one entry per pair at the same position: the
        # character set that page's response declared, None where it declared none (and for a
        # marker or an exception). In the crawl child, `_charsets` grows beside `items` likewise.
        self.charsets = []
        self._charsets = []
        self._streaming = False  # in the crawl child: each pair goes to the caller as it comes
        self._unsent = None  # why a pair could not be sent
        # (URL, cause) of each request of the last call's crawl that failed (as many as the crawl
        # keeps), and the number of its requests that its disk queue refused (all of them).
        self.download_failures = []
        self.refused_requests = 0
        self.kwargs = kwargs
        self.spider = kwargs["spider_type"] if "spider_type" in kwargs else ScrapeSpider
        if isinstance(urls, str):
            urls = [urls]
        if issubclass(self.spider, SitemapSpider):
            self.kwargs["sitemap_urls"] = urls
        else:
            self.kwargs["start_urls"] = urls

    def _probe_url(self):
        """The address the connectivity probe asks: the crawl setting when the options give one."""
        settings = self.kwargs.get("custom_settings")
        if isinstance(settings, dict) and self.PROBE_SETTING in settings:
            url = settings[self.PROBE_SETTING]
            return "" if url is None else str(url)
        return self.PROBE_URL

    def __is_connected_to_internet(self) -> bool:
        url = self._probe_url()
        if not url:
            return True
        try:
            _native.probe(url, self.PROBE_TIMEOUT)
        except ConnectionError:
            return False
        return True

    def get_url_content_pairs(self) -> list[tuple[str, bytes | Exception]]:
        """Runs the crawl in a child process and returns the pairs that the spider reported with
        non-empty content, in the order reported; afterwards `charsets[i]` is the character set
        that the response of pair i declared (None when none). Raises the error that stopped the
        crawl, and ConnectionError when the probe address does not answer."""
        zyte = getattr(_spiders, "ZyteScrapeSpider", None)
        if zyte is not None and self.spider == zyte and self.kwargs.get("zyte_api_key") is None:
            raise ZyteApiKeyNotProvidedException()
        if not self.__is_connected_to_internet():
            raise ConnectionError(f"No internet connection: the probe request to {self._probe_url()} got no answer "
                                  f"(the crawl setting {self.PROBE_SETTING} names another address, or none)")
        self.items = []
        self._charsets = []
        self.charsets = []
        self.download_failures = []
        self.refused_requests = 0
        self.kwargs["callback"] = self._crawler_results
        result, charsets, failures, refused = self._run_child()
        if isinstance(result, Exception):
            raise result
        self.charsets = charsets
        self.download_failures = failures
        self.refused_requests = refused
        return result

    def _run_child(self):
        for stream in (sys.stdout, sys.stderr):
            try:
                stream.flush()
            except Exception:
                pass
        self.results.open()
        parent = os.getpid()
        try:
            pid = os.fork()
        except BaseException:
            self.results.close()
            raise
        if pid == 0:
            code = 1
            try:
                self.results.child_side(parent)
                self._streaming = True
                self._create_crawl_process(self.spider, self.kwargs)
                code = 0
            except BaseException:
                pass
            finally:
                for stream in (sys.stdout, sys.stderr):
                    try:
                        stream.flush()
                    except Exception:
                        pass
                os._exit(code)
        try:
            self.results.parent_side()
            result = self.results.get(pid)
            _reap(pid)
            return result
        except BaseException:
            # An interrupt of the wait, or a child that died: make sure it is gone.
            try:
                os.kill(pid, 9)
            except OSError:
                pass
            _reap(pid)
            raise
        finally:
            self.results.close()

    def _crawler_results(self, url: str, item: Any) -> None:
        # A page body handed over by the crawl carries its response's declared charset.
        if item:
            # The body object itself is kept (no copy); the caller receives plain bytes.
            charset = item.charset if isinstance(item, PageBody) else None
            if self._streaming:
                if self._unsent is None:
                    try:
                        self.results.put_pair(url, item, charset)
                    except Exception as e:  # content that cannot be sent: the crawl's result is this error
                        self._unsent = e
                return
            self.items.append((url, item))
            self._charsets.append(charset)

    def _create_crawl_process(self, spider: type[Spider], kwargs: dict) -> None:
        try:
            process = CrawlerProcess()
            crawler = process.crawl(spider, **kwargs)
            process.start(stop_after_crawl=True)
        except Exception as e:
            self.results.put(e)
            return
        if self._unsent is not None:
            self.results.put(self._unsent)
            return
        try:
            self.results.put(self.items, self._charsets, getattr(crawler, "failures", ()),
                             crawler.stats.get("scheduler/refused/disk", 0))
        except Exception as e:  # content that cannot be sent; the pairs before it are dropped
            self.results.put(e)
