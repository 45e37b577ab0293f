from orvant.platform.deprecation.deprecated import deprecated

__all__ = ["deprecated"]
