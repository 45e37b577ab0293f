"""Helpers of the HTML loaders. Import each module by its full path
(`orvant.loader.html.utils.removed_components`, ...): this package exports nothing."""
