import os
import subprocess
import sys

import pytest

import orvant.chunker
import orvant.chunker.structured_element
import orvant.chunker.table
from orvant.chunker import BaseChunker


@pytest.mark.parametrize(
    "package, names",
    [
        (orvant.chunker, ["BaseChunker"]),
        (orvant.chunker.table, ["CSV", "HTML", "MARKDOWN", "TableChunker"]),
        (orvant.chunker.structured_element, ["StructuredElementChunker"]),
    ],
)
def test_exports(package, names):
    assert package.__all__ == names
    assert all(hasattr(package, n) for n in names)


def test_contract():
    with pytest.raises(TypeError):
        BaseChunker()

    class Half(BaseChunker):
        pass

    with pytest.raises(TypeError):
        Half()

    class Whole(BaseChunker):
        def chunk(self, elements, **kwargs):
            return elements

    assert Whole().chunk([1]) == [1]


def test_chunker_and_table_packages_load_no_structured_chunker():
    code = ("import sys, orvant.chunker, orvant.chunker.table; "
            "print(any(m.startswith('orvant.chunker.structured_element') for m in sys.modules))")
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(p for p in sys.path if p)}
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, check=True)
    assert out.stdout.strip() == "False"
