"""File helpers: create folders, compose file paths, and write or read JSON, CSV and text files.

JSON is written as ``json.dumps(value, indent=4)`` writes it (ASCII only), files are UTF-8.
"""
import os

from orvant import _core

__all__ = ["create_folder", "create_full_path", "save_to_json", "save_to_csv", "save_file", "read_json_file"]

_utils = _core.utils


def create_folder(folder_path):
    """Create the folder and its missing parents unless something exists at the path."""
    _utils.create_folder(os.fspath(folder_path))


def create_full_path(dir_path, filename, file_extension):
    """``dir_path`` joined with ``"<filename>.<file_extension>"``."""
    return _utils.create_full_path(os.fspath(dir_path), filename, file_extension)


def save_to_json(elements, folder_path, file_name):
    """Write ``elements`` (a list of element records, or one mapping) to
    ``<folder_path>/<file_name>.json``, creating the folder first. The text is made before the
    file is opened: a value with no JSON form leaves no file behind."""
    _utils.save_to_json(elements, os.fspath(folder_path), file_name)


def save_to_csv(elements, folder_path, file_name):
    """Write a list of mappings to ``<folder_path>/<file_name>.csv``: a header line of the keys,
    then one line per mapping."""
    _utils.save_to_csv(elements, os.fspath(folder_path), file_name)


def save_file(content, filename):
    """Write the string ``content`` to ``filename`` (UTF-8). Content that is not a string is
    refused before the file is opened, so an existing file is left as it was."""
    if not isinstance(content, str):
        raise TypeError("write() argument must be str, not %s" % type(content).__name__)
    _utils.save_file(content, os.fspath(filename))


def read_json_file(file_path):
    """The JSON value stored in the UTF-8 file ``file_path``."""
    return _utils.read_json_file(os.fspath(file_path))
