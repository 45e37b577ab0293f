from orvant.platform.cache_store.base_cache_data_store import BaseCacheDataStore
from orvant.platform.cache_store.cache_key import generate_cache_key

__all__ = ["BaseCacheDataStore", "generate_cache_key"]
