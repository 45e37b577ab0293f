from orvant.loader.base_loader import BaseLoader
from orvant.loader.loader_utils import validate_file_extension
from orvant.platform.document_intelligence import DEFAULT_API_VERSION, DocumentIntelligenceClient


class AzureAIDocumentIntelligenceRawLoader(BaseLoader):
    """Sends a PDF file to the cloud document-analysis service and returns its analysis result as
    one dict (the service's member names, nothing added or removed), not element records.

    Options: ``model_id`` (default "prebuilt-layout") and ``features`` (add-on capabilities,
    default none); a present option is used as given. ``api_version`` and ``ca_file`` (certificates
    to verify the service with) are settings of the loader. The key goes only to the endpoint."""

    def __init__(self, endpoint, key, *, api_version=DEFAULT_API_VERSION, ca_file=None):
        self.endpoint = endpoint
        self.key = key
        self.api_version = api_version
        self.ca_file = ca_file

    @validate_file_extension("PDF", "Azure AI Document Intelligence Raw Loader")
    def load(self, source, loaded_elements=None, **kwargs):
        client = DocumentIntelligenceClient(self.endpoint, self.key, api_version=self.api_version,
                                            ca_file=self.ca_file)
        model_id = kwargs.get("model_id", "prebuilt-layout")
        features = kwargs.get("features", [])
        return client.analyze_document(model_id, source, features=features)
