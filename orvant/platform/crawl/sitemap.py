"""Sitemap documents and robots.txt sitemap lines."""

from orvant._core.platform import crawl as _native

DecompressionMaxSizeExceeded = _native.DecompressionMaxSizeExceeded

# Largest decompressed sitemap read (the sitemap protocol's own limit is 50 MB).
SITEMAP_MAX_SIZE = 50 * 1024 * 1024
# Most entries read of one sitemap (the sitemap protocol's own limit).
MAX_ENTRIES = _native.SITEMAP_MAX_ENTRIES


class Sitemap:
    """A sitemap document read as a stream: `type` is the root element's name ("urlset",
    "sitemapindex"); iterating gives one dict per entry that has a "loc" (child element names to
    their text, "alternate" for the href of <xhtml:link> children) and a non-empty "loc". No
    entity is expanded (a reference to one the document declares is left out) and nothing outside
    the document is read; at most 50,000 entries are
    given, and once they have been `truncated` is true and `left_out` says how many more the
    document lists."""

    def __init__(self, xmltext):
        self._reader = _native.SitemapReader(xmltext)
        self.type = self._reader.type

    def __iter__(self):
        return self._reader

    @property
    def truncated(self):
        return self._reader.truncated

    @property
    def left_out(self):
        return self._reader.left_out

    @property
    def error(self):
        """The first error of a document that is not well-formed, with its line ("" for a
        well-formed one); the entries are read as far as they can be recovered."""
        return self._reader.error


def warn_left_out(sitemap, url, spider):
    """Logs, through `spider`'s logger, how many entries of the sitemap at `url` were left out past
    the entry cap, and the first error of a document that is not well-formed; nothing when neither
    happened."""
    if sitemap.truncated:
        spider.logger.warning("Sitemap %(url)s lists %(left_out)d entries past the first %(read)d; they were left "
                              "out", {"url": _native.redact_url(url), "left_out": sitemap.left_out, "read": MAX_ENTRIES},
                              extra={"spider": spider})
    if sitemap.error:
        spider.logger.warning("Sitemap %(url)s is not well-formed (%(why)s); its entries were read as far as they "
                              "could be recovered", {"url": _native.redact_url(url), "why": sitemap.error}, extra={"spider": spider})


def iterloc(it, alt=False):
    """The location of each entry, followed by its alternates when `alt` is true."""
    for d in it:
        yield d["loc"]
        if alt and "alternate" in d:
            yield from d["alternate"]


def sitemap_urls_from_robots(robots_text, base_url=None):
    """The sitemap URLs that a robots.txt text names, resolved against `base_url`."""
    yield from _native.robots_sitemaps(robots_text, base_url or "")


def gunzip(data, max_size=0):
    """Decompresses gzip data; DecompressionMaxSizeExceeded past `max_size` bytes (0: no cap
    beyond the sitemap limit)."""
    cap = max_size if max_size and max_size > 0 else SITEMAP_MAX_SIZE
    return _native.gunzip(data, cap)


def gzip_magic_number(response):
    return _native.is_gzipped(response.body)
