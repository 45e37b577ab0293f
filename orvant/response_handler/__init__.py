"""The response handler contract."""

from orvant.response_handler.base_response_handler import BaseResponseHandler

__all__ = ["BaseResponseHandler"]
