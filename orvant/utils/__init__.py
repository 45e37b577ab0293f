"""Utilities. The package imports none of its modules: import the helpers from their modules,
e.g. ``from orvant.utils.file_utils import save_to_json``."""
