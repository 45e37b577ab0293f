"""Spider base classes: `Spider`, the link-following `CrawlSpider` with its `Rule`s, and the
`SitemapSpider` that walks robots.txt files, sitemap indexes and urlsets."""

import copy
import logging
import re

from orvant._core.platform import crawl as _native
from orvant.platform.crawl.crawler import note_failure
from orvant.platform.crawl.http import HtmlResponse, Request, XmlResponse
from orvant.platform.crawl.link import LinkExtractor
from orvant.platform.crawl.sitemap import (
    SITEMAP_MAX_SIZE,
    DecompressionMaxSizeExceeded,
    Sitemap,
    gunzip,
    gzip_magic_number,
    iterloc,
    sitemap_urls_from_robots,
    warn_left_out,
)

logger = logging.getLogger(__name__)


class Spider:
    """Base of every spider. Keyword arguments become attributes; `start_requests` fetches
    `start_urls` and hands each response to `parse`."""

    name = None
    custom_settings = None

    def __init__(self, name=None, **kwargs):
        if name is not None:
            self.name = name
        elif not getattr(self, "name", None):
            raise ValueError(f"{type(self).__name__} must have a name")
        self.__dict__.update(kwargs)
        if not hasattr(self, "start_urls"):
            self.start_urls = []

    @property
    def logger(self):
        return logging.LoggerAdapter(logging.getLogger(self.name), {"spider": self})

    def log(self, message, level=logging.DEBUG, **kw):
        self.logger.log(level, message, **kw)

    @classmethod
    def from_crawler(cls, crawler, *args, **kwargs):
        spider = cls(*args, **kwargs)
        spider._set_crawler(crawler)
        return spider

    def _set_crawler(self, crawler):
        self.crawler = crawler
        self.settings = crawler.settings

    @classmethod
    def update_settings(cls, settings):
        settings.setdict(cls.custom_settings or {}, priority="spider")

    def start_requests(self):
        for url in self.start_urls:
            yield Request(url, dont_filter=True)

    def _parse(self, response, **kwargs):
        return self.parse(response, **kwargs)

    def parse(self, response, **kwargs):
        raise NotImplementedError(f"{type(self).__name__}.parse callback is not defined")

    @classmethod
    def handles_request(cls, request):
        return False

    def __repr__(self):
        return f"<{type(self).__name__} {self.name!r} at 0x{id(self):0x}>"

    __str__ = __repr__


def _identity(x):
    return x


def _identity_request(request, response):
    return request


def _get_method(method, spider):
    if callable(method):
        return method
    if isinstance(method, str):
        return getattr(spider, method, None)
    return None


_default_link_extractor = LinkExtractor()


class Rule:
    """How a `CrawlSpider` treats the links that `link_extractor` finds: `callback` (a spider
    method or its name) handles their responses, `follow` applies the rules again to those
    responses, `process_links`/`process_request` may change the links and requests."""

    def __init__(self, link_extractor=None, callback=None, cb_kwargs=None, follow=None, process_links=None,
                 process_request=None, errback=None):
        self.link_extractor = link_extractor or _default_link_extractor
        self.callback = callback
        self.errback = errback
        self.cb_kwargs = cb_kwargs or {}
        self.process_links = process_links or _identity
        self.process_request = process_request or _identity_request
        self.follow = follow if follow is not None else not callback

    def _compile(self, spider):
        self.callback = _get_method(self.callback, spider)
        self.errback = _get_method(self.errback, spider)
        self.process_links = _get_method(self.process_links, spider)
        self.process_request = _get_method(self.process_request, spider)


class CrawlSpider(Spider):
    """Applies its `rules` to the start pages and, where a rule says follow, to the pages its
    rules reach."""

    rules = ()

    def __init__(self, *a, **kw):
        super().__init__(*a, **kw)
        self._compile_rules()

    def _parse(self, response, **kwargs):
        return self._parse_response(response, callback=self.parse_start_url, cb_kwargs=kwargs, follow=True)

    def parse_start_url(self, response, **kwargs):
        return []

    def process_results(self, response, results):
        return results

    def _build_request(self, rule_index, link):
        return Request(url=link.url, callback=self._callback, errback=self._errback,
                       meta=dict(rule=rule_index, link_text=link.text))

    def _requests_to_follow(self, response):
        if not isinstance(response, HtmlResponse):
            return
        seen = set()
        for rule_index, rule in enumerate(self._rules):
            links = [lnk for lnk in rule.link_extractor.extract_links(response) if lnk not in seen]
            for link in rule.process_links(links):
                seen.add(link)
                yield rule.process_request(self._build_request(rule_index, link), response)

    def _callback(self, response, **cb_kwargs):
        rule = self._rules[response.meta["rule"]]
        return self._parse_response(response, rule.callback, {**rule.cb_kwargs, **cb_kwargs}, rule.follow)

    def _errback(self, failure):
        rule = self._rules[failure.request.meta["rule"]]
        return self._handle_failure(failure, rule.errback)

    async def _parse_response(self, response, callback, cb_kwargs, follow=True):
        if callback:
            cb_res = callback(response, **cb_kwargs) or ()
            if hasattr(cb_res, "__aiter__"):
                cb_res = [x async for x in cb_res]
            elif hasattr(cb_res, "__await__"):
                cb_res = await cb_res
            cb_res = self.process_results(response, cb_res)
            for box in _boxed(_iterate(cb_res)):
                yield box.pop()
        if follow and self._follow_links:
            for box in _boxed(self._requests_to_follow(response)):
                yield box.pop()

    def _handle_failure(self, failure, errback):
        if errback:
            results = errback(failure) or ()
            yield from _iterate(results)

    def _compile_rules(self):
        self._rules = []
        for rule in self.rules:
            self._rules.append(copy.copy(rule))
            self._rules[-1]._compile(self)

    @classmethod
    def from_crawler(cls, crawler, *args, **kwargs):
        spider = super().from_crawler(crawler, *args, **kwargs)
        spider._follow_links = crawler.settings.getbool("CRAWLSPIDER_FOLLOW_LINKS", True)
        return spider

    _follow_links = True


