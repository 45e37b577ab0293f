"""Both HTML roads end to end over the HTML pages that Debian packages install under
/usr/share/doc: loader, parser, StructuredElementChunker."""
import gzip
import logging
import os
import pathlib

import pytest

from orvant.chunker.structured_element.structured_element_chunker import StructuredElementChunker
from orvant.loader.html import HTMLFlatLoader, HTMLNestedLoader
from orvant.parser.html import HTMLFlatParser, HTMLNestedParser

CORPUS_ROOT = "/usr/share/doc"
MARKS = ("combine_prev", "line_break")  # continuation and line-break marks never leave the walk
NESTED_ONLY = ("list_type", "group_id", "index", "is_list_first_item", "formats", "link", "parent_id",
               "element_id", "combine_prev", "line_break")


def read(path):
    data = open(path, "rb").read()
    if path.endswith(".gz"):
        data = gzip.decompress(data)
    return data.decode("utf-8", "replace")


def corpus():
    """The pages under /usr/share/doc that the loaders take as HTML and that have a body (paths
    only: the texts are read by each test, so the session does not hold the corpus)."""
    pages = []
    for path in sorted(pathlib.Path(CORPUS_ROOT).rglob("*")):
        if path.is_file() and path.name.lower().endswith((".html", ".htm", ".html.gz", ".htm.gz")):
            low = read(str(path)).lower()
            if "<html" in low and "</html>" in low and "<body" in low:
                pages.append(str(path))
    return pages


PAGES = corpus()


def test_the_corpus_holds_pages():
    # base-passwd, an essential package, ships users-and-groups.html
    assert len(PAGES) >= 1


@pytest.mark.parametrize("path", PAGES, ids=[os.path.relpath(p, CORPUS_ROOT) for p in PAGES])
def test_nested_road(path, caplog):
    tree = HTMLNestedLoader().load(read(path))
    with caplog.at_level(logging.WARNING, logger="HTMLJsonProcessor"):
        records = HTMLNestedParser().parse(tree)
    assert [r.getMessage() for r in caplog.records if r.levelno >= logging.ERROR] == []
    assert records
    assert [r["metadata"]["element_id"] for r in records] == list(range(1, len(records) + 1))
    for r in records:
        assert not any(k in r["metadata"] for k in MARKS), r
        assert list(r) == ["text", "structure", "metadata"]
    # A parent, where one is named, is an element that came before.
    parents = [(r["metadata"]["parent_id"], r["metadata"]["element_id"]) for r in records if "parent_id" in r["metadata"]]
    assert all(0 <= parent < own for parent, own in parents), parents
    chunks = StructuredElementChunker().chunk(records)
    assert all(not any(k in c["metadata"] for k in MARKS) for c in chunks)


@pytest.mark.parametrize("path", PAGES, ids=[os.path.relpath(p, CORPUS_ROOT) for p in PAGES])
def test_flat_road(path):
    records = HTMLFlatLoader().load(read(path))
    parsed = HTMLFlatParser().parse(records)
    assert parsed is records and records
    for r in records:
        assert not any(k in r["metadata"] for k in NESTED_ONLY), r
    chunks = StructuredElementChunker().chunk(parsed)
    assert all(not any(k in c["metadata"] for k in MARKS) for c in chunks)
