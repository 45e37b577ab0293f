import importlib
import os
import subprocess
import sys

import pytest

import orvant.parser
from orvant.parser import BaseParser, PipelineParser


class Recorder(BaseParser):
    def __init__(self, tag, calls):
        self.tag, self.calls = tag, calls

    def parse(self, loaded_elements, **kwargs):
        self.calls.append((self.tag, list(loaded_elements), dict(kwargs)))
        kwargs["mutated"] = True
        kwargs.pop("shared", None)
        return loaded_elements + [self.tag]


def test_exports():
    assert orvant.parser.__all__ == ["BaseParser", "PipelineParser"]
    assert importlib.import_module("orvant.parser.document").__all__ == ["DOCXParser", "PDFParser", "XLSXParser", "TXTParser"]
    assert importlib.import_module("orvant.parser.table").__all__ == ["TableCaptionParser"]


def test_importing_the_package_loads_no_subpackage():
    code = "import sys, orvant.parser; print(sorted(m for m in sys.modules if m.startswith('orvant.parser.')))"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True, env=env).stdout
    assert out.strip() == "['orvant.parser.base_parser', 'orvant.parser.pipeline_parser']"


def test_empty_pipeline_returns_the_very_list():
    given = []
    assert PipelineParser().parse(given) is given
    assert PipelineParser().parse(given, loaded_elements=1) is given


def test_parsers_run_in_order_and_twice_with_the_same_options():
    calls = []
    first, second = Recorder("a", calls), Recorder("b", calls)
    pipeline = PipelineParser()
    for p in (first, second, first):
        pipeline.add_parser(p)
    shared = object()
    assert pipeline.parse(["x"], shared=shared, unknown=1) == ["x", "a", "b", "a"]
    assert [(tag, seen) for tag, seen, _ in calls] == [("a", ["x"]), ("b", ["x", "a"]), ("a", ["x", "a", "b"])]
    assert all(kw == {"shared": shared, "unknown": 1} for _, _, kw in calls)
    assert pipeline.parsers == [first, second, first]


def test_one_parser_result_comes_back_as_is():
    sentinel = object()

    class Odd(BaseParser):
        def parse(self, loaded_elements, **kwargs):
            return sentinel

    pipeline = PipelineParser()
    pipeline.add_parser(Odd())
    assert pipeline.parse([]) is sentinel
    assert pipeline.parse(elements=[]) is sentinel


def test_failures():
    calls = []
    pipeline = PipelineParser()
    pipeline.add_parser(Recorder("a", calls))
    with pytest.raises(TypeError):
        pipeline.parse([], loaded_elements=[])
    assert calls == []
    pipeline.add_parser(object())
    with pytest.raises(AttributeError):
        pipeline.parse([])
    assert len(calls) == 1
    inner = PipelineParser()
    outer = PipelineParser()
    outer.add_parser(inner)
    with pytest.raises(TypeError):
        outer.parse([])


def test_contract_is_abstract():
    class NoParse(BaseParser):
        pass

    with pytest.raises(TypeError):
        NoParse()
