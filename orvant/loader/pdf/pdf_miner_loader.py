from orvant import _core
from orvant.loader.base_loader import BaseLoader
from orvant.loader.loader_utils import create_base_element_metadata, validate_file_extension

PDF = "pdf"


class PDFMinerLoader(BaseLoader):
    """Loads a PDF: one "uncategorized" element record per text box of the layout analysis, pages
    in order and boxes from the top of each page down (left to right on level tops), with font,
    box, page-size and page-number metadata."""

    @validate_file_extension("PDF", "PDF Miner Loader")
    def load(self, source, loaded_elements=None, **kwargs):
        base = create_base_element_metadata(kwargs.get("original_source") or source, PDF)
        return _core.loader.pdf.load_text_boxes(source, _declared_fields(base))

    # Takes no earlier records; its own are new (see orvant.utils.stage_handover).
    _load_handed_over = load


def _declared_fields(metadata):
    return {key: metadata[key] if isinstance(metadata, dict) else getattr(metadata, key)
            for key in ("source", "source_type", "loaded_datetime")}
