from orvant import _core
from orvant.loader.base_loader import BaseLoader
from orvant.loader.loader_utils import create_base_element_metadata, validate_file_extension
from orvant.model.element_metadata import TXT


class TXTLoader(BaseLoader):
    """Loads a UTF-8 text file: one "uncategorized" element record per line, its line end (CR LF,
    CR or LF) kept as one LF."""

    @validate_file_extension("TXT", "TXT Loader")
    def load(self, source, loaded_elements=None, **kwargs):
        metadata = create_base_element_metadata(kwargs.get("original_source") or source, TXT)
        return _core.loader.txt.load(source, metadata.model_dump())
