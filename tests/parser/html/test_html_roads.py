"""Both HTML roads end to end over the pinned HTML corpus (tests/loader/html/html_corpus.py):
loader, parser, StructuredElementChunker."""
import logging
import os
import sys

import pytest

from orvant.chunker.structured_element.structured_element_chunker import StructuredElementChunker
from orvant.loader.html import HTMLFlatLoader, HTMLNestedLoader
from orvant.parser.html import HTMLFlatParser, HTMLNestedParser

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "loader", "html"))
from html_corpus import corpus  # noqa: E402

MARKS = ("combine_prev", "line_break")  # continuation and line-break marks never leave the walk
NESTED_ONLY = ("list_type", "group_id", "index", "is_list_first_item", "formats", "link", "parent_id",
               "element_id", "combine_prev", "line_break")


# The pages that have a body (a page without one has no record to road-test).
PAGES = [(name, text) for name, text in corpus() if "<body" in text.lower()]


def test_the_corpus_holds_the_pinned_pages():
    assert len(PAGES) > 40


@pytest.mark.parametrize("name, text", PAGES, ids=[n for n, _ in PAGES])
def test_nested_road(name, text, caplog):
    tree = HTMLNestedLoader().load(text)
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


@pytest.mark.parametrize("name, text", PAGES, ids=[n for n, _ in PAGES])
def test_flat_road(name, text):
    records = HTMLFlatLoader().load(text)
    parsed = HTMLFlatParser().parse(records)
    assert parsed is records and records
    for r in records:
        assert not any(k in r["metadata"] for k in NESTED_ONLY), r
    chunks = StructuredElementChunker().chunk(parsed)
    assert all(not any(k in c["metadata"] for k in MARKS) for c in chunks)
