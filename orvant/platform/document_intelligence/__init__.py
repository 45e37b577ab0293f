"""Client of the cloud document-analysis service (layout analysis of PDF files).

``DocumentIntelligenceClient(endpoint, key, *, api_version, ca_file=None, poll_interval=1.0,
max_wait=3600.0, timeout=120.0, max_response_bytes=256 MiB)``:
``analyze_document(model_id, source, features=None)`` sends the PDF file ``source`` and returns
the analysis result as a dict with the service's member names. The key is sent only to the
endpoint's origin; ``ca_file`` names certificates to verify the service with in place of the
system's; an answer longer than ``max_response_bytes`` is refused. ``poll_interval`` is the
shortest pause before a poll of the analysis, whatever Retry-After says; it grows by half each
poll up to 15 s. Failures raise the errors of ``orvant.platform.service``.
"""

from orvant import _core

DocumentIntelligenceClient = _core.platform.document_intelligence.DocumentIntelligenceClient
DEFAULT_API_VERSION = _core.platform.document_intelligence.DEFAULT_API_VERSION

__all__ = ["DocumentIntelligenceClient", "DEFAULT_API_VERSION"]
