from orvant import _core


class ItemScrapeFailedException(Exception):
    """A web page could not be downloaded."""

    __reduce__ = _core.host.reduce_exception

    def __init__(self, message="Item failed to be scraped."):
        self.message = message
        super().__init__(self.message)
