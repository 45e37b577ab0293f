"""`StringUtils`: text helpers of the HTML loaders."""

from orvant import _core

_u = _core.loader.html.utils


class StringUtils:
    @staticmethod
    def clean_text(text):
        """Every white-space run as one blank, both ends trimmed; None gives ""."""
        return _u.clean_text(text)

    @staticmethod
    def remove_extension(file_name):
        """Everything before the last "." (the name itself when it has none)."""
        return _u.remove_extension(file_name)

    @staticmethod
    def append_character(text, new_char):
        """`text` + " " + `new_char`, a final line feed of `text` kept last."""
        return _u.append_character(text, new_char)
