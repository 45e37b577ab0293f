from abc import ABC, abstractmethod
from typing import Any


class BaseIndexer(ABC):
    """The contract of an indexer: stores processed elements (in practice chunks) in an index and
    deletes a document's data from it again."""

    @abstractmethod
    def index(self, elements: Any, **kwargs: Any) -> Any:
        """Stores ``elements`` in the index; keyword options are the implementation's. Returns the
        index's response."""

    @abstractmethod
    def delete(self, **kwargs: Any) -> Any:
        """Deletes data from the index; the implementation chooses the options that name it.
        Returns the deletion's response."""
