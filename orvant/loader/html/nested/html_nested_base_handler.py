"""The nested HTML walk and its leaves: text nodes, removed components and the elements table,
br, img, input, svg, audio, video, iframe and embed."""

from orvant import _core

_nested = _core.loader.html.nested

get_element_content = _nested.get_element_content
is_base_element = _nested.is_base_element
handle_base_element = _nested.handle_base_element
get_handler = _nested.get_handler
create_text_dict = _nested.create_text_dict
_handle_br = _nested._handle_br
_handle_table = _nested._handle_table
_handle_img = _nested._handle_img
_handle_media = _nested._handle_media
_handle_source = _nested._handle_source
_handle_iframe = _nested._handle_iframe
_handle_embed = _nested._handle_embed
_handle_input = _nested._handle_input
_handle_svg = _nested._handle_svg
