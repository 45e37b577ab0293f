"""Removed-component filters for the loader tests."""

from orvant.loader.html.utils.removed_components import RemovedComponents


class FailsFrom(RemovedComponents):
    """Drops script and style, and raises `error` from the n-th call of get_html_tags on (the
    walks ask once per element, and once more when the first ask failed)."""

    def __init__(self, n, error):
        self.n, self.calls, self.error = n, 0, error

    def get_html_tags(self):
        self.calls += 1
        if self.calls >= self.n:
            raise self.error
        return ["script", "style"]
