"""`HTMLNestedLoader`: the HTML text of one page into the nested tag tree of its body.

The result is a list of tag records (dicts keyed "tag", "content", "class" and the attribute keys
"href", "src", "alt"), nested through "content", with the page metadata under "metadata" of the
first record.
"""

from orvant import _core
from orvant.loader.html.html_base_loader import HTMLBaseLoader


def _load_from_html_string_to_nested(url, html_content, removed_components=None, element_metadata=None):
    return _core.loader.html.nested.load_from_html_string_to_nested(
        url, html_content, removed_components, element_metadata)


class HTMLNestedLoader(HTMLBaseLoader):
    def __init__(self):
        super().__init__(_load_from_html_string_to_nested)
