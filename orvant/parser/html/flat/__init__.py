"""The flat HTML parser (reached through `orvant.parser.html.flat.html_flat_parser`)."""

__all__ = []
