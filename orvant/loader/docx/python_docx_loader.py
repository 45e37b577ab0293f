from orvant import _core
from orvant.loader.base_loader import BaseLoader
from orvant.loader.loader_utils import create_base_element_metadata, validate_file_extension

DOCX = "docx"


class PythonDOCXLoader(BaseLoader):
    """Loads a DOCX file section by section: the paragraphs of the section's header ("header"),
    its non-empty body paragraphs ("uncategorized") and tables ("table", rows in ``raw_table``)
    in document order, then the paragraphs of its footer ("footer"). Text records carry their
    paragraph style name in ``style_name``."""

    @validate_file_extension("DOCX", "PythonDOCX Loader")
    def load(self, source, loaded_elements=None, **kwargs):
        metadata = create_base_element_metadata(kwargs.get("original_source") or source, DOCX)
        return _core.loader.docx.python_docx_load(source, dict(metadata))
