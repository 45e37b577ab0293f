from orvant.platform.crawl import CrawlerProcess


def run(spidercls, settings=None, **kwargs):
    """Runs one crawl to its end; returns the crawler (its spider and stats)."""
    process = CrawlerProcess(settings or {})
    crawler = process.crawl(spidercls, **kwargs)
    process.start()
    return crawler
