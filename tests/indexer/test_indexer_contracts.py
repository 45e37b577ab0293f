import pytest

import orvant.indexer
import orvant.indexer.graph
import orvant.indexer.knowledge_graph
from orvant.indexer import BaseIndexer
from orvant.indexer.graph import LlamaIndexGraphRAGIndexer
from orvant.indexer.graph.graph_rag_indexer import BaseGraphRAGIndexer
from orvant.indexer.knowledge_graph import BaseKGIndexer, LlamaIndexKGIndexer


def test_package_exports():
    assert orvant.indexer.__all__ == ["BaseIndexer"]
    assert orvant.indexer.graph.__all__ == ["LlamaIndexGraphRAGIndexer"]
    assert orvant.indexer.knowledge_graph.__all__ == ["BaseKGIndexer", "LlamaIndexKGIndexer"]
    assert not hasattr(orvant.indexer.graph, "BaseGraphRAGIndexer")
    assert LlamaIndexGraphRAGIndexer.__mro__[1] is BaseGraphRAGIndexer
    assert BaseGraphRAGIndexer.__bases__[0] is BaseIndexer
    assert LlamaIndexKGIndexer.__bases__ == (BaseKGIndexer,)


class _Both:
    def index(self, elements, **kwargs):
        return super().index(elements, **kwargs)

    def delete(self, **kwargs):
        return super().delete(**kwargs)


@pytest.mark.parametrize("cls", [
    BaseIndexer,
    BaseGraphRAGIndexer,
    BaseKGIndexer,
    type("NoResolve", (_Both, BaseGraphRAGIndexer), {}),
    type("NoCascade", (_Both, BaseKGIndexer), {}),
    type("NoDelete", (BaseIndexer,), {"index": lambda self, elements, **kw: None}),
])
def test_incomplete_indexers_cannot_be_made(cls):
    with pytest.raises(TypeError):
        cls()


def test_base_operations_do_nothing_and_resolve_refuses():
    class Delegating(_Both, BaseGraphRAGIndexer):
        def resolve_entities(self):
            return super().resolve_entities()

    indexer = Delegating()
    assert indexer.index([1, 2], option=True) is None
    assert indexer.delete(document_id="d") is None
    with pytest.raises(NotImplementedError) as e:
        indexer.resolve_entities()
    assert str(e.value) == ""


def test_the_indexer_package_needs_only_the_standard_library():
    import subprocess
    import sys

    probe = ("import sys, orvant.indexer; "
             "print(sorted(m for m in sys.modules if m.startswith('orvant.') and m != 'orvant.indexer'))")
    out = subprocess.run([sys.executable, "-c", probe], check=True, capture_output=True, text=True,
                         env={"PYTHONPATH": ":".join(sys.path)}).stdout
    assert out.strip() == "['orvant.indexer.base_indexer']"
