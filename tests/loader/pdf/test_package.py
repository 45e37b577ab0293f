import orvant.loader.pdf as pdf

# Every PDF loader of the package, in the order the package imports and exports them.
ALL_LOADERS = [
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
]


def test_package_exports_all_eleven_loaders_in_order():
    assert pdf.__all__ == [cls for _, cls in ALL_LOADERS]
    for mod, cls in ALL_LOADERS:
        assert getattr(pdf, cls).__module__ == "orvant.loader.pdf." + mod


def test_utility_modules_are_not_exported():
    assert "bbox_to_coordinates" not in pdf.__all__
    assert not any(name.startswith("merge") for name in pdf.__all__)
