import logging

import pytest

import orvant.loader.pipeline_loader as pipeline_module
from orvant.loader import BaseLoader, PipelineLoader
from orvant.platform.cache_store import generate_cache_key


class Recorder(BaseLoader):
    def __init__(self, tag, **settings):
        self.tag = tag
        for k, v in settings.items():
            setattr(self, k, v)
        self.calls = []

    def load(self, source, loaded_elements=None, **kwargs):
        self.calls.append((source, loaded_elements, kwargs))
        return list(loaded_elements) + [self.tag]


class Other(BaseLoader):
    def load(self, source, loaded_elements=None, **kwargs):
        return list(loaded_elements) + ["other"]


class Counting(BaseLoader):
    runs = 0

    def load(self, source, loaded_elements=None, **kwargs):
        Counting.runs += 1
        return list(loaded_elements) + ["a"]


class Failing(BaseLoader):
    def load(self, source, loaded_elements=None, **kwargs):
        raise RuntimeError("broken")


class DictStore:
    """A cache store kept in a dict, recording the calls made on it."""

    def __init__(self, truthy=True):
        self.data = {}
        self.calls = []
        self.truthy = truthy

    def __bool__(self):
        return self.truthy

    def retrieve(self, key):
        self.calls.append(("retrieve", key))
        return self.data.get(key)

    def store(self, key, value, ttl):
        self.calls.append(("store", key, value, ttl))
        self.data[key] = value


def messages(caplog):
    return [(r.levelname, r.getMessage()) for r in caplog.records if r.name == "PipelineLoader"]


def test_no_loaders_no_store_gives_a_new_empty_list():
    p = PipelineLoader()
    a, b = p.load("x"), p.load("x")
    assert a == [] and a is not b
    assert p.loaders == [] and p.cache_data_store is None
    assert p.logger.name == "PipelineLoader"


def test_loaders_run_in_order_on_each_others_output():
    first, second = Recorder("a"), Recorder("b")
    p = PipelineLoader()
    p.add_loader(first)
    p.add_loader(second)
    p.add_loader(first)
    assert p.load("doc.pdf", opt=1) == ["a", "b", "a"]
    assert first.calls[0] == ("doc.pdf", [], {"opt": 1})
    assert second.calls[0] == ("doc.pdf", ["a"], {"opt": 1})
    assert first.calls[1] == ("doc.pdf", ["a", "b"], {"opt": 1})


def test_a_failing_loader_stops_the_chain_and_nothing_is_stored():
    store, after = DictStore(), Recorder("late")
    p = PipelineLoader(store)
    p.add_loader(Failing())
    p.add_loader(after)
    with pytest.raises(RuntimeError, match="broken"):
        p.load("x")
    assert after.calls == [] and [c[0] for c in store.calls] == ["retrieve"]


def test_a_loaded_elements_option_is_a_type_error():
    p = PipelineLoader()
    p.add_loader(Recorder("a"))
    with pytest.raises(TypeError):
        p.load("x", loaded_elements=[1])


def test_cache_key_does_not_change_with_logging_levels():
    class Keeping:
        def __init__(self):
            self.logger = logging.getLogger("orvant.test.keeping")

        def load(self, source, loaded_elements=None, **kwargs):
            return ["a"]

    p = PipelineLoader(cache_data_store=DictStore())
    p.add_loader(Keeping())
    option_logger = logging.getLogger("orvant.test.option")
    levels = []
    for level in (logging.WARNING, logging.DEBUG, logging.ERROR, logging.NOTSET):
        for logger in (p.loaders[0].logger, option_logger):
            logger.setLevel(level)
        levels.append(p._get_pipeline_loader_cache_key_prefix(ttl=5, log=option_logger))
    assert levels[0] == levels[1] == levels[2] == levels[3]
    assert "orvant.test.keeping" in levels[0] and "orvant.test.option" in levels[0]
    other = logging.getLogger("orvant.test.other")
    assert p._get_pipeline_loader_cache_key_prefix(ttl=5, log=other) != levels[0]


