"""The loader contract."""

from abc import ABC, abstractmethod


class BaseLoader(ABC):
    """A loader reads one source into element records.

    ``load`` takes the source (a file path, a URL or the content itself), the output of the
    loader before it in a chain (``loaded_elements``) and per-call keyword options; it reads the
    options it knows and ignores the rest.
    """

    @abstractmethod
    def load(self, source, loaded_elements=None, **kwargs):
        pass
