from orvant.loader.pdf.pdf_miner_loader import PDFMinerLoader
from orvant.loader.pdf.pdf_miner_word_loader import PDFMinerWordLoader
from orvant.loader.pdf.pymupdf_loader import PyMuPDFLoader
from orvant.loader.pdf.pymupdf_span_loader import PyMuPDFSpanLoader

__all__ = ["PDFMinerLoader", "PDFMinerWordLoader", "PyMuPDFLoader", "PyMuPDFSpanLoader"]
