"""Loaders of XLSX workbooks."""

from orvant.loader.xlsx.openpyxl_loader import OpenpyxlLoader

__all__ = ["OpenpyxlLoader"]
