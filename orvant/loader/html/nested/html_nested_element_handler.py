"""Container records of the nested tag tree: "tag", "href" (links only), "class"."""

from orvant import _core

_element = _core.loader.html.nested.element_handler

get_element = _element.get_element
get_handler = _element.get_handler
_handle_a = _element._handle_a
_handle_common = _element._handle_common
