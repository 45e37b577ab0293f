"""Loaders: turn one source into a list of element records."""

from orvant.loader.base_loader import BaseLoader
from orvant.loader.pipeline_loader import PipelineLoader

__all__ = ["BaseLoader", "PipelineLoader"]
