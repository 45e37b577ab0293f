"""`HtmlLoadException`, the error of the HTML loading family."""


class HtmlLoadException(Exception):
    """An HTML page could not be loaded; `message` holds the text (also the exception's str())."""

    def __init__(self, message):
        super().__init__(message)
        self.message = message
