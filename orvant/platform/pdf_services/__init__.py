"""Client of the PDF extraction service (its Extract operation).

``PDFServices(ServicePrincipalCredentials(client_id=..., client_secret=...), *,
base_url=DEFAULT_BASE_URL, ca_file=None, poll_interval=1.0, max_wait=1800.0, timeout=120.0,
max_response_bytes=256 MiB)``: ``extract_pdf(source)`` uploads the PDF file, runs the
extraction (text and tables, table and figure renditions, tables as CSV, styling and character
bounds), waits for it and returns the result archive as a ``StreamAsset``
(``get_input_stream()`` gives its bytes). The secret and the access token go only to the base
address's origin; the upload and download addresses the service hands out get none of them. An
answer or archive longer than ``max_response_bytes`` is refused. ``poll_interval`` is the
shortest pause before a poll of the job, whatever Retry-After says; it grows by half each poll up
to 15 s. Failures raise the errors of ``orvant.platform.service``.
"""

from orvant import _core

_ps = _core.platform.pdf_services

ServicePrincipalCredentials = _ps.ServicePrincipalCredentials
PDFServices = _ps.PDFServices
StreamAsset = _ps.StreamAsset
DEFAULT_BASE_URL = _ps.DEFAULT_BASE_URL

__all__ = ["ServicePrincipalCredentials", "PDFServices", "StreamAsset", "DEFAULT_BASE_URL"]
