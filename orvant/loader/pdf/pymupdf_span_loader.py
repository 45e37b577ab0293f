from orvant import _core
from orvant.loader.base_loader import BaseLoader
from orvant.loader.loader_utils import validate_file_extension
from orvant.loader.pdf.pdf_miner_loader import _declared_fields
from orvant.loader.pdf.pymupdf_utils import _load, _remove_used
from orvant.model.element import Element

_pdf = _core.loader.pdf


class PyMuPDFSpanLoader(BaseLoader):
    """Loads a PDF: one "uncategorized" element per text span (its own size, font, colour and box,
    the one link on it) and one "image" element per image block, pages in order.

    Options: ``original_source``, ``hyperlink_as_markdown`` (default True), ``sort_elements``.

    Boxes are measured as PyMuPDF measures them: from the top-left corner of the crop box of the
    unturned page. On a page whose crop box does not start at the media box's corner, or that is
    turned by /Rotate, every element also carries ``page_frame`` ({"media_box": the media box in
    the element's coordinates, "rotation": 90, ...}), by which the table loaders' merge compares
    its boxes with theirs."""

    @validate_file_extension("PDF", "PyMuPDF Span Loader")
    def load(self, source, loaded_elements=None, **kwargs):
        return _load(source, kwargs, True)

    def _extract_elememts_from_page(self, page, page_idx, element_metadata, **kwargs):
        """`page`: a page dictionary {"width", "height", "blocks", "links"}."""
        records = _pdf.pymupdf_extract_elements_from_page(
            page, page_idx, _declared_fields(element_metadata), bool(kwargs.get("hyperlink_as_markdown", True)), True)
        return Element.from_list_dict(records)

    def _extract_text_elements_per_span(self, text_instance, page_number, element_metadata, page_layout_width,
                                        page_layout_height, links, **kwargs):
        records, used = _pdf.pymupdf_extract_text(
            text_instance, page_number, _declared_fields(element_metadata), page_layout_width, page_layout_height,
            links, bool(kwargs.get("hyperlink_as_markdown", True)), True)
        return Element.from_list_dict(records), _remove_used(links, used)
