from orvant.platform.cache_store.base_cache_data_store import BaseCacheDataStore
from orvant.platform.cache_store.cache_key import generate_cache_key
from orvant.platform.cache_store.sqlite_cache_data_store import SQLiteCacheDataStore

__all__ = ["BaseCacheDataStore", "SQLiteCacheDataStore", "generate_cache_key"]
