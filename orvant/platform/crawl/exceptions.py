"""Errors of the crawl framework. They cross processes by pickle with their args and fields (an
HttpError keeps its response and its message)."""

from orvant import _core


class IgnoreRequest(Exception):
    """A request was dropped on purpose (robots.txt, an unhandled status...)."""

    __reduce__ = _core.host.reduce_exception


class DiskQueueRefusal(IgnoreRequest):
    """A request the crawl did not take: its disk queue held its budget, or could no longer write.
    Its message, as the crawl's failures keep it, starts with PREFIX, by which `is_refusal` knows a
    refusal in a failure's text (what the crawl child sends back)."""

    PREFIX = "not crawled: the crawl's disk queue"

    @classmethod
    def is_refusal(cls, cause):
        """Whether `cause`, an exception or a failure's text, is such a refusal."""
        if isinstance(cause, BaseException):
            return isinstance(cause, cls)
        return isinstance(cause, str) and cause.startswith(cls.PREFIX)


class HttpError(IgnoreRequest):
    """A response with a status that page handlers do not get."""

    def __init__(self, response, *args):
        self.response = response
        super().__init__(*args)


class NotSupported(Exception):
    """A request that no download handler of this build can serve."""

    __reduce__ = _core.host.reduce_exception


class CloseSpider(Exception):
    """Raised by a spider callback to end the crawl."""

    __reduce__ = _core.host.reduce_exception

    def __init__(self, reason="cancelled"):
        super().__init__()
        self.reason = reason


class DontCloseSpider(Exception):
    __reduce__ = _core.host.reduce_exception


class DownloadError(ConnectionError):
    """A download that failed for good (after the retries)."""

    __reduce__ = _core.host.reduce_exception


class DownloadTimeoutError(DownloadError, TimeoutError):
    pass


class DNSLookupError(DownloadError):
    pass


class ConnectError(DownloadError):
    pass


class ResponseTooLarge(DownloadError):
    pass
