"""Structure parsers for PDF, DOCX, TXT and XLSX element records."""

from orvant.parser.document.docx_parser import DOCXParser
from orvant.parser.document.pdf_parser import PDFParser
from orvant.parser.document.txt_parser import TXTParser
from orvant.parser.document.xlsx_parser import XLSXParser

__all__ = ["DOCXParser", "PDFParser", "XLSXParser", "TXTParser"]