def _boxed(items):
    """Each of `items` in a list of its own, which the caller empties as it hands the item on: no
    frame here holds a request once the crawl has it, so that the crawl can tell whether anything
    else does."""
    items = iter(items)
    while True:
        try:
            box = [next(items)]
        except StopIteration:
            return
        yield box


def _iterate(result):
    if result is None:
        return ()
    if isinstance(result, (Request, dict)) or not hasattr(result, "__iter__"):
        return (result,)
    return result


def _regex(x):
    if isinstance(x, str):
        return re.compile(x)
    return x


class SitemapSpider(Spider):
    """Starts from `sitemap_urls` (sitemaps or robots.txt files), follows the sitemaps of indexes
    that match `sitemap_follow`, and requests each urlset location with the callback of the first
    of `sitemap_rules` whose pattern it matches."""

    sitemap_urls = ()
    sitemap_rules = [("", "parse")]
    sitemap_follow = [""]
    sitemap_alternate_links = False
    _max_size = SITEMAP_MAX_SIZE

    @classmethod
    def from_crawler(cls, crawler, *args, **kwargs):
        spider = super().from_crawler(crawler, *args, **kwargs)
        maxsize = getattr(spider, "download_maxsize", spider.settings.getint("DOWNLOAD_MAXSIZE"))
        spider._max_size = min(maxsize, SITEMAP_MAX_SIZE) if maxsize else SITEMAP_MAX_SIZE
        return spider

    def __init__(self, *a, **kw):
        super().__init__(*a, **kw)
        self._cbs = []
        for r, c in self.sitemap_rules:
            if isinstance(c, str):
                c = getattr(self, c)
            self._cbs.append((_regex(r), c))
        self._follow = [_regex(x) for x in self.sitemap_follow]

    def start_requests(self):
        for url in self.sitemap_urls:
            yield Request(url, self._parse_sitemap)

    def sitemap_filter(self, entries):
        yield from entries

    def _parse_sitemap(self, response):
        if response.url.endswith("/robots.txt"):
            for url in sitemap_urls_from_robots(response.text, base_url=response.url):
                yield Request(url, callback=self._parse_sitemap)
        else:
            body = self._get_sitemap_body(response)
            if body is None:
                logger.warning("Ignoring invalid sitemap: %(response)s", {"response": response},
                               extra={"spider": self})
                note_failure(self, response.url, "not a valid sitemap")
                return
            s = Sitemap(body)
            it = self.sitemap_filter(s)
            if s.type == "sitemapindex":
                for loc in iterloc(it, self.sitemap_alternate_links):
                    if any(x.search(loc) for x in self._follow):
                        yield Request(loc, callback=self._parse_sitemap)
            elif s.type == "urlset":
                for loc in iterloc(it, self.sitemap_alternate_links):
                    for r, c in self._cbs:
                        if r.search(loc):
                            yield Request(loc, callback=c)
                            break
            warn_left_out(s, response.url, self)

    def _get_sitemap_body(self, response):
        """The sitemap's bytes, decompressed when gzipped, or None when the response holds no
        sitemap (or its decompressed size passes the cap)."""
        if isinstance(response, XmlResponse):
            return response.body
        if gzip_magic_number(response):
            max_size = response.meta.get("download_maxsize", self._max_size) if response.request else self._max_size
            try:
                return gunzip(response.body, max_size=min(max_size, SITEMAP_MAX_SIZE) or SITEMAP_MAX_SIZE)
            except DecompressionMaxSizeExceeded:
                logger.warning("Ignoring sitemap %(url)s: decompressed size larger than %(max)d bytes",
                               {"url": _native.redact_url(response.url), "max": max_size}, extra={"spider": self})
                return None
            except ValueError:
                return None
            except RuntimeError:
                return None
        if response.url.endswith(".xml") or response.url.endswith(".xml.gz"):
            return response.body
        return None
