"""The loaders against a short transcription of their description over parsel and scrapy."""

import pytest

from orvant.loader.html import HTMLFlatLoader, HTMLNestedLoader
from orvant.loader.html.exception import HtmlLoadException
import html_parsel_transcription as peer
from html_corpus import GENERATED, corpus

# The transcription takes about a second per 100 kB: the test takes the generated pages and an
# even sample of at most 150 pages of up to 60 kB; bench/html_loaders_bench.py --compare runs the
# whole corpus.
_ALL = [(name, text) for name, text in corpus()
        if "<html" in text.lower() and "</html>" in text.lower() and len(text) <= 60_000]
_REAL = [page for page in _ALL if page[0].startswith("/")]
PAGES = [page for page in _ALL if not page[0].startswith("/")] + _REAL[::-(-len(_REAL) // 150) or 1]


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
    assert peer.mask_nested(HTMLNestedLoader().load(text)) == peer.mask_nested(want)


@pytest.mark.parametrize("name, text", PAGES, ids=[n for n, _ in PAGES])
def test_flat_records_match_the_transcription(name, text):
    assert peer.mask_flat(HTMLFlatLoader().load(text)) == peer.mask_flat(peer.flat_load(text))
