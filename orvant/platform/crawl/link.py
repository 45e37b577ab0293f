"""Links of a page and the link extractor."""

import logging
import re

from orvant._core.platform import crawl as _native

logger = logging.getLogger(__name__)


class Link:
    """A link found on a page: absolute `url`, anchor `text`, whether its rel says nofollow."""

    __slots__ = ("url", "text", "fragment", "nofollow")

    def __init__(self, url, text="", fragment="", nofollow=False):
        if not isinstance(url, str):
            raise TypeError(f"Link urls must be str objects, got {type(url).__name__}")
        self.url = url
        self.text = text
        self.fragment = fragment
        self.nofollow = nofollow

    def __eq__(self, other):
        return (isinstance(other, Link) and self.url == other.url and self.text == other.text
                and self.fragment == other.fragment and self.nofollow == other.nofollow)

    def __hash__(self):
        return hash(self.url) ^ hash(self.text) ^ hash(self.fragment) ^ hash(self.nofollow)

    def __repr__(self):
        return (f"Link(url={self.url!r}, text={self.text!r}, fragment={self.fragment!r}, "
                f"nofollow={self.nofollow!r})")


def _patterns(value):
    if value is None:
        return []
    if isinstance(value, (str, re.Pattern)):
        value = [value]
    return [re.compile(v) if isinstance(v, str) else v for v in value]


def _domains(value):
    if value is None:
        return []
    if isinstance(value, str):
        value = [value]
    return [d.lower() for d in value]


def _in_domains(host, domains):
    return any(host == d or host.endswith("." + d) for d in domains)


class LinkExtractor:
    """Extracts the links of an HTML response. Defaults: the href of <a> and <area>, resolved
    against <base href> and the page URL; http and https only; files that are not pages (images,
    archives, office documents, media...) left out; each URL once per page."""

    def __init__(self, allow=(), deny=(), allow_domains=(), deny_domains=(), tags=("a", "area"),
                 attrs=("href",), unique=True, deny_extensions=None, strip=True, process_value=None):
        self.allow_res = _patterns(allow)
        self.deny_res = _patterns(deny)
        self.allow_domains = _domains(allow_domains)
        self.deny_domains = _domains(deny_domains)
        self.tags = [tags] if isinstance(tags, str) else list(tags)
        self.attrs = [attrs] if isinstance(attrs, str) else list(attrs)
        self.unique = unique
        self.strip = strip
        self.process_value = process_value
        if isinstance(deny_extensions, str):
            deny_extensions = [deny_extensions]
        self.deny_extensions = None if deny_extensions is None else list(deny_extensions)

    def _wanted(self, url):
        if self.allow_res and not any(r.search(url) for r in self.allow_res):
            return False
        if self.deny_res and any(r.search(url) for r in self.deny_res):
            return False
        if self.allow_domains or self.deny_domains:
            host = _native.hostname(url) or ""
            if self.allow_domains and not _in_domains(host, self.allow_domains):
                return False
            if self.deny_domains and _in_domains(host, self.deny_domains):
                return False
        return True

    def extract_links(self, response):
        encoding = getattr(response, "encoding", "") or ""
        raw, dropped, cut = _native.extract_links(response.body, response.url, encoding, self.tags, self.attrs,
                                                  self.deny_extensions, self.unique and self.process_value is None,
                                                  self.strip)
        if dropped:
            logger.warning("Dropped %d link elements of %s past the bound on distinct links per page",
                           dropped, _native.redact_url(response.url))
        if cut:
            logger.warning("Cut the text of %d links of %s at the bound on link text", cut,
                           _native.redact_url(response.url))
        links = []
        seen = set()
        filtering = self.allow_res or self.deny_res or self.allow_domains or self.deny_domains
        for url, text, nofollow in raw:
            if self.process_value is not None:
                url = self.process_value(url)
                if url is None:
                    continue
                url = response.urljoin(url)
                if self.unique:
                    key = _native.canonicalize_url(url, True)
                    if key in seen:
                        continue
                    seen.add(key)
            if filtering and not self._wanted(url):
                continue
            links.append(Link(url, text, "", nofollow))
        return links
