"""Ctrl-C and an exit are never swallowed: an exception that is not an Exception (KeyboardInterrupt,
SystemExit), raised inside a load, a parse or a chunk where the core calls back into Python,
reaches the caller as it is, never wrapped in the road's own error nor logged away."""

import _thread
from typing import List

import pytest

import orvant.loader.html.utils.html_utils as html_utils
from orvant.chunker.structured_element.structured_element_chunker import StructuredElementChunker
from orvant.loader.html import HTMLFlatLoader, HTMLNestedLoader
from orvant.loader.html.utils.flat_table_utils import FlatTableUtils
from orvant.loader.html.utils.removed_components import RemovedComponents
from orvant.model.element import Element
from orvant.parser.html import HTMLNestedParser
from orvant.parser.html.nested.html_json_processor import HTMLJsonProcessor
from orvant.parser.table import TableCaptionParser

PAGE = ("<html><head><title>T</title></head><body><h1>Head</h1><p class='x'>para</p>"
        "<table><tr><td>a</td></tr></table></body></html>")
META = {"source": "s", "source_type": "html", "loaded_datetime": "2026-12-12 10:00:00", "charset": "utf-8"}
PDF = {"source": "doc.pdf", "source_type": "pdf", "loaded_datetime": "2026-12-12 10:00:00"}


def ctrl_c():
    """A real SIGINT, taken while Python code runs."""
    _thread.interrupt_main()
    for _ in range(100000):
        pass
    raise AssertionError("the interrupt was not taken")


def keyboard_interrupt():
    raise KeyboardInterrupt


def system_exit():
    raise SystemExit(3)


INTERRUPTS = {"Ctrl-C": (ctrl_c, KeyboardInterrupt), "KeyboardInterrupt": (keyboard_interrupt, KeyboardInterrupt),
              "SystemExit": (system_exit, SystemExit)}


def interrupting_filter(interrupt):
    class Interrupting(RemovedComponents):
        def get_partial_class(self):
            interrupt()
    return Interrupting()


def load_with_filter(loader):
    return lambda interrupt, monkeypatch: loader().load(PAGE, removed_components=interrupting_filter(interrupt))


def load_with_head(loader):
    def road(interrupt, monkeypatch):
        monkeypatch.setattr(html_utils, "extract_html_head", lambda *args: interrupt())
        return loader().load(PAGE)
    return road


class InterruptingIndex:
    def __init__(self, interrupt):
        self.interrupt = interrupt

    def __index__(self):
        self.interrupt()


def tree_with_width(interrupt):
    table = {"tag": "table", "class": None, "metadata": dict(META), "content": [{
        "table_meta": {"table_row_type": ["body"], "max_char_count_per_column": [InterruptingIndex(interrupt)]},
        "table_content": [["a"]]}]}
    return [table]


class InterruptingRecord:
    def __init__(self, interrupt):
        self.interrupt = interrupt

    @property
    def metadata(self):
        self.interrupt()


class InterruptingCopy:
    def __init__(self, interrupt):
        self.interrupt = interrupt

    def __deepcopy__(self, memo):
        self.interrupt()


def chunk_with_enricher(interrupt, monkeypatch):
    def enrich(chunk: Element, elements: List[Element]) -> Element:
        interrupt()
    records = [{"text": "Some text.", "structure": "paragraph", "metadata": dict(PDF)}]
    return StructuredElementChunker().chunk(records, enrich_chunk=enrich)


def caption_with_extractor(interrupt, monkeypatch):
    def extract(text):
        interrupt()
    records = [{"text": t, "structure": s, "metadata": dict(PDF)}
               for t, s in (("Table 1. Sales by quarter.", "paragraph"), ("| T |", "table"))]
    return TableCaptionParser().parse(records, max_caption_length=5, upper_caption_extractor=extract)


ROADS = {
    "flat loader, filter": load_with_filter(HTMLFlatLoader),
    "nested loader, filter": load_with_filter(HTMLNestedLoader),
    "flat loader, page head": load_with_head(HTMLFlatLoader),
    "nested loader, page head": load_with_head(HTMLNestedLoader),
    "nested parser, table width": lambda interrupt, mp: HTMLNestedParser().parse(tree_with_width(interrupt)),
    "nested processor, table width": lambda interrupt, mp: HTMLJsonProcessor().process_item(tree_with_width(interrupt)),
    "flat table rows": lambda interrupt, mp: FlatTableUtils().generate_tables([InterruptingRecord(interrupt)]),
    "page title element": lambda interrupt, mp: html_utils.extract_html_title_tag(InterruptingCopy(interrupt)),
    "chunk enricher": chunk_with_enricher,
    "caption extractor": caption_with_extractor,
}


@pytest.mark.parametrize("interrupt", list(INTERRUPTS))
@pytest.mark.parametrize("road", list(ROADS))
def test_an_interrupt_reaches_the_caller_as_it_is(road, interrupt, monkeypatch):
    raise_it, expected = INTERRUPTS[interrupt]
    with pytest.raises(BaseException) as caught:
        ROADS[road](raise_it, monkeypatch)
    assert type(caught.value) is expected
