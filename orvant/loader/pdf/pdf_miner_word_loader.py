from orvant import _core
from orvant.loader.base_loader import BaseLoader
from orvant.loader.loader_utils import create_base_element_metadata, validate_file_extension
from orvant.loader.pdf.pdf_miner_loader import PDF, _declared_fields


class PDFMinerWordLoader(BaseLoader):
    """Loads a PDF: one "uncategorized" element record per word (a run of characters of one text
    line without white space), with the word's own box and font style."""

    @validate_file_extension("PDF", "PDF Miner Word Loader")
    def load(self, source, loaded_elements=None, **kwargs):
        base = create_base_element_metadata(kwargs.get("original_source") or source, PDF)
        return _core.loader.pdf.load_words(source, _declared_fields(base))
