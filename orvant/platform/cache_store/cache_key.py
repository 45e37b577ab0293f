from orvant import _core


def generate_cache_key(source, prefix):
    """A one-way key (SHA-256, hex) for a source loaded the way ``prefix`` describes."""
    return _core.platform.cache_store.generate_cache_key(source, prefix)
