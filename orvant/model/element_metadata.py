"""`ElementMetadata`, the metadata of one element, and the source-type constants."""

from orvant import _core

ElementMetadata = _core.model.ElementMetadata
ValidationError = _core.model.element_metadata.ValidationError

PDF = _core.model.element_metadata.PDF
DOCX = _core.model.element_metadata.DOCX
XLSX = _core.model.element_metadata.XLSX
PPTX = _core.model.element_metadata.PPTX
CSV = _core.model.element_metadata.CSV
TXT = _core.model.element_metadata.TXT
HTML = _core.model.element_metadata.HTML
AUDIO = _core.model.element_metadata.AUDIO
IMAGE = _core.model.element_metadata.IMAGE
VIDEO = _core.model.element_metadata.VIDEO
