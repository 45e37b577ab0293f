from orvant import _core


class UnsupportedFileExtensionError(Exception):
    """A loader was given a source whose extension it does not read."""

    __reduce__ = _core.host.reduce_exception

    def __init__(self, ext, loader_name):
        self.message = _core.loader.unsupported_file_extension_message(ext, loader_name)
        super().__init__(self.message)
