"""The element record classes."""

from orvant.model.element import Element
from orvant.model.element_metadata import ElementMetadata

__all__ = ["Element", "ElementMetadata"]
