"""`HtmlLoadException`, the error of the HTML loading family."""

from orvant import _core


class HtmlLoadException(Exception):
    """An HTML page could not be loaded; `message` holds the text (also the exception's str())."""

    __reduce__ = _core.host.reduce_exception

    def __init__(self, message):
        super().__init__(message)
        self.message = message
