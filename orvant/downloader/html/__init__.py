"""The HTML downloader side: URL helpers and the crawl spiders."""
