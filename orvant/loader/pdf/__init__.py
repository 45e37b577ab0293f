from orvant.loader.pdf.pdf_miner_loader import PDFMinerLoader
from orvant.loader.pdf.pdf_miner_word_loader import PDFMinerWordLoader

__all__ = ["PDFMinerLoader", "PDFMinerWordLoader"]
