"""The request handler contract."""

from orvant.request_handler.base_request_handler import BaseRequestHandler

__all__ = ["BaseRequestHandler"]
