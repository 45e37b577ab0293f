"""The nested HTML parser and its processor (reached through their own modules)."""

__all__ = []
