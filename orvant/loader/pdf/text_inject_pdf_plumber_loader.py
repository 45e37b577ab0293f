from orvant import _core
from orvant.loader.base_loader import BaseLoader
from orvant.loader.loader_utils import create_base_element_metadata, validate_file_extension
from orvant.loader.pdf.pdf_loader_utils import bbox_to_coordinates
from orvant.loader.pdf.pdf_miner_loader import PDF, _declared_fields
from orvant.loader.pdf.pdf_plumber_loader import _merge_tables

_pdf = _core.loader.pdf


class TextInjectPDFPlumberLoader(BaseLoader):
    """Loads the ruled tables of a PDF filled with its words: every word (from the word loader)
    goes to the table cell that holds its box, words of a cell joined by single spaces in reading
    order. Words larger than ``font_size_threshold`` (default: twice the most frequent word size)
    are left out (a NaN threshold leaves out every word). One "table" element per table found, also
    one whose cells all stay empty; given the elements of an earlier loader, each table with text
    takes the place of the uncategorized elements inside its box, and a table whose cells all stay
    empty is left out (the elements in its box keep their places).

    Options: ``original_source``, ``font_size_threshold``; with earlier elements also
    ``is_object_inside_box_threshold`` and ``merge_element_with_duplicates`` (read by the merge)."""

    @validate_file_extension("PDF", "Text Inject PDF Plumber Loader")
    def load(self, source, loaded_elements=None, **kwargs):
        base = create_base_element_metadata(kwargs.get("original_source") or source, PDF)
        tables = _pdf.load_injected_tables(source, _declared_fields(base), kwargs.get("font_size_threshold"))
        return _merge_tables(tables, loaded_elements, kwargs)

    def _get_paragraph_font_size(self, elements):
        """The most frequent word font size (0 for no words)."""
        size = _pdf.paragraph_font_size([_font_size(e) for e in elements])
        return int(size) if float(size).is_integer() else size

    def _filter_outlier_elements(self, elements, font_size_threshold):
        """The words whose font size does not exceed the threshold, in order."""
        return [e for e in elements if _font_size(e) <= font_size_threshold]

    def _get_coordinates_from_bbox(self, bbox):
        return bbox_to_coordinates(bbox)

    def _is_element_inside_box(self, element_coordinates, box_coordinates):
        return _pdf.box_inside(element_coordinates, box_coordinates)


def _font_size(element):
    return getattr(element.metadata, "font_size", 0)
