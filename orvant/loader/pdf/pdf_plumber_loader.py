from orvant import _core
from orvant.loader.base_loader import BaseLoader
from orvant.loader.loader_utils import create_base_element_metadata, validate_file_extension
from orvant.loader.pdf.pdf_loader_utils import merge_loaded_elements_by_coordinates
from orvant.loader.pdf.pdf_miner_loader import PDF, _declared_fields
from orvant.model.element import Element

_pdf = _core.loader.pdf


class PDFPlumberLoader(BaseLoader):
    """Loads the ruled tables of a PDF: one "table" element per table drawn with lines (cells that
    hold some text), with its box, page size, page number and rows (``raw_table``). Given the
    elements of an earlier loader, each table takes the place of the uncategorized elements inside
    its box on its page; otherwise the table elements alone are returned, pages in order.

    Options: ``original_source``; with earlier elements also ``is_object_inside_box_threshold`` and
    ``merge_element_with_duplicates`` (read by the merge)."""

    @validate_file_extension("PDF", "PDF Plumber Loader")
    def load(self, source, loaded_elements=None, **kwargs):
        return _load_tables(source, loaded_elements, kwargs, False)

    @validate_file_extension("PDF", "PDF Plumber Loader")
    def _load_handed_over(self, source, loaded_elements=None, **kwargs):
        """``load`` given earlier records that nobody else holds: without tables they come back
        as they are (see orvant.utils.stage_handover)."""
        return _load_tables(source, loaded_elements, kwargs, True)

    def _reject_2d_rects(self, obj):
        """True for every page object that may give table edges: anything but a rectangle at least
        1 point wide and 1 point high."""
        is_rect = obj["object_type"] == "rect"
        is_thin = obj["width"] < 1 or obj["height"] < 1
        return not is_rect or is_thin

    def _filter_table(self, raw_tables, tables):
        """Cleans each grid (none as "", line feeds as spaces, blank ends trimmed) and keeps the
        grids, with their table objects, that hold a non-blank cell."""
        kept_rows, kept_tables = [], []
        for grid, table in zip(raw_tables, tables):
            rows = _pdf.clean_table_grid(grid)
            if rows:
                kept_rows.append(rows)
                kept_tables.append(table)
        return kept_rows, kept_tables


def _load_tables(source, loaded_elements, kwargs, handed_over):
    base = create_base_element_metadata(kwargs.get("original_source") or source, PDF)
    tables = _pdf.load_ruled_tables(source, _declared_fields(base))
    return _merge_tables(tables, loaded_elements, kwargs, handed_over)


def _merge_tables(tables, loaded_elements, kwargs, handed_over=False):
    """The table records (TableRecords) alone, or merged into the earlier element records by page
    and box: in the core, unless the merge must call a combiner of the caller's own on Element
    objects. ``handed_over``: nobody else holds the earlier records (see
    orvant.utils.stage_handover)."""
    if not loaded_elements:
        return tables.to_list()
    if not tables:
        # Nothing to merge: the earlier records come back as the merge would give them (the merge
        # itself runs when one lacks the page number it reads).
        copied = _core.model.copy_through_model(loaded_elements, "page_number", handed_over)
        if copied is not None:
            return copied
    merged = tables.merge_into(loaded_elements, kwargs)
    if merged is not None:
        return merged
    merged = merge_loaded_elements_by_coordinates(
        Element.from_list_dict(tables.to_list()), Element.from_list_dict(loaded_elements), **kwargs)
    return Element.to_list_dict(merged)
