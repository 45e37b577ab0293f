"""The HTML downloader and the URL helpers. Importing this package loads the crawl framework and
the spiders."""

from orvant.downloader.html import utils
from orvant.downloader.html.html_downloader import HTMLDownloader

__all__ = ["HTMLDownloader", "utils"]
