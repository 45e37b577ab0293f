"""The loaders against a short transcription of their description over parsel and scrapy."""

import copy

import pytest

from orvant.loader.html import HTMLFlatLoader, HTMLNestedLoader
from orvant.loader.html.exception import HtmlLoadException
import html_parsel_transcription as peer
from html_corpus import GENERATED, corpus

PAGES = [(name, text) for name, text in corpus() if "<html" in text.lower() and "</html>" in text.lower()]


def mask_nested(tree):
    """Table records are the grid builder's (compared by its own tests); the transcription keeps a
    marker in their place. Page metadata is compared without its clock."""
    stack = [copy.deepcopy(tree)]
    out = stack[0]
    while stack:
        items = stack.pop()
        for r in items:
            r.get("metadata", {}).pop("loaded_datetime", None)
            if r.get("tag") == "table" and isinstance(r.get("content"), list):
                r["content"] = [peer.TABLE_MARK]
            elif isinstance(r.get("content"), list):
                stack.append(r["content"])
    return out


def mask_flat(records):
    out = []
    for r in copy.deepcopy(records):
        r["metadata"].pop("loaded_datetime", None)
        if r["structure"] == "table":
            r = {"table": r["metadata"]["html_tags"]}
        out.append(r)
    return out


def test_the_corpus_has_real_pages():
    assert len(PAGES) > len(GENERATED)


@pytest.mark.parametrize("name, text", PAGES, ids=[n for n, _ in PAGES])
def test_nested_tree_matches_the_transcription(name, text):
    try:
        want = peer.nested_load(text)
    except IndexError:
        with pytest.raises(HtmlLoadException):
            HTMLNestedLoader().load(text)
        return
    assert mask_nested(HTMLNestedLoader().load(text)) == mask_nested(want)


@pytest.mark.parametrize("name, text", PAGES, ids=[n for n, _ in PAGES])
def test_flat_records_match_the_transcription(name, text):
    assert mask_flat(HTMLFlatLoader().load(text)) == mask_flat(peer.flat_load(text))
