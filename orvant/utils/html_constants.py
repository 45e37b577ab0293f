"""The vocabulary the HTML components share: tag names, metadata and record keys, table record
keys and row types, fixed error texts, inline formatting tags, the list indent and the structure
of a tag. Values come from the native core, which uses the same tables."""

from orvant import _core

_t = _core.utils.html_constants


def _constants(name):
    return type(name, (), {"__module__": __name__, **dict(_t.CLASSES[name])})


MetaDataKeys = _constants("MetaDataKeys")
ContentDataKeys = _constants("ContentDataKeys")
ItemDataKeys = _constants("ItemDataKeys")
HTMLTags = _constants("HTMLTags")
HTMLTags.H = list(_t.H)
HTMLTags.MEDIA_TAGS = tuple(_t.MEDIA_TAGS)
TableConstants = _constants("TableConstants")
ErrorMessage = _constants("ErrorMessage")


class Structure:
    """Element structure of an HTML tag."""

    @staticmethod
    def get_structure(tag):
        """The structure of `tag` ("h1" gives "heading 1", "img" gives "image"), or None."""
        return _t.get_structure(tag)


FORMATTING_TAGS = dict(_t.FORMATTING_TAGS)
SPACING = _t.SPACING
