"""Errors of the library's clients of outside services.

``ServiceError`` (a RuntimeError) is the base. ``HttpResponseError`` is an error answer (its status
in ``status_code``), with ``ClientAuthenticationError`` (401, 403) and ``ResourceNotFoundError``
(404). ``ServiceRequestError`` (also a ConnectionError) means no answer came, with
``ServiceTimeoutError`` (also a TimeoutError) when the time limit ran out.
``ResponseDecodeError`` and ``ResponseTooLargeError`` (also ValueErrors) refuse an answer that is
not what the protocol says or is larger than the client accepts; ``OperationFailedError`` reports a
job the service ended in failure. Error texts never hold the credentials.
"""

from orvant import _core

_service = _core.platform.service

ServiceError = _service.ServiceError
HttpResponseError = _service.HttpResponseError
ClientAuthenticationError = _service.ClientAuthenticationError
ResourceNotFoundError = _service.ResourceNotFoundError
ServiceRequestError = _service.ServiceRequestError
ServiceTimeoutError = _service.ServiceTimeoutError
ResponseDecodeError = _service.ResponseDecodeError
ResponseTooLargeError = _service.ResponseTooLargeError
OperationFailedError = _service.OperationFailedError

__all__ = [
    "ServiceError",
    "HttpResponseError",
    "ClientAuthenticationError",
    "ResourceNotFoundError",
    "ServiceRequestError",
    "ServiceTimeoutError",
    "ResponseDecodeError",
    "ResponseTooLargeError",
    "OperationFailedError",
]
