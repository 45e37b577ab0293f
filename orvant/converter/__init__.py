"""The converter contract."""

from orvant.converter.base_converter import BaseConverter

__all__ = ["BaseConverter"]
