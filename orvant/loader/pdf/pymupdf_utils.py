"""What the two PyMuPDF-style loaders share: the link under a piece of text and image elements.

Pages are read by orvant's MuPDF reader into PyMuPDF's page text dictionary shape: blocks with
"lines" of "spans" ("text", "bbox", "size", "font", "color") or image blocks ("image", "bbox"),
and link records with "from" (x0, y0, x1, y1) and, for outside addresses, "uri".
"""

from orvant import _core
from orvant.loader.loader_utils import create_base_element_metadata
from orvant.loader.pdf.pdf_loader_utils import bbox_to_coordinates  # noqa: F401  (offered here too)
from orvant.loader.pdf.pdf_miner_loader import PDF, _declared_fields
from orvant.model.element import Element

_pdf = _core.loader.pdf


def find_related_link(text_rect, links):
    """The first link record whose area, less its outer tenth on every side, meets `text_rect`;
    None when there is none."""
    i = _pdf.pymupdf_find_related_link(text_rect, links)
    return None if i < 0 else links[i]


def extract_image_element(image_instance, page_idx, element_metadata, page_layout_width, page_layout_height):
    """The "image" element of one image block: its bytes in Base64 as text."""
    record = _pdf.pymupdf_extract_image_element(image_instance, page_idx, _declared_fields(element_metadata),
                                                page_layout_width, page_layout_height)
    return Element.from_list_dict([record])[0]


def _load(source, kwargs, per_span):
    """The common ``load`` of both loaders: base metadata, pages in order, `sort_elements` per page."""
    base = create_base_element_metadata(kwargs.get("original_source") or source, PDF)
    fields = _declared_fields(base)
    markdown = kwargs.get("hyperlink_as_markdown", True)
    sort_elements = kwargs.get("sort_elements")
    if not sort_elements:
        return _pdf.pymupdf_load(source, fields, bool(markdown), per_span)
    result = []
    for page_records in _pdf.pymupdf_load(source, fields, bool(markdown), per_span, per_page=True):
        result.extend(sort_elements(Element.from_list_dict(page_records)))
    return Element.to_list_dict(result)


def _remove_used(links, used):
    for link in used:
        links.remove(link)
    return links
