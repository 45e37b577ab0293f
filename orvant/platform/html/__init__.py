"""Our HTML document layer: pages parsed with libxml2's HTML parser, selected with CSS and XPath.

``HtmlResponse(url, body=..., encoding="utf-8")`` parses a page; its ``css`` and ``xpath`` give a
``SelectorList`` of ``Selector`` objects in document order, each with ``css``, ``xpath``, ``get``,
``getall`` and ``attrib``. ``QueryError`` (a ``ValueError``) reports a query that cannot be used.
"""

from orvant import _core

HtmlResponse = _core.platform.html.HtmlResponse
Selector = _core.platform.html.Selector
SelectorList = _core.platform.html.SelectorList
QueryError = _core.platform.html.QueryError
css_to_xpath = _core.platform.html.css_to_xpath
remove_tags = _core.platform.html.remove_tags

__all__ = ["HtmlResponse", "Selector", "SelectorList", "QueryError", "css_to_xpath", "remove_tags"]
