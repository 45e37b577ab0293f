from orvant import _core
from orvant.loader.base_loader import BaseLoader
from orvant.loader.loader_utils import create_base_element_metadata, validate_file_extension
from orvant.model.element_metadata import XLSX


class OpenpyxlLoader(BaseLoader):
    """Loads an XLSX workbook: one "table" element record per sheet, in workbook order.

    Each record holds the sheet's cell strings as ``raw_table`` (one list per row of the sheet,
    from its first row and column; an empty cell gives "", merged cells repeat the value of their
    range's top-left cell; numbers, booleans and dates as Python's ``str()`` writes them), their
    pipe table text (column and row numbers from 0) as text, ``sheet_name`` and, as
    ``page_number``, the sheet's position counted from 1. Formula cells give the result stored
    in the file. ``loaded_elements`` is ignored.
    """

    @validate_file_extension("XLSX", "Openpyxl Loader")
    def load(self, source, loaded_elements=None, **kwargs):
        metadata = create_base_element_metadata(kwargs.get("original_source") or source, XLSX)
        return _core.loader.xlsx.load(source, metadata.model_dump())
