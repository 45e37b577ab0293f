"""`HTMLFlatLoader`: the HTML text of one page into one flat, ordered list of element records.

The page title comes first, then one record per text block, media reference or table of the
body, in document order; every record carries the page metadata and its tag path ``html_tags``.
"""

from orvant import _core
from orvant.loader.html.html_base_loader import HTMLBaseLoader
from orvant.platform.html import HtmlResponse, Selector, SelectorList  # noqa: F401  (node types)

_flat = _core.loader.html.flat


def _load_from_html_string(url, html_content, removed_components=None, element_metadata=None):
    return _flat.load_from_html_string(url, html_content, removed_components, element_metadata)


class HTMLFlatLoader(HTMLBaseLoader):
    def __init__(self):
        super().__init__(_load_from_html_string)

    @staticmethod
    def extract_html_element(content_selector, html_head, removed_components):
        """The records (`Element` objects) of a node or node list, with `html_head` as the page
        metadata; raises `HtmlLoadException`."""
        return _flat.extract_html_element(content_selector, html_head, removed_components)
