"""`RemovedComponents`: which elements the HTML loaders drop. Subclass it and override the three
getters to drop more; the loaders ask the getters on every element."""

from orvant import _core

_u = _core.loader.html.utils


class RemovedComponents:
    def get_partial_class(self):
        """Class names of which one token of an element's class attribute drops the element."""
        return []

    def get_full_class(self):
        """Whole class attribute values that drop an element."""
        return []

    def get_html_tags(self):
        """Tag names that drop an element ("script" and "style")."""
        return _u.default_html_tags()

    @staticmethod
    def is_removed_component(tag, class_, removed_components):
        """Whether the filter `removed_components` (or None) drops an element with this tag name
        and class attribute (None when it has none)."""
        return _u.is_removed_component(tag, class_, removed_components)

    @staticmethod
    def check_list_in_substring(message, check_list):
        """Whether one white-space-separated token of `message` equals an entry of `check_list`."""
        return _u.check_list_in_substring(message, check_list)


_u.set_removed_components_class(RemovedComponents)
