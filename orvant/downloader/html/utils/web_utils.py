"""URL helpers of the web downloader."""

from orvant._core.platform import crawl as _native


def is_valid_url(url: str) -> bool:
    """True when the text splits (by the generic URL syntax, as urllib.parse.urlsplit does) into a
    non-empty scheme and a non-empty network location; a text the splitter rejects is not valid."""
    return _native.is_valid_url(url)


def clean_url(url: str) -> str:
    """The URL as a file-name stem: every "/" and then every ":" replaced by "_"."""
    return url.replace("/", "_").replace(":", "_")
