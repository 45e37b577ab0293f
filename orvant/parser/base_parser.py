"""The contract every parser fulfils."""

from abc import ABC, abstractmethod


class BaseParser(ABC):
    """A parser takes element records and returns them with structural roles assigned."""

    @abstractmethod
    def parse(self, loaded_elements, **kwargs):
        """Parses `loaded_elements` (a list of element records) with the keyword options `kwargs`,
        reading only the option names it knows; returns the parsed element records."""
