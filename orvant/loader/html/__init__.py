"""HTML loaders: the HTML text of one page into flat element records or a nested tag tree."""

from orvant.loader.html.flat import HTMLFlatLoader
from orvant.loader.html.html_base_loader import HTMLBaseLoader
from orvant.loader.html.nested import HTMLNestedLoader

__all__ = ["HTMLBaseLoader", "HTMLFlatLoader", "HTMLNestedLoader"]
