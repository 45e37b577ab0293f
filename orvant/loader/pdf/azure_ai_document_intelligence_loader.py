from orvant import _core
from orvant.loader.base_loader import BaseLoader
from orvant.loader.loader_utils import create_base_element_metadata, validate_file_extension
from orvant.loader.pdf.azure_ai_document_intelligence_raw_loader import AzureAIDocumentIntelligenceRawLoader
from orvant.loader.pdf.pdf_miner_loader import PDF, _declared_fields
from orvant.model.element import Element
from orvant.platform.document_intelligence import DEFAULT_API_VERSION
from orvant.platform.logging import LoggerManager

_pdf = _core.loader.pdf

INCH_TO_POINT = 72


class AzureAIDocumentIntelligenceLoader(BaseLoader):
    """Turns the layout analysis of a PDF by the cloud document-analysis service into element
    records: one "uncategorized" record per paragraph (page, box, the service's ``role`` and its
    ``bounding_regions``) and one "table" record per table (pipe table text of its grid,
    ``raw_table``, ``caption``), each table in the place of the paragraphs inside its box on its
    page. A table that covers no paragraph stays on its page after the elements above it.

    Options: ``raw_output`` (a ready analysis result: the service is not called),
    ``original_source``, and the merge's ``is_object_inside_box_threshold`` and
    ``merge_element_with_duplicates``."""

    def __init__(self, endpoint, key, *, api_version=DEFAULT_API_VERSION, ca_file=None):
        self.endpoint = endpoint
        self.key = key
        self.api_version = api_version
        self.ca_file = ca_file
        self.logger = LoggerManager().get_logger(type(self).__name__)

    @validate_file_extension("PDF", "Azure AI Document Intelligence Loader")
    def load(self, source, loaded_elements=None, **kwargs):
        raw_output = kwargs.get("raw_output")
        if not raw_output:
            self.logger.info("Loading document using Azure AI Document Intelligence Raw Loader.")
            raw_loader = AzureAIDocumentIntelligenceRawLoader(self.endpoint, self.key, api_version=self.api_version,
                                                              ca_file=self.ca_file)
            raw_output = raw_loader.load(source=source, model_id="prebuilt-layout", features=[])
            self.logger.info("Raw output loaded successfully.")
        base = create_base_element_metadata(kwargs.get("original_source") or source, PDF)
        return _pdf.layout_element_records(raw_output, _declared_fields(base), kwargs, self.logger.name)

    def _extract_paragraphs(self, raw_output, element_metadata):
        """One "uncategorized" element per paragraph of the analysis result, in order."""
        return Element.from_list_dict(_pdf.layout_paragraph_records(raw_output, _declared_fields(element_metadata)))

    def _extract_tables(self, raw_output, element_metadata):
        """One "table" element per table of the analysis result, in order."""
        return Element.from_list_dict(_pdf.layout_table_records(raw_output, _declared_fields(element_metadata)))

    def _polygon_to_coordinates(self, polygon):
        """A polygon in inches -> [left, right, bottom, top] in points, halves to even."""
        return _pdf.layout_polygon_to_coordinates(polygon)
