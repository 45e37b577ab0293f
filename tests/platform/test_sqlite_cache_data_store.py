import re
import threading
import time

import pytest

from orvant import _core
from orvant.loader import BaseLoader, PipelineLoader
from orvant.platform.cache_store import BaseCacheDataStore, SQLiteCacheDataStore

RECORDS = [{"text": "caf\u00e9 \U0001f600", "structure": "paragraph",
            "metadata": {"source": "a.pdf", "source_type": "pdf", "loaded_datetime": "2024-01-01 00:00:00",
                         "coordinates": [1, 2, 3, 4], "score": 0.1, "big": 2**70, "none": None, "flag": True}}]


@pytest.fixture(params=["memory", "file"])
def store(request, tmp_path):
    s = SQLiteCacheDataStore(":memory:" if request.param == "memory" else tmp_path / "cache.sqlite")
    yield s
    s.close()


def test_store_and_retrieve(store):
    assert isinstance(store, BaseCacheDataStore) and bool(store)
    assert store.retrieve("missing") is None
    store.store("k", RECORDS)
    assert store.retrieve("k") == RECORDS
    store.store("k", [])
    assert store.retrieve("k") == []
    store.store("'; DROP TABLE cache; --", {"x": 1})
    assert store.retrieve("'; DROP TABLE cache; --") == {"x": 1} and store.retrieve("k") == []


def test_values_come_back_as_json_gives_them(store):
    store.store("k", {"t": (1, 2), 1: "one", "nan": float("inf")})
    assert store.retrieve("k") == {"t": [1, 2], "1": "one", "nan": float("inf")}
    with pytest.raises(TypeError):
        store.store("bad", [object()])
    assert store.retrieve("bad") is None


def test_expiry(store):
    store.store("short", [1], ttl=0.3)
    store.store("long", [2], ttl=3600)
    store.store("forever", [3], None)
    assert store.retrieve("short") == [1]
    time.sleep(0.4)
    assert store.retrieve("short") is None
    assert store.retrieve("long") == [2] and store.retrieve("forever") == [3]
    store.store("gone", [4], ttl=0)
    assert store.retrieve("gone") is None
    store.store("x", [5], ttl=0.01)
    time.sleep(0.05)
    assert store.purge_expired() == 1
    with pytest.raises(TypeError):
        store.store("k", [1], ttl="60")


def test_reopen_keeps_entries(tmp_path):
    path = tmp_path / "cache.sqlite"
    first = SQLiteCacheDataStore(path)
    first.store("k", RECORDS, 3600)
    first.store("brief", [1], 0.01)
    first.close()
    with pytest.raises(_core.platform.cache_store.StoreError):
        first.retrieve("k")
    time.sleep(0.05)
    again = SQLiteCacheDataStore(str(path))
    assert again.retrieve("k") == RECORDS and again.retrieve("brief") is None
    assert "cache.sqlite" in repr(again)


@pytest.mark.parametrize("name, content", [
    ("no/such/dir/c.sqlite", None),  # cannot be made
    ("garbage.sqlite", b"not a database, but long enough to have a header " * 40),
    ("cut.sqlite", None),  # a real store cut short after its header
])
def test_unusable_store_names_its_file(tmp_path, name, content):
    path = tmp_path / name
    if name == "cut.sqlite":
        whole = SQLiteCacheDataStore(path)
        whole.store("k", [{"text": "x" * 100000}])
        whole.close()
        for extra in ("-wal", "-shm"):
            (tmp_path / (name + extra)).unlink(missing_ok=True)
        data = path.read_bytes()
        path.write_bytes(data[:100] + b"\xff" * (len(data) - 100))
    elif content is not None:
        path.write_bytes(content)
    with pytest.raises(_core.platform.cache_store.StoreError, match=re.escape(str(path))):
        store = SQLiteCacheDataStore(path)
        store.retrieve("k")


def test_threads_share_one_store(tmp_path):
    store = SQLiteCacheDataStore(tmp_path / "c.sqlite")

    def work(n):
        for i in range(50):
            store.store(f"{n}-{i}", [n, i])
            assert store.retrieve(f"{n}-{i}") == [n, i]

    threads = [threading.Thread(target=work, args=(n,)) for n in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert store.retrieve("3-49") == [3, 49]


def test_pipeline_with_the_sqlite_store(tmp_path):
    runs = []

    class Loader(BaseLoader):
        def load(self, source, loaded_elements=None, **kwargs):
            runs.append(source)
            return RECORDS

    def pipeline():
        p = PipelineLoader(SQLiteCacheDataStore(tmp_path / "c.sqlite"))
        p.add_loader(Loader())
        return p

    assert pipeline().load("doc.pdf", ttl=60) == RECORDS
    assert pipeline().load("doc.pdf", ttl=60) == RECORDS  # another process would see it too
    assert runs == ["doc.pdf"]
    pipeline().load("doc.pdf", ttl=61)
    assert runs == ["doc.pdf", "doc.pdf"]


def test_pipeline_never_serves_a_replaced_file_from_the_cache(tmp_path):
    class Reader(BaseLoader):
        def load(self, source, loaded_elements=None, **kwargs):
            with open(source) as f:
                return [dict(RECORDS[0], text=f.read())]

    p = PipelineLoader(SQLiteCacheDataStore(tmp_path / "c.sqlite"))
    p.add_loader(Reader())
    doc = tmp_path / "doc.txt"
    for text in ["old", "new", "old"]:
        doc.write_text(text)
        assert p.load(str(doc))[0]["text"] == text
