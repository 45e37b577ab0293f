"""Downloaders: fetch a document from a source and put it at an output location. The web
downloader lives in the subpackage `html`, which is not imported here, so importing this package
loads no crawler code."""

from orvant.downloader.base_downloader import BaseDownloader

__all__ = ["BaseDownloader"]
