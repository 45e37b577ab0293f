"""The data generator contract."""

from orvant.data_generator.base_data_generator import BaseDataGenerator

__all__ = ["BaseDataGenerator"]
