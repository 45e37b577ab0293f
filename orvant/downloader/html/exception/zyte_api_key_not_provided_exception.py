from orvant import _core


class ZyteApiKeyNotProvidedException(Exception):
    """A crawl through the Zyte API was asked for without an API key."""

    __reduce__ = _core.host.reduce_exception

    def __init__(self, message="Zyte API Key not provided."):
        self.message = message
        super().__init__(self.message)
