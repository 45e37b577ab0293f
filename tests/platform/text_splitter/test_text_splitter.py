import os
import sys

import pytest

from orvant import _core

Splitter = _core.platform.text_splitter.RecursiveCharacterTextSplitter
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))


def test_settings_and_defaults():
    s = Splitter(separators=["\n"], chunk_size=1800, chunk_overlap=360)
    assert (s._chunk_size, s._chunk_overlap, s._separators) == (1800, 360, ["\n"])
    d = Splitter()
    assert (d._chunk_size, d._chunk_overlap, d._separators) == (4000, 200, ["\n\n", "\n", " ", ""])


@pytest.mark.parametrize(
    "size, overlap, message",
    [
        (10, 11, "Got a larger chunk overlap (11) than chunk size (10), should be smaller."),
        (0, 0, "chunk_size must be > 0, got 0"),
        (10, -1, "chunk_overlap must be >= 0, got -1"),
    ],
)
def test_unusable_sizes(size, overlap, message):
    with pytest.raises(ValueError) as e:
        Splitter(chunk_size=size, chunk_overlap=overlap)
    assert str(e.value) == message


def test_pieces_are_substrings_counted_in_code_points():
    # astral characters and a lone surrogate count one each, and survive unchanged
    text = "\U0001F600\U0001F600\U0001F600 \ud800bc. " * 20
    pieces = Splitter(chunk_size=12, chunk_overlap=4).split_text(text)
    assert pieces and all(p in text and len(p) <= 12 for p in pieces)
    assert "\ud800bc." in pieces[0]


def test_blank_text_gives_no_piece():
    assert Splitter().split_text(" \n\n\t") == []


sys.path.insert(0, os.path.join(ROOT, "bench"))
import splitter_compare  # noqa: E402


# Skipped only outside CI: CI installs the pinned JavaScript splitter (scripts/install-deps).
@pytest.mark.skipif(not splitter_compare.js_available() and not os.environ.get("CI"),
                    reason="the JavaScript splitter is not installed: run scripts/install-deps")
def test_same_pieces_as_javascript_splitter():
    for name, n, pieces, bad in splitter_compare.compare(splitter_compare.make_corpus(12)):
        assert pieces > n
        assert bad == [], name
