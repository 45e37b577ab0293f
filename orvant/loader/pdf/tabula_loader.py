from orvant import _core
from orvant.loader.base_loader import BaseLoader
from orvant.loader.loader_utils import create_base_element_metadata, validate_file_extension
from orvant.loader.pdf.pdf_miner_loader import PDF, _declared_fields
from orvant.loader.pdf.pdf_plumber_loader import _merge_tables
from orvant.model.element import Element

_pdf = _core.loader.pdf

# The JSON text of an empty grid position (a placeholder cell) in a stream table.
empty_json_pattern = '{"top": 0.0, "left": 0.0, "width": 0.0, "height": 0.0, "text": ""}'


class TabulaLoader(BaseLoader):
    """Loads the tables of a PDF page by page: "lattice" tables where rules form a grid and
    "stream" tables found from the alignment of text elsewhere. One "table" element per table with
    a non-blank cell, with its box, page number and rows (``raw_table``); an empty grid position
    stays an empty cell in its column. Given the elements of an earlier loader, each table takes
    the place of the uncategorized elements inside its box on its page.

    Options: ``original_source``; with earlier elements also ``is_object_inside_box_threshold`` and
    ``merge_element_with_duplicates`` (read by the merge)."""

    @validate_file_extension("PDF", "Tabula Loader")
    def load(self, source, loaded_elements=None, **kwargs):
        base = create_base_element_metadata(kwargs.get("original_source") or source, PDF)
        tables = _pdf.load_tabula_tables(source, _declared_fields(base))
        return _merge_tables(tables, loaded_elements, kwargs)

    def _dict_to_table(self, table):
        """The rows of one JSON table: each cell's "text", as it is."""
        return _pdf.tabula_table_rows(table)

    def _extract_table_elements(self, json_tables, element_metadata, page_number):
        """The table elements of one page's JSON tables, in their order."""
        return Element.from_list_dict(
            _pdf.tabula_table_records(json_tables, _declared_fields(element_metadata), page_number))
