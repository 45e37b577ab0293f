"""The PDF loaders, imported eagerly in this order; each is exported under its class name."""

from orvant.loader.pdf.adobe_pdf_extract_loader import AdobePDFExtractLoader
from orvant.loader.pdf.azure_ai_document_intelligence_loader import AzureAIDocumentIntelligenceLoader
from orvant.loader.pdf.azure_ai_document_intelligence_raw_loader import AzureAIDocumentIntelligenceRawLoader
from orvant.loader.pdf.talvir_vision_ocr_loader import TalvirVisionOCRLoader
from orvant.loader.pdf.pdf_miner_loader import PDFMinerLoader
from orvant.loader.pdf.pdf_miner_word_loader import PDFMinerWordLoader
from orvant.loader.pdf.pdf_plumber_loader import PDFPlumberLoader
from orvant.loader.pdf.pymupdf_loader import PyMuPDFLoader
from orvant.loader.pdf.pymupdf_span_loader import PyMuPDFSpanLoader
from orvant.loader.pdf.tabula_loader import TabulaLoader
from orvant.loader.pdf.text_inject_pdf_plumber_loader import TextInjectPDFPlumberLoader

__all__ = [
    "AdobePDFExtractLoader",
    "AzureAIDocumentIntelligenceLoader",
    "AzureAIDocumentIntelligenceRawLoader",
    "TalvirVisionOCRLoader",
    "PDFMinerLoader",
    "PDFMinerWordLoader",
    "PDFPlumberLoader",
    "PyMuPDFLoader",
    "PyMuPDFSpanLoader",
    "TabulaLoader",
    "TextInjectPDFPlumberLoader",
]
