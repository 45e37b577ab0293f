"""A caller's number is read as Python's own functions read one: an integer option takes what
operator.index() takes (an int subclass, numpy's integers, any object with __index__), a real option
what math functions take (__float__ too); what Python refuses is refused with the error Python gives."""

import math
import operator
import sys
from pathlib import Path

import numpy
import pytest

from orvant.chunker.table import TableChunker
from orvant.chunker.table.table_chunker import RecursiveCharacterTextSplitter
from orvant.loader.pdf.pdf_loader_utils import bbox_to_coordinates, is_object_inside_box
from orvant.parser.document import PDFParser
from orvant.parser.html.nested.html_json_processor import HTMLJsonProcessor
from orvant.parser.html.nested.html_nested_parser import HTMLNestedParser
from orvant.parser.table import TableCaptionParser
from orvant.platform.cache_store import SQLiteCacheDataStore

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "chunker"))
from chunker_records import table_record  # noqa: E402


class IntSubclass(int):
    pass


class FloatSubclass(float):
    pass


class Index:
    def __init__(self, n):
        self.n = n

    def __index__(self):
        return self.n


class Real:
    def __init__(self, x):
        self.x = x

    def __float__(self):
        return self.x


class IndexGivingText:
    def __index__(self):
        return "7"


class FailingNumber:
    def __index__(self):
        raise ValueError("no number today")

    __float__ = __index__


# Makers of numbers Python takes as integers (and so as reals too).
INTEGERS = {"int subclass": IntSubclass, "numpy.int64": numpy.int64, "__index__": Index}
# Makers of numbers Python takes as reals only.
REALS = {"float subclass": FloatSubclass, "numpy.float64": numpy.float64, "__float__": lambda n: Real(float(n))}
# What Python refuses (for an integer, the reals too), whatever the number.
REFUSED = {
    "str": str,
    "__index__ giving a str": lambda n: IndexGivingText(),
    "__index__ failing": lambda n: FailingNumber(),
    "plain object": lambda n: object(),
}

PAGE = {"source": "s", "source_type": "html", "loaded_datetime": "2026-12-12 10:00:00", "charset": "utf-8"}
PDF = {"source": "doc.pdf", "source_type": "pdf", "loaded_datetime": "2026-12-12 10:00:00"}


def nested_page_with_widths(width):
    table = {"tag": "table", "class": None, "content": [{
        "table_meta": {"table_row_type": ["header", "body"], "max_char_count_per_column": [width, 1]},
        "table_content": [["name", "v"], ["abcdefghijk", "w"]]}]}
    table["metadata"] = dict(PAGE)
    return [r["text"] for r in HTMLNestedParser().parse([table])]


def table_chunks(size):
    rows = [["name", "value"]] + [["row%d" % i, str(i)] for i in range(6)]
    return [c["text"] for c in TableChunker(chunk_size=size).chunk([table_record(rows)])]


def split_text(size):
    splitter = RecursiveCharacterTextSplitter(separators=[" "], chunk_size=size, chunk_overlap=size)
    return splitter.split_text("aa bb cc dd ee ff gg")


def captions(limit, option):
    def el(text, structure="paragraph"):
        return {"text": text, "structure": structure, "metadata": dict(PDF)}
    records = [el("Table 1:"), el("sales by quarter"), el("x" * 6), el("| T |", "table")]
    options = {"max_caption_elements": 3, option: limit}
    return [r["text"] for r in TableCaptionParser().parse(records, **options)]


def pdf_structures(tolerance):
    def el(text, page, bottom, top, size=10):
        md = dict(PDF, font_family="Times", font_size=size, coordinates=[50, 500, bottom, top],
                  layout_height=842, page_number=page)
        return {"text": text, "structure": "uncategorized", "metadata": md}
    records = []
    for p in range(1, 9):
        if p <= 4:
            records.append(el("Run", p, 60 + p % 2 * 6, 50 + p % 2 * 6))
        records.append(el("Body text of the page, long enough to set the body style.", p, 400, 390))
    return [r["structure"] for r in PDFParser().parse(records, header_footer_tolerance=tolerance)]


def cache_ttl(ttl, tmp_path):
    store = SQLiteCacheDataStore(tmp_path / "cache.sqlite")
    try:
        store.store("k", [1], ttl=ttl)
        return store.retrieve("k")
    finally:
        store.close()


def inside_at_thresholds(threshold):
    """Which of objects lying 0%, 25%, ... 100% of their area outside a box count as inside."""
    box = [0, 100, 100, 0]
    return [is_object_inside_box([0, 100, 100 + 25 * k, 25 * k], box, threshold) for k in range(5)]


def integer_readings(value):
    return operator.index(value)


def real_readings(value):
    return math.isfinite(value)


# option: (its reading by the core, Python's own reading of such a number, the number it is given)
OPTIONS = {
    "nested table widths": (nested_page_with_widths, integer_readings, 7),
    "table chunk size": (table_chunks, integer_readings, 70),
    "text splitter sizes": (split_text, integer_readings, 7),
    "max caption length": (lambda v: captions(v, "max_caption_length"), real_readings, 28),
    "max caption elements": (lambda v: captions(v, "max_caption_elements"), real_readings, 2),
    "header footer tolerance": (pdf_structures, real_readings, 6),
    "box threshold": (inside_at_thresholds, real_readings, 1),
    "box corners": (lambda v: bbox_to_coordinates([v, 2, 30, 40]), real_readings, 7),
    "cache ttl": (None, real_readings, 600),
}


def reading(option, tmp_path):
    run = OPTIONS[option][0]
    return (lambda v: cache_ttl(v, tmp_path)) if run is None else run


def number_cases():
    for option, (_, python_reading, _) in OPTIONS.items():
        takes = dict(INTEGERS)
        if python_reading is real_readings:
            takes.update(REALS)
        for name in takes:
            yield pytest.param(option, takes[name], id="%s-%s" % (option, name))


def refused_cases():
    for option, (_, python_reading, _) in OPTIONS.items():
        refused = dict(REFUSED)
        if python_reading is integer_readings:
            refused.update(REALS)
        for name in refused:
            yield pytest.param(option, refused[name], id="%s-%s" % (option, name))


@pytest.mark.parametrize("option, make", number_cases())
def test_a_number_python_takes_reads_as_the_plain_number(option, make, tmp_path):
    n = OPTIONS[option][2]
    read = reading(option, tmp_path)
    expected = read(n)
    assert expected  # the plain number gives a result to compare with
    assert read(make(n)) == expected


@pytest.mark.parametrize("option, make", refused_cases())
def test_what_python_refuses_gives_the_error_python_gives(option, make, tmp_path):
    _, python_reading, n = OPTIONS[option]
    with pytest.raises(Exception) as python:
        python_reading(make(n))
    read = reading(option, tmp_path)
    if option == "nested table widths":
        # the page road logs a failure; the row printer raises it
        def read(v):
            return HTMLJsonProcessor().print_row(["ab", "c"], [v, 1])
    with pytest.raises(type(python.value)):
        read(make(n))


def test_a_width_python_takes_keeps_the_page():
    assert nested_page_with_widths(numpy.int64(3)) == nested_page_with_widths(3) != []
