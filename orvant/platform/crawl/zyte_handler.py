"""The Zyte API download handler: every request goes through the API, which loads the page in
its own browser; the answer becomes the response (the page's URL, its status, the rendered HTML
as UTF-8 bytes). The key is the setting ZYTE_API_KEY, the endpoint the setting ZYTE_API_URL."""

import asyncio
import re

from orvant._core.platform import zyte as _native
from orvant._core.platform.crawl import redact_url
from orvant.platform.crawl.exceptions import DownloadError, NotSupported
from orvant.platform.crawl.http import Headers, response_class

DEFAULT_ENDPOINT = "https://api.zyte.com/v1/extract"

# Statuses of the API itself that mean "try again": rate limited (429), overloaded (503), and a
# temporary failure to download the page (520, 521).
_TRY_AGAIN = {429, 503, 520, 521}
_ANSWERED = re.compile(r"\banswered (\d{3}) for ")


class ZyteDownloadHandler:
    def __init__(self, crawler):
        settings = crawler.settings
        self._settings = settings
        self.endpoint = str(settings.get("ZYTE_API_URL") or DEFAULT_ENDPOINT)
        self.timeout = max(1, settings.getint("DOWNLOAD_TIMEOUT", 180))

    def handles(self, request):
        return True

    def __repr__(self):
        return f"<ZyteDownloadHandler endpoint={self.endpoint!r}>"

    async def download_request(self, request, spider):
        key = self._settings.get("ZYTE_API_KEY")
        if key is None:
            raise NotSupported(f"No Zyte API key is set (ZYTE_API_KEY); cannot download {redact_url(request.url)}")
        options = request.meta.get("zyte_api_automap")
        if not isinstance(options, dict):
            options = request.meta.get("zyte_api")
        if not isinstance(options, dict):
            options = None
        try:
            url, status, body = await asyncio.to_thread(_native.zyte_extract, self.endpoint, str(key), request.url,
                                                        options, self.timeout)
        except _native.ZyteError as e:
            answered = _ANSWERED.search(str(e))
            if answered and int(answered.group(1)) in _TRY_AGAIN:
                # The API asks to be tried again later: a download error, retried like one.
                raise DownloadError(str(e)) from e
            raise
        headers = Headers([(b"Content-Type", b"text/html; charset=utf-8")])
        cls = response_class(headers, url, body)
        return cls(url, status=status, headers=headers, body=body, request=request)
