"""Page head helpers: `is_html_content`, `extract_html_head`, `extract_html_title_tag`."""

from orvant import _core

_u = _core.loader.html.utils


def is_html_content(content):
    """True when the lower-cased text holds both "<html" and "</html>"."""
    return _u.is_html_content(content)


def extract_html_head(response, element_metadata):
    """The page metadata (`ElementMetadata`) of an `HtmlResponse`: the caller's `element_metadata`
    (which must then hold "source_type", "source" and "loaded_datetime") or the defaults, the
    entries of the head's meta tags and the trimmed title. Raises `HtmlLoadException`."""
    return _u.extract_html_head(response, element_metadata)


def extract_html_title_tag(metadata):
    """A list holding the page's title `Element` (structure "title"), or an empty list."""
    return _u.extract_html_title_tag(metadata)
