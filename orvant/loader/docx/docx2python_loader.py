from orvant import _core
from orvant.loader.base_loader import BaseLoader
from orvant.loader.loader_utils import create_base_element_metadata, validate_file_extension

DOCX = "docx"


class DOCX2PythonLoader(BaseLoader):
    """Loads a DOCX file as one flat list of element records: the paragraphs of every header,
    the body in document order (one "uncategorized" record per paragraph with its ``style_name``,
    one "table" record per table that has a row of two or more cells, with ``raw_table``), then
    the paragraphs of every footer. Images become "image" records holding the picture in Base64,
    note references the note's text in square brackets, hyperlinks Markdown links.

    ``duplicate_merged_cells``: whether a merged table cell's text is repeated in every cell the
    merge covers (else the covered cells are empty).
    """

    def __init__(self, duplicate_merged_cells: bool = True):
        self.duplicate_merged_cells = duplicate_merged_cells

    @validate_file_extension("DOCX", "DOCX2Python Loader")
    def load(self, source, loaded_elements=None, **kwargs):
        metadata = create_base_element_metadata(kwargs.get("original_source") or source, DOCX)
        return _core.loader.docx.docx2python_load(source, dict(metadata), bool(self.duplicate_merged_cells))

    def _convert_hyperlink_to_markdown(self, elements):
        """Rewrites every ``<a href="target">text</a>`` in the elements' texts as
        ``[text](target)``; returns the same list."""
        for element in elements:
            element.text = _core.loader.docx.hyperlinks_to_markdown(element.text)
        return elements