def test_cache_miss_then_hit(caplog):
    caplog.set_level(logging.DEBUG)
    store = DictStore()
    p = PipelineLoader(cache_data_store=store)
    p.add_loader(Counting())
    Counting.runs = 0
    assert p.load("doc.txt", ttl=60) == ["a"]
    key = generate_cache_key("doc.txt", p._get_pipeline_loader_cache_key_prefix(ttl=60))
    assert store.calls == [("retrieve", key), ("store", key, ["a"], 60)]
    hit = p.load("doc.txt", ttl=60)
    assert hit is store.data[key] and Counting.runs == 1
    prefix = p._get_pipeline_loader_cache_key_prefix(ttl=60)
    assert messages(caplog) == [
        ("DEBUG", "Cache key prefix: " + prefix),
        ("INFO", f"Storing cache for doc.txt with cache key: {key}"),
        ("DEBUG", "Cache key prefix: " + prefix),
        ("INFO", f"Cache found for doc.txt with cache key: {key}"),
    ]


def test_ttl_is_none_when_absent_and_empty_results_are_stored():
    store = DictStore()
    p = PipelineLoader(store)
    assert p.load("x") == []
    assert store.calls[-1][0] == "store" and store.calls[-1][2:] == ([], None)
    # A stored value that is false counts as not found: loaded and stored again.
    p.load("x")
    assert [c[0] for c in store.calls] == ["retrieve", "store", "retrieve", "store"]


def test_a_false_store_counts_as_no_store(caplog):
    caplog.set_level(logging.DEBUG)
    store = DictStore(truthy=False)
    p = PipelineLoader(store)
    p.add_loader(Recorder("a"))
    assert p.load("x") == ["a"]
    assert store.calls == [] and messages(caplog) == []


def test_an_empty_key_is_looked_up_but_never_stored(monkeypatch, caplog):
    caplog.set_level(logging.INFO)
    store = DictStore()
    monkeypatch.setattr(pipeline_module, "generate_cache_key", lambda source, prefix: "")
    p = PipelineLoader(store)
    p.add_loader(Recorder("a"))
    assert p.load("x") == ["a"]
    assert store.calls == [("retrieve", "")] and messages(caplog) == []
    store.data[""] = ["cached"]
    assert p.load("x") == ["cached"]


def test_prefix_rendering():
    p = PipelineLoader(DictStore())
    assert p._get_pipeline_loader_cache_key_prefix(b=2, a=1) == "_{'a': 1, 'b': 2}"
    assert p._get_pipeline_loader_cache_key_prefix(a=1, b=2) == p._get_pipeline_loader_cache_key_prefix(b=2, a=1)
    assert p._get_pipeline_loader_cache_key_prefix(ttl=1) != p._get_pipeline_loader_cache_key_prefix(ttl=2)
    p.add_loader(Other())
    p.add_loader(Recorder("t"))
    assert p._get_pipeline_loader_cache_key_prefix() == "Other:{}_Recorder:{'tag': 't', 'calls': []}_{}"


def test_equal_pipelines_give_equal_keys_and_order_matters():
    def build(*loaders):
        p = PipelineLoader(DictStore())
        for loader in loaders:
            p.add_loader(loader)
        return p._get_pipeline_loader_cache_key_prefix(x=1)

    assert build(Recorder("a"), Other()) == build(Recorder("a"), Other())
    assert build(Recorder("a"), Other()) != build(Other(), Recorder("a"))
    assert build(Recorder("a")) != build(Recorder("b"))


def test_source_reaches_the_key_unnormalised():
    assert generate_cache_key("./a.txt", "_{}") != generate_cache_key("a.txt", "_{}")


def test_credentials_never_reach_the_log_but_still_key_the_cache(caplog):
    caplog.set_level(logging.DEBUG)
    secrets = ["s3cr3t-api-value", "hunter2-password", "tok-999", "client-secret-x"]
    loader = Recorder("a", api_key=secrets[0], password=secrets[1], endpoint="https://svc.example")
    p = PipelineLoader(DictStore())
    p.add_loader(loader)
    p.load("doc.pdf", access_token=secrets[2], client_secret=secrets[3], ttl=5)
    text = "\n".join(r.getMessage() for r in caplog.records)
    assert "Cache key prefix: " in text and "https://svc.example" in text and "'***'" in text
    for s in secrets:
        assert s not in text
    # The key is still made from the full settings: another key, another cache entry.
    other = Recorder("a", api_key="another", password=secrets[1], endpoint="https://svc.example")
    q = PipelineLoader(DictStore())
    q.add_loader(other)
    assert p._get_pipeline_loader_cache_key_prefix() != q._get_pipeline_loader_cache_key_prefix()
