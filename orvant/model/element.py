"""`Element`, one element of a document, and the structure constants."""

from orvant.model.element_metadata import ElementMetadata  # noqa: F401  (the field's class)
from orvant import _core

Element = _core.model.Element

UNCATEGORIZED_TEXT = _core.model.element.UNCATEGORIZED_TEXT
HEADER = _core.model.element.HEADER
TITLE = _core.model.element.TITLE
HEADING = _core.model.element.HEADING
PARAGRAPH = _core.model.element.PARAGRAPH
TABLE = _core.model.element.TABLE
AUDIO = _core.model.element.AUDIO
IMAGE = _core.model.element.IMAGE
VIDEO = _core.model.element.VIDEO
FOOTER = _core.model.element.FOOTER
FOOTNOTE = _core.model.element.FOOTNOTE
MAX_HEADING_LEVEL = _core.model.element.MAX_HEADING_LEVEL
