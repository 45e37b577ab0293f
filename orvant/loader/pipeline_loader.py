"""Runs a chain of loaders over one source, with an optional result cache."""

import logging

from orvant.platform.cache_store import BaseCacheDataStore, generate_cache_key  # noqa: F401
from orvant.platform.logging import LoggerManager
from orvant.utils.stage_handover import handed_over_form

# Attribute and option names whose values are credentials: shown masked in the log.
_CREDENTIAL_MARKS = ("key", "secret", "password", "passwd", "token", "credential")
_MASK = "***"


def _is_credential(name):
    lowered = str(name).lower()
    return any(mark in lowered for mark in _CREDENTIAL_MARKS)


def _masked(mapping):
    return {name: (_MASK if _is_credential(name) and value else value) for name, value in mapping.items()}


class _LoggerName:
    """A logger as the cache key shows it: by its name, without the level its repr carries (which
    the application may change between two loads)."""

    def __init__(self, logger):
        self.name = logger.name

    def __repr__(self):
        return f"<Logger {self.name}>"


def _without_levels(mapping):
    return {name: (_LoggerName(value) if isinstance(value, logging.Logger) else value)
            for name, value in mapping.items()}


class PipelineLoader:
    """Calls its loaders in the order they were added, each with the source, the previous
    loader's output as ``loaded_elements`` and the call's keyword options, and returns the last
    output (between two of our own loaders the records are handed over without copies: see
    orvant.utils.stage_handover). With a cache store, a result is looked up first and stored after a fresh load
    (keyword option ``ttl``: its time to live, in seconds)."""

    def __init__(self, cache_data_store=None):
        self.loaders = []
        self.cache_data_store = cache_data_store
        self.logger = LoggerManager().get_logger(self.__class__.__name__)

    def add_loader(self, loader):
        self.loaders.append(loader)

    def load(self, source, **kwargs):
        cache_key = None
        if self.cache_data_store:
            cache_key_prefix = self._get_pipeline_loader_cache_key_prefix(**kwargs)
            self.logger.debug("Cache key prefix: " + self._cache_key_prefix(kwargs, _masked))
            cache_key = generate_cache_key(source, cache_key_prefix)
            cached = self.cache_data_store.retrieve(cache_key)
            if cached:
                self.logger.info(f"Cache found for {source} with cache key: {cache_key}")
                return cached

        loaded_elements = []
        handing = False  # whether loaded_elements came from one of our loaders, held by nobody else
        for loader in self.loaders:
            taking = handed_over_form(loader, "load")
            load = taking if handing and taking else loader.load
            loaded_elements = load(source=source, loaded_elements=loaded_elements, **kwargs)
            handing = taking is not None

        if self.cache_data_store and cache_key:
            self.logger.info(f"Storing cache for {source} with cache key: {cache_key}")
            self.cache_data_store.store(cache_key, loaded_elements, kwargs.get("ttl"))
        return loaded_elements

    def _get_pipeline_loader_cache_key_prefix(self, **kwargs):
        return self._cache_key_prefix(kwargs, lambda mapping: mapping)

    def _cache_key_prefix(self, kwargs, render):
        loader_identifiers = [
            f"{type(loader).__name__}:{render(_without_levels(getattr(loader, '__dict__', {})))}"
            for loader in self.loaders
        ]
        loaders_info = "_".join(loader_identifiers)
        sorted_kwargs = _without_levels(dict(sorted(kwargs.items())))
        kwargs_info = str(render(sorted_kwargs))
        return f"{loaders_info}_{kwargs_info}"
