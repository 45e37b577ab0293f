from abc import ABC, abstractmethod
from typing import Any


class BaseZelkorRouter(ABC):
    """Picks the processing pipeline for an input."""

    @abstractmethod
    def route(self, *args: Any, **kwargs: Any) -> Any:
        """Routes the input by the positional routing parameters and the keyword configuration;
        returns the result of the routing."""
