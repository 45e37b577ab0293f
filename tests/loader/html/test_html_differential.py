"""The loaders against a short transcription of their description over parsel, scrapy and tabulate,
on the pinned corpus (html_corpus). Where a page reaches one of the loaders' own rules that part
from the description, the transcription says so, and the page is compared with an expectation
written here instead."""

import pytest

from orvant.loader.html import HTMLFlatLoader, HTMLNestedLoader
from orvant.loader.html.exception import HtmlLoadException
import html_parsel_transcription as peer
from html_corpus import corpus

PAGES = [(name, text) for name, text in corpus() if "<html" in text.lower() and "</html>" in text.lower()]
PLAIN = [(name, text) for name, text in PAGES if not name.startswith("mend-")]


def test_the_corpus_is_the_pinned_set():
    names = [name for name, _ in PAGES]
    assert len(names) == 47 and len(set(names)) == len(names)
    assert {"mend-hidden-input", "mend-cell-text", "mend-span-bounds", "texinfo-1", "reference-4"} <= set(names)


@pytest.mark.parametrize("name, text", PLAIN, ids=[n for n, _ in PLAIN])
def test_nested_tree_matches_the_transcription(name, text):
    try:
        want = peer.nested_load(text)
    except IndexError:
        with pytest.raises(HtmlLoadException):
            HTMLNestedLoader().load(text)
        return
    assert peer.MENDS == set(), f"{name} reaches the loaders' own rules: give it an expectation of its own"
    assert peer.mask_nested(HTMLNestedLoader().load(text)) == peer.mask_nested(want)


@pytest.mark.parametrize("name, text", PLAIN, ids=[n for n, _ in PLAIN])
def test_flat_records_match_the_transcription(name, text):
    want = peer.flat_load(text)
    assert peer.MENDS == set(), f"{name} reaches the loaders' own rules: give it an expectation of its own"
    assert peer.mask_flat(HTMLFlatLoader().load(text)) == peer.mask_flat(want)


# The pages that reach the loaders' own rules, each with what the transcription notes and the flat
# records' (text, html_tags) and tables' raw_table, written out by hand from the rules.
MENDS = {
    # hidden and password fields hold tokens and secrets: no record
    "mend-hidden-input": ({"hidden input"}, [("Hidden", ["title"]), ("shown", ["body", "form", "input"])], []),
    # cell text as written: "|" and line breaks escaped in the pipe text, numbers not re-formatted
    "mend-cell-text": (
        {"cell text escaped", "cell text as written"},
        [("Cells", ["title"]),
         ("| a\\|b   |      n |\n"
          "|:-------|-------:|\n"
          "| x<br>y | 007    |\n"
          "| z      |   1.50 |", ["body", "table"])],
        [[["a|b", "n"], ["x\ny", "007"], ["z", "1.50"]]]),
    # a column span of 0 counts one column, a negative row span one row; the grid is as wide as
    # its widest row
    "mend-span-bounds": (
        {"span bounds"},
        [("Bounds", ["title"]),
         ("| Data 1   | Data 2   | Data 3   |\n"
          "|:---------|:---------|:---------|\n"
          "| z        | y        |          |\n"
          "| p        | q        | r        |\n"
          "| s        |          |          |", ["body", "table"])],
        [[["Data 1", "Data 2", "Data 3"], ["z", "y", ""], ["p", "q", "r"], ["s", "", ""]]]),
    # a table nested in a cell stands in the cell's text as its pipe text, escaped in the outer one
    "mend-nested-table": (
        {"cell text escaped", "cell text as written"},
        [("Nested", ["title"]),
         ("| Data 1" + " " * 90 + "| Data 2   |\n"
          "|:" + "-" * 96 + "|:---------|\n"
          "| outer<br>\\| Data 1   \\| Data 2   \\|<br>\\|:---------\\|:---------\\|<br>\\| in       \\| ner"
          "      \\| | x        |", ["body", "table"])],
        [[["Data 1", "Data 2"],
          ["outer\n| Data 1   | Data 2   |\n|:---------|:---------|\n| in       | ner      |", "x"]]]),
}


@pytest.mark.parametrize("name", sorted(MENDS))
def test_pages_that_reach_the_loaders_own_rules(name):
    text = dict(PAGES)[name]
    mends, records, tables = MENDS[name]
    peer.flat_load(text)
    assert peer.MENDS == mends
    got = HTMLFlatLoader().load(text)
    assert [(r["text"], r["metadata"]["html_tags"]) for r in got] == records
    assert [r["metadata"]["raw_table"] for r in got if r["structure"] == "table"] == tables
