from orvant.platform.crawl import CrawlerProcess


def run(spidercls, settings=None, **kwargs):
    """Runs one crawl to its end; returns the crawler (its spider and stats)."""
    process = CrawlerProcess(settings or {})
    crawler = process.crawl(spidercls, **kwargs)
    process.start()
    return crawler


class Flaky:
    """An item that reads back unless its number is 13."""

    def __init__(self, n):
        self.n = n

    def __reduce__(self):
        return _flaky, (self.n,)


def _flaky(n):
    if n == 13:
        raise ValueError("thirteen cannot be read")
    return Flaky(n)
