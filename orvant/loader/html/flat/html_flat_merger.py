"""The flat merger: the records of an element's children joined or passed on by the element's
tag (links, paragraphs, headings, list items, lists, table cells, rows and tables)."""

from orvant import _core

_merger = _core.loader.html.flat.merger

merge_html_elements = _merger.merge_html_elements
_get_handler = _merger._get_handler
_flatten_elements = _merger._flatten_elements
_handle_a = _merger._handle_a
_handle_p = _merger._handle_p
_handle_h = _merger._handle_h
_handle_list_item = _merger._handle_list_item
_handle_list = _merger._handle_list
_handle_other_tag = _merger._handle_other_tag
_handle_table_item = _merger._handle_table_item
_handle_table_row = _merger._handle_table_row
_handle_table = _merger._handle_table
