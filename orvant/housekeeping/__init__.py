"""The housekeeping contract."""

from orvant.housekeeping.base_housekeeping import BaseHouseKeeping

__all__ = ["BaseHouseKeeping"]
