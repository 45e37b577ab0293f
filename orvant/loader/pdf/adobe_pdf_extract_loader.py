from orvant import _core
from orvant.loader.base_loader import BaseLoader
from orvant.loader.loader_utils import validate_file_extension
from orvant.platform.pdf_services import DEFAULT_BASE_URL, PDFServices, ServicePrincipalCredentials


class AdobePDFExtractLoader(BaseLoader):
    """Sends a PDF file to the PDF extraction service and returns its result archive as one dict
    keyed by member name, in archive order: ".json" members parsed, ".csv" members as lists of
    rows of strings, ".png" members as Base64 text; other members are left out. Not element
    records; ``loaded_elements`` and options are not read.

    ``base_url`` and ``ca_file`` (certificates to verify the service with) are settings of the
    loader; the credentials go only to the service's host."""

    def __init__(self, client_id, client_secret, *, base_url=DEFAULT_BASE_URL, ca_file=None):
        self.credentials = ServicePrincipalCredentials(client_id=client_id, client_secret=client_secret)
        self.base_url = base_url
        self.ca_file = ca_file

    @validate_file_extension("PDF", "Adobe PDF Extract Loader")
    def load(self, source, loaded_elements=None, **kwargs):
        stream_asset = self._extract_pdf_with_adobe_pdf_extract(source)
        return self._result_stream_to_dict(stream_asset.get_input_stream())

    def _extract_pdf_with_adobe_pdf_extract(self, source):
        """Runs the extraction job on the file; the result archive as a StreamAsset."""
        pdf_services = PDFServices(self.credentials, base_url=self.base_url, ca_file=self.ca_file)
        return pdf_services.extract_pdf(source)

    def _result_stream_to_dict(self, result_stream):
        """The result archive (bytes) as the loader's dict."""
        return _core.loader.pdf.extract_archive_to_dict(result_stream)
