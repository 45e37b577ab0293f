"""Helpers shared by the loaders: the extension guard, base metadata and table trimming."""

from orvant import _core
from orvant.loader.exception import UnsupportedFileExtensionError  # noqa: F401  (raised by the guard)
from orvant.model.element_metadata import ElementMetadata


def validate_file_extension(expected_extension, loader_name):
    """Decorator for a loader's ``load``: refuses a source whose extension (the text after its
    last ".") is not ``expected_extension`` in any letter case, with
    ``UnsupportedFileExtensionError``, before the loader runs."""

    def decorator(load):
        def guarded(*args, **kwargs):
            source = args[1] if len(args) > 1 else kwargs["source"]
            _core.loader.validate_file_extension(source, expected_extension, loader_name)
            return load(*args, **kwargs)

        return guarded

    return decorator


def create_base_element_metadata(source, source_type):
    """Metadata of one load: the source (its base name when it is an existing file), the source
    type and the current local time."""
    if not isinstance(source, str) or not isinstance(source_type, str):
        # Let the record's validation name the offending field.
        return ElementMetadata(source=source, source_type=source_type,
                               loaded_datetime=_core.loader.local_datetime_now())
    return ElementMetadata(**_core.loader.create_base_element_metadata(source, source_type))


def trim_table_empty_cells(table):
    """A new table whose rows end at their last non-blank cell, all-blank rows left out, and
    every row padded with "" to the longest."""
    return _core.loader.trim_table_empty_cells(table)
