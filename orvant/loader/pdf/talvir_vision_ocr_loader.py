from orvant.loader.base_loader import BaseLoader
from orvant.loader.loader_utils import validate_file_extension
from orvant.platform.talvir_ocr import DEFAULT_BASE_URL, TalvirOCRClient


class TalvirVisionOCRLoader(BaseLoader):
    """Sends a PDF file to the Talvir vision OCR service and returns its answer (a dict with the
    extracted text and tables) once the answer's ``status`` is "SUCCESS", not element records.

    Option: ``timeout`` in seconds (default 900; None: no limit). ``base_url`` and ``ca_file``
    (certificates to verify the service with) are settings of the loader. The password, API key
    and authorization header go only to the service's host."""

    def __init__(self, username, password, api_key, *, base_url=DEFAULT_BASE_URL, ca_file=None):
        self.username = username
        self.password = password
        self.api_key = api_key
        self.base_url = base_url
        self.ca_file = ca_file

    @validate_file_extension("PDF", "Talvir Vision OCR Loader")
    def load(self, source, loaded_elements=None, **kwargs):
        return self._talvir_vision_ocr_request(source, **kwargs)

    def _talvir_vision_ocr_request(self, source, **kwargs):
        client = TalvirOCRClient(self.username, self.password, self.api_key, base_url=self.base_url,
                                 ca_file=self.ca_file)
        return client.general_document(source, timeout=kwargs.get("timeout", 900))
