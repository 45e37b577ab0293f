from orvant.loader.exception.unsupported_file_extension_error import UnsupportedFileExtensionError

__all__ = ["UnsupportedFileExtensionError"]
