"""Runs one crawl of one spider class in a child process and hands back what the spider reported:
a list of (URL, content) pairs, or the error that stopped the crawl.

The child is a fork of the calling interpreter, so spider subclasses and callbacks defined by the
caller run in it unchanged. Its result comes back as one pickled object over a pipe; while the
caller waits it also watches the child, so a child that ends without sending (killed by a signal,
`os._exit`, a system exit) makes the call raise at once."""

import os
import pickle
import select
import struct
import sys
from typing import Any

from orvant._core.downloader import html as _native
from orvant.downloader.html.exception import ZyteApiKeyNotProvidedException
from orvant.downloader.html.scraper.scraper import spiders as _spiders
from orvant.downloader.html.scraper.scraper.spiders import ScrapeSpider
from orvant.platform.crawl import CrawlerProcess, SitemapSpider, Spider

_HEADER = struct.Struct("<Q")
_WATCH_SECONDS = 0.1


def _transferable(obj):
    """`obj` made picklable: an exception that cannot be pickled becomes a RuntimeError naming
    its type and message."""
    def plain(exc):
        try:
            pickle.dumps(exc)
            return exc
        except Exception:
            return RuntimeError(f"{type(exc).__module__}.{type(exc).__qualname__}: {exc}")

    if isinstance(obj, BaseException):
        return plain(obj)
    return [(url, plain(item) if isinstance(item, BaseException) else item) for url, item in obj]


class _ResultPipe:
    """Carries one object per crawl from the crawl child to the caller."""

    def __init__(self):
        self._read = self._write = None

    def open(self):
        self._read, self._write = os.pipe()

    def child_side(self):
        os.close(self._read)
        self._read = None

    def parent_side(self):
        os.close(self._write)
        self._write = None

    def close(self):
        for fd in (self._read, self._write):
            if fd is not None:
                os.close(fd)
        self._read = self._write = None

    def put(self, obj):
        try:
            data = pickle.dumps(obj, protocol=pickle.HIGHEST_PROTOCOL)
        except Exception:
            data = pickle.dumps(_transferable(obj), protocol=pickle.HIGHEST_PROTOCOL)
        view = memoryview(_HEADER.pack(len(data)) + data) if len(data) < (1 << 16) else None
        if view is None:
            self._write_all(memoryview(_HEADER.pack(len(data))))
            view = memoryview(data)
        self._write_all(view)

    def _write_all(self, view):
        while view:
            view = view[os.write(self._write, view):]

    def get(self, pid):
        """The child's object. Raises ChildProcessError when the child ends without sending it."""
        header = bytearray(_HEADER.size)
        self._read_into(memoryview(header), pid)
        (size,) = _HEADER.unpack(header)
        data = bytearray(size)
        self._read_into(memoryview(data), pid)
        return pickle.loads(data)

    def _read_into(self, view, pid):
        while view:
            ready, _, _ = select.select([self._read], [], [], _WATCH_SECONDS)
            if not ready:
                done, status = os.waitpid(pid, os.WNOHANG)
                if done:
                    # Whatever the child wrote before it ended is still readable.
                    ready, _, _ = select.select([self._read], [], [], 0)
                    if not ready:
                        raise _ended_without_result(status)
                    _remember_status(pid, status)
                else:
                    continue
            n = os.readv(self._read, [view])
            if n == 0:
                raise _ended_without_result(_reap(pid))
            view = view[n:]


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

    # The connectivity probe made before every crawl: any answer from this address passes.
    PROBE_URL = "https://www.google.com"
    PROBE_TIMEOUT = 5

    def __init__(self, urls: list[str] | str, **kwargs: Any):
        self.results = _ResultPipe()
        self.items = []
        self.kwargs = kwargs
        self.spider = kwargs["spider_type"] if "spider_type" in kwargs else ScrapeSpider
        if isinstance(urls, str):
            urls = [urls]
        if issubclass(self.spider, SitemapSpider):
            self.kwargs["sitemap_urls"] = urls
        else:
            self.kwargs["start_urls"] = urls

    def __is_connected_to_internet(self) -> bool:
        try:
            _native.probe(self.PROBE_URL, self.PROBE_TIMEOUT)
        except ConnectionError:
            return False
        return True

    def get_url_content_pairs(self) -> list[tuple[str, bytes | Exception]]:
        """Runs the crawl in a child process and returns the pairs that the spider reported with
        non-empty content, in the order reported. Raises the error that stopped the crawl, and
        ConnectionError when the probe address does not answer."""
        zyte = getattr(_spiders, "ZyteScrapeSpider", None)
        if zyte is not None and self.spider == zyte and self.kwargs.get("zyte_api_key") is None:
            raise ZyteApiKeyNotProvidedException()
        if not self.__is_connected_to_internet():
            raise ConnectionError(f"No internet connection: the probe request to {self.PROBE_URL} got no answer")
        self.items = []
        self.kwargs["callback"] = self._crawler_results
        result = self._run_child()
        if isinstance(result, Exception):
            raise result
        return result

    def _run_child(self):
        for stream in (sys.stdout, sys.stderr):
            try:
                stream.flush()
            except Exception:
                pass
        self.results.open()
        try:
            pid = os.fork()
        except BaseException:
            self.results.close()
            raise
        if pid == 0:
            code = 1
            try:
                self.results.child_side()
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
        if item:
            self.items.append((url, item))

    def _create_crawl_process(self, spider: type[Spider], kwargs: dict) -> None:
        try:
            process = CrawlerProcess()
            process.crawl(spider, **kwargs)
            process.start(stop_after_crawl=True)
            self.results.put(self.items)
        except Exception as e:
            self.results.put(e)
