"""`HTMLBaseLoader`, the common base of the HTML loaders."""

from orvant.loader.base_loader import BaseLoader
from orvant.loader.html.utils.html_utils import is_html_content


class HTMLBaseLoader(BaseLoader):
    """Loads the HTML text of one page (the text itself is the source) with the loading routine
    a concrete loader gives its constructor.

    The routine is called as ``routine("result", source, removed_components, element_metadata)``
    with the two keyword options of ``load`` (none when absent); ``load`` returns its result
    unchanged.
    """

    URL_INDEX = 0
    CONTENT_INDEX = 1

    def __init__(self, load_from_html_string):
        super().__init__()
        self._load_from_html_string = load_from_html_string

    def load(self, source, loaded_elements=None, **kwargs):
        if not is_html_content(source):
            raise ValueError("The provided source does not appear to be HTML.")
        removed_components = kwargs.get("removed_components")
        element_metadata = kwargs.get("element_metadata")
        return self._load_from_html_string("result", source, removed_components, element_metadata)
