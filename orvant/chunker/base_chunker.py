"""The chunker contract."""
from abc import ABC, abstractmethod
from typing import Any


class BaseChunker(ABC):
    """A chunker cuts a list of element records into a list of chunk records."""

    @abstractmethod
    def chunk(self, elements: Any, **kwargs: Any) -> Any:
        """Chunks `elements`; each chunker reads only the keyword options it knows."""
