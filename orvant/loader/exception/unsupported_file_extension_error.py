from orvant import _core


class UnsupportedFileExtensionError(Exception):
    """A loader was given a source whose extension it does not read."""

    def __init__(self, ext, loader_name):
        self.message = _core.loader.unsupported_file_extension_message(ext, loader_name)
        super().__init__(self.message)
