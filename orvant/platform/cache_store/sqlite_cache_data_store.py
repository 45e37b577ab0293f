import os

from orvant import _core
from orvant.platform.cache_store.base_cache_data_store import BaseCacheDataStore


class SQLiteCacheDataStore(BaseCacheDataStore):
    """A cache store in an SQLite database file (``":memory:"``: kept in this object only).
    Values are kept as JSON text, so they come back as JSON gives them (tuples as lists, keys as
    strings); ``ttl`` counts seconds, None keeps a value until it is replaced."""

    def __init__(self, path=":memory:"):
        self.path = os.fspath(path)
        self._db = _core.platform.cache_store.SQLiteCacheStore(self.path)

    def __repr__(self):
        return f"{type(self).__name__}(path={self.path!r})"

    def retrieve(self, key):
        return self._db.retrieve(key)

    def store(self, key, value, ttl=None):
        self._db.store(key, value, ttl)

    def purge_expired(self):
        """Removes expired entries; returns how many."""
        return self._db.purge_expired()

    def close(self):
        self._db.close()
