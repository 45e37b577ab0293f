from abc import ABC, abstractmethod
from typing import Any


class BaseRequestHandler(ABC):
    """Takes document-processing requests, typically by putting them on a queue for workers."""

    @abstractmethod
    def handle_request(self, **kwargs: Any) -> None:
        """Handles one request; the implementing class defines the keyword arguments it takes."""
