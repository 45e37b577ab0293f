"""The PDF loaders, imported eagerly in this order; each is exported under its class name."""

import importlib as _importlib
import importlib.util as _importlib_util

_LOADERS = (
    ("adobe_pdf_extract_loader", "AdobePDFExtractLoader"),
    ("azure_ai_document_intelligence_loader", "AzureAIDocumentIntelligenceLoader"),
    ("azure_ai_document_intelligence_raw_loader", "AzureAIDocumentIntelligenceRawLoader"),
    ("talvir_vision_ocr_loader", "TalvirVisionOCRLoader"),
    ("pdf_miner_loader", "PDFMinerLoader"),
    ("pdf_miner_word_loader", "PDFMinerWordLoader"),
    ("pdf_plumber_loader", "PDFPlumberLoader"),
    ("pymupdf_loader", "PyMuPDFLoader"),
    ("pymupdf_span_loader", "PyMuPDFSpanLoader"),
    ("tabula_loader", "TabulaLoader"),
    ("text_inject_pdf_plumber_loader", "TextInjectPDFPlumberLoader"),
)

__all__ = []
for _module, _name in _LOADERS:
    # A loader module that this build does not ship yet is skipped; one that is there but fails
    # to import makes the whole package fail, as any import error does.
    if _importlib_util.find_spec(__name__ + "." + _module) is None:
        continue
    globals()[_name] = getattr(_importlib.import_module(__name__ + "." + _module), _name)
    __all__.append(_name)

del _importlib, _importlib_util, _LOADERS, _module, _name
