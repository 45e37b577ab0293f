"""Structural roles of PDF elements from their boxes, pages and font styles."""

from typing import Any, Dict, List

from orvant import _core
from orvant.parser.base_parser import BaseParser

_native = _core.parser.document.pdf_parser

HEADER_THRESHOLD_POSITION = _native.HEADER_THRESHOLD_POSITION
FOOTER_THRESHOLD_POSITION = _native.FOOTER_THRESHOLD_POSITION
FOOTNOTE_POSITION_RATIO = _native.FOOTNOTE_POSITION_RATIO


class PDFParser(BaseParser):
    """Marks running headers and footers, footnotes, the title, heading levels and paragraphs of
    PDF element records, then applies the paragraph roles a layout service recorded in `role`.

    Keyword option: `header_footer_tolerance` (points, default 0), by how much two vertical
    positions may differ and still count as one running header or footer position."""

    def parse(self, loaded_elements: List[Dict[str, Any]], **kwargs) -> List[Dict[str, Any]]:
        return _native.parse(loaded_elements, kwargs.get("header_footer_tolerance", 0))

    # Its records are new whatever it is given (see orvant.utils.stage_handover).
    _parse_handed_over = parse
