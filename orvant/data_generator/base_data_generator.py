from abc import ABC, abstractmethod
from typing import Any


class BaseDataGenerator(ABC):
    """Derives data or metadata from chunks on their way to a vector index."""

    @abstractmethod
    def generate(self, elements: Any, **kwargs: Any) -> Any:
        """Generates data from `elements` (ideally a list of element records) under the keyword
        options; returns it, ideally as a list of records of the element record shape."""
