"""Box geometry of the PDF loaders and the merge of table elements into earlier text elements.

Coordinate box: [left, right, bottom, top] in points from the page's top-left corner, y downward.
"""

from orvant import _core

_pdf = _core.loader.pdf


def bbox_to_coordinates(bbox):
    """(x0, top, x1, bottom) -> a new list [left, right, bottom, top] of integers (halves to even)."""
    return _pdf.bbox_to_coordinates(bbox)


def calculate_object_intersection_over_box_area(object_coordinates, box_coordinates):
    """The share of the object's area (its length for a line) that lies inside the box."""
    return _pdf.calculate_object_intersection_over_box_area(object_coordinates, box_coordinates)


def is_object_inside_box(object_coordinates, box_coordinates, threshold=1):
    """Whether at least `threshold` of the object lies inside the box."""
    return _pdf.is_object_inside_box(object_coordinates, box_coordinates, threshold)


def _grouped_elements_by_page(elements):
    return _pdf.grouped_elements_by_page(elements)


def _get_elements_inside_loaded_elements(loaded_elements, existing_loaded_elements, is_object_inside_box_threshold):
    return _pdf.get_elements_inside_loaded_elements(loaded_elements, existing_loaded_elements,
                                                    is_object_inside_box_threshold)


def _merge_element_with_duplicates(new_element, duplicate_elements):
    """Gives the new element the prevailing font size, family and colour of its duplicates
    (weighted by text length) and all their links; returns the same element."""
    return _pdf.merge_element_with_duplicates(new_element, duplicate_elements)


def merge_loaded_elements_by_coordinates(loaded_elements, existing_loaded_elements, **kwargs):
    """Puts each new (table) element in the place of the earlier uncategorized elements inside its
    box on its page; the combined elements also replace the entries of `loaded_elements`. A new
    element that holds no text (no cell of its ``raw_table`` that is not blank; without rows, blank
    text) takes no place, carries nothing of the elements in its box, and is left out. A new
    element with text that takes no earlier element's place is kept on its page, below the elements
    above it; one whose box mostly overlaps an earlier table element of its page (the same table
    read by a second table loader) is left out. Boxes of elements with ``page_frame`` (the PyMuPDF loaders'
    on cropped or rotated pages) are first measured as the table loaders measure theirs."""
    return _merge_by_coordinates(loaded_elements, existing_loaded_elements, kwargs, True)


def _merge_by_coordinates(loaded_elements, existing_loaded_elements, options, leave_out_textless):
    """The merge with the options of a call; without ``leave_out_textless`` a new element that
    holds no text is merged as any other (the document-analysis loader's own tables)."""
    return _pdf.merge_loaded_elements_by_coordinates(
        loaded_elements,
        existing_loaded_elements,
        options.get("is_object_inside_box_threshold", 1),
        options.get("merge_element_with_duplicates", _merge_element_with_duplicates),
        leave_out_textless,
    )
