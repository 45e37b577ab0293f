"""DOCX loaders: two readings of a DOCX file and a re-reader of its tables."""

from orvant.loader.docx.docx2python_loader import DOCX2PythonLoader
from orvant.loader.docx.python_docx_loader import PythonDOCXLoader
from orvant.loader.docx.python_docx_table_loader import PythonDOCXTableLoader

__all__ = ["PythonDOCXLoader", "PythonDOCXTableLoader", "DOCX2PythonLoader"]
