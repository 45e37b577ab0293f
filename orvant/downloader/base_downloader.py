from abc import ABC, abstractmethod


class BaseDownloader(ABC):
    """A downloader fetches a document from `source` (a URL, or text in JSON form) and puts what
    it fetched at `output` (usually a folder) for other jobs to process."""

    @abstractmethod
    def download(self, source: str, output: str) -> None:
        """Fetches `source` and writes the result at `output`."""
