from abc import ABC, abstractmethod


class BaseHouseKeeping(ABC):
    """A housekeeping job over a folder of files."""

    @abstractmethod
    def housekeeping(self, folder_path: str) -> None:
        """Performs the housekeeping tasks on the folder at `folder_path`."""
