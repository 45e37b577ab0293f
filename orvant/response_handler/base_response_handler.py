from abc import ABC, abstractmethod
from typing import Any


class BaseResponseHandler(ABC):
    """Reports the outcome of processing requests."""

    @abstractmethod
    def handle_success_response(self, **kwargs: Any) -> None:
        """Handles the response for a request whose documents were indexed."""

    @abstractmethod
    def handle_deleted_response(self, **kwargs: Any) -> None:
        """Handles the response for a request whose documents were deleted."""

    @abstractmethod
    def handle_failed_response(self, **kwargs: Any) -> None:
        """Handles the response for a request whose indexing or deletion failed."""
