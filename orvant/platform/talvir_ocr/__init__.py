"""Client of the Talvir vision OCR service (text and tables of a document).

``TalvirOCRClient(username, password, api_key, *, base_url=DEFAULT_BASE_URL, ca_file=None)``:
``general_document(source, timeout=900)`` posts the file and returns the service's answer (a dict)
when its ``status`` is "SUCCESS"; otherwise a ValueError names the source and the answer's
``reason``. ``timeout`` is in seconds, None for no limit. The credentials go only to the base
address's host. Failures of the exchange raise the errors of ``orvant.platform.service``.
"""

from orvant import _core

TalvirOCRClient = _core.platform.talvir_ocr.TalvirOCRClient
DEFAULT_BASE_URL = _core.platform.talvir_ocr.DEFAULT_BASE_URL

__all__ = ["TalvirOCRClient", "DEFAULT_BASE_URL"]
