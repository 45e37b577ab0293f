"""Leaves of the flat HTML walk: text nodes, removed components, and the elements br, img,
input, svg, audio, video, iframe and embed, each turned into at most one element record."""

from orvant import _core

_leaf = _core.loader.html.flat.base_handler

is_base_element = _leaf.is_base_element
handle_base_element = _leaf.handle_base_element
get_handler = _leaf.get_handler
_create_text_dict = _leaf._create_text_dict
_handle_br = _leaf._handle_br
_handle_img = _leaf._handle_img
_handle_iframe = _leaf._handle_iframe
_handle_embed = _leaf._handle_embed
_handle_input = _leaf._handle_input
_handle_svg = _leaf._handle_svg
_handle_media = _leaf._handle_media
_handle_source = _leaf._handle_source
