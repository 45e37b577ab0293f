from abc import ABC, abstractmethod


class BaseCacheDataStore(ABC):
    """A result cache. ``retrieve(key)`` gives the stored value, or None when nothing (alive) is
    stored; ``store(key, value, ttl)`` keeps the value, for ``ttl`` seconds when it is given.
    Any object with these two operations serves a ``PipelineLoader``; one whose truth value is
    false counts as no cache."""

    @abstractmethod
    def retrieve(self, key):
        pass

    @abstractmethod
    def store(self, key, value, ttl=None):
        pass
