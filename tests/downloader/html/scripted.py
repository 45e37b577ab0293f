"""Spiders that fetch nothing: they report what their "script" option says, note the failed
requests it lists, or fail the way it says, so the executor and the downloader are tested without a network."""

import os
import signal

from orvant.platform.crawl import Spider
from orvant.platform.crawl.crawler import note_failure


class ScriptedSpider(Spider):
    name = "scripted_spider"

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.script = kwargs.get("script", [])
        self.callback = kwargs["callback"]

    def start_requests(self):
        for step in self.script:
            if step == "sigkill":
                os.kill(os.getpid(), signal.SIGKILL)
            elif step == "os_exit":
                os._exit(3)
            elif step == "system_exit":
                raise SystemExit(5)
            elif step[0] == "fail":  # ("fail", url, cause): a request that failed
                note_failure(self, step[1], step[2])
            else:
                self.callback(*step)
        return []


class FailingSpider(Spider):
    """Fails building the spider: a crawl-level error."""

    name = "failing_spider"

    def __init__(self, *args, **kwargs):
        raise LookupError("no such crawl: " + ",".join(kwargs["start_urls"]))


class Unpicklable(Exception):
    def __init__(self, a, b):
        super().__init__(f"{a}/{b}")
        self.lock = __import__("threading").Lock()


class EndsTheProcessWhenSent:
    """Content whose sending ends the crawl process (exit code 4) halfway through the result."""

    def __reduce__(self):
        os._exit(4)
