from abc import ABC, abstractmethod


class BaseConverter(ABC):
    """Converts a document into a form that later stages can process in one uniform way."""

    @abstractmethod
    def convert(self, path_input: str, path_output: str) -> None:
        """Converts the document at `path_input` and writes the result to `path_output`."""
