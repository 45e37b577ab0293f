"""The router contract."""

from orvant.zelkor_router.base_zelkor_router import BaseZelkorRouter

__all__ = ["BaseZelkorRouter"]
