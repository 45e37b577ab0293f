"""A number a record holds is one value whatever object holds it: records whose numbers are numpy's
(0-d arrays too), Decimals, Fractions or int and float subclasses give what the same records with
plain numbers give, through PDFParser's style, page and position tables and through the merge of
tables into the text records by page (and the font style the merged table takes from them). Two
numbers are one exactly when Python says they are equal, whatever their kinds. The caller's numbers
come back as the objects they were."""

import math
import os
import subprocess
import sys
from decimal import Decimal
from fractions import Fraction

import numpy
import pytest

from orvant.loader.pdf import PDFMinerLoader, PDFPlumberLoader, TextInjectPDFPlumberLoader
from orvant.loader.pdf.pdf_loader_utils import (bbox_to_coordinates, is_object_inside_box,
                                                merge_loaded_elements_by_coordinates)
from orvant.model import Element
from orvant.parser.document import PDFParser

_FIXTURES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "fixtures")
MANUAL = os.path.join(_FIXTURES, "out", "manual.pdf")


class IntSubclass(int):
    pass


class FloatSubclass(float):
    pass


# Makers of a number equal to the plain one given.
NUMBERS = {
    "numpy.float64": numpy.float64,
    "numpy.int64": numpy.int64,
    "numpy.float32": numpy.float32,
    "Decimal": Decimal,
    "Fraction": Fraction,
    "int subclass": IntSubclass,
    "float subclass": FloatSubclass,
    "numpy 0-d array": numpy.array,
}

DECLARED = ("source", "source_type", "loaded_datetime")


def held_as(records, make, keys=None):
    """The records with every number of their metadata (under `keys`, or under any key), those in
    lists and tuples too, made by `make`."""
    def number(v):
        if isinstance(v, (list, tuple)):
            return type(v)(number(x) for x in v)
        if isinstance(v, bool) or not isinstance(v, (int, float)):
            return v
        made = make(v)
        assert made == v and type(made) is not type(v)
        return made
    out = []
    for r in records:
        md = {k: v if k in DECLARED or (keys and k not in keys) else number(v) for k, v in r["metadata"].items()}
        out.append(dict(r, metadata=md))
    return out


@pytest.fixture(scope="module")
def manual():
    """The manual's text records (PDFMinerLoader) and its table records alone (PDFPlumberLoader)."""
    if not os.path.exists(MANUAL):
        subprocess.run([sys.executable, os.path.join(_FIXTURES, "gen_pdf_manual.py"), os.path.dirname(MANUAL)],
                       check=True)
    return PDFMinerLoader().load(MANUAL), PDFPlumberLoader().load(MANUAL)


@pytest.mark.parametrize("make", NUMBERS.values(), ids=NUMBERS.keys())
def test_the_pdf_parser_groups_styles_pages_and_positions_by_value(manual, make):
    text, _ = manual
    plain = PDFParser().parse(text)
    assert {"title", "heading 1", "heading 2", "heading 3", "header", "footer"} <= {r["structure"] for r in plain}
    given = held_as(text, make)
    parsed = PDFParser().parse(given)
    assert parsed == plain
    assert all(p["metadata"]["font_size"] is g["metadata"]["font_size"] for p, g in zip(parsed, given))


def loader_merge(text, tables):
    merged = PDFPlumberLoader().load(MANUAL, loaded_elements=text)
    for r in merged:  # each load stamps its tables with the time of the load
        r["metadata"]["loaded_datetime"] = None
    return merged


def element_merge(text, tables):
    merged = merge_loaded_elements_by_coordinates(Element.from_list_dict(tables), Element.from_list_dict(text))
    return Element.to_list_dict(merged)


def table_cells(records):
    return [r for r in records if r["metadata"]["page_number"] != 2 or r["metadata"]["font_size"] not in (7, 9)]


def page_2(records):
    return [r for r in records if r["metadata"]["page_number"] != 2]


# The text records the tables merge into: (which, the texts on either side of the table once merged)
TEXTS = {
    "whole": (lambda records: records, ("The tool reads", "Page 2")),
    "without the table's cells": (table_cells, ("The tool reads", "Page 2")),  # placed by its top edge
    "without page 2": (page_2, ("Page 1", "Backup Tool Manual")),  # placed between pages 1 and 3
}

# case: (the merge, the text records, which records hold the numbers, which numbers: every number
# or the font sizes alone, of which the table takes the prevailing one)
CASES = {
    "table loader, numbers in the text": (loader_merge, "whole", "text", None),
    "table loader, font sizes in the text": (loader_merge, "whole", "text", {"font_size"}),
    "elements, numbers in the text": (element_merge, "whole", "text", None),
    "elements, font sizes in the text": (element_merge, "whole", "text", {"font_size"}),
    "elements, numbers in the table": (element_merge, "whole", "tables", None),
    "table placed by its top edge, numbers in the text": (element_merge, "without the table's cells", "text", None),
    "table placed by its top edge, numbers in the table": (element_merge, "without the table's cells", "tables", None),
    "table placed between pages, numbers in the text": (element_merge, "without page 2", "text", None),
    "table placed between pages, numbers in the table": (element_merge, "without page 2", "tables", None),
}


@pytest.mark.parametrize("make", NUMBERS.values(), ids=NUMBERS.keys())
@pytest.mark.parametrize("case", CASES)
def test_the_merge_compares_pages_and_tallies_font_sizes_by_value(manual, case, make):
    merge, which, side, keys = CASES[case]
    select, around = TEXTS[which]
    text, tables = select(manual[0]), manual[1]
    plain = merge(text, tables)
    at = [k for k, r in enumerate(plain) if r["structure"] == "table"]
    assert len(at) == 1
    assert [plain[at[0] + d]["text"][:len(t)] for d, t in zip((-1, 1), around)] == list(around)
    if which == "whole":
        assert len(plain) < len(text)  # the table took the place of its cells' records
        assert plain[at[0]]["metadata"]["font_size"] == 7  # the size of most of the cells' characters
    if side == "text":
        text = held_as(text, make, keys)
    else:
        tables = held_as(tables, make, keys)
    assert merge(text, tables) == plain


# Pairs of numbers, the core to take them as one exactly when Python's == does.
NAN = float("nan")
PAIRS = {
    "Fraction(1, 3), 1/3": (Fraction(1, 3), 1 / 3),
    "Fraction(1, 2), 0.5": (Fraction(1, 2), 0.5),
    "Fraction(1, 3), Fraction(2, 6)": (Fraction(1, 3), Fraction(2, 6)),
    "Decimal(2**53+1), 2**53": (Decimal(2 ** 53 + 1), 2 ** 53),
    "Decimal(2**53+1), float(2**53)": (Decimal(2 ** 53 + 1), float(2 ** 53)),
    "Decimal(2**53+1), 2**53+1": (Decimal(2 ** 53 + 1), 2 ** 53 + 1),
    "Decimal(2**53), float(2**53)": (Decimal(2 ** 53), float(2 ** 53)),
    "Decimal('0.1'), 0.1": (Decimal("0.1"), 0.1),
    "Decimal('0.1'), Fraction(1, 10)": (Decimal("0.1"), Fraction(1, 10)),
    "Decimal('0.1'), Decimal('0.10')": (Decimal("0.1"), Decimal("0.10")),
    "Decimal('0.1'), Decimal('0.2')": (Decimal("0.1"), Decimal("0.2")),
    "Decimal('0.5'), 0.5": (Decimal("0.5"), 0.5),
    "Decimal('12.0'), 12": (Decimal("12.0"), 12),
    "numpy.True_, True": (numpy.True_, True),
    "numpy.True_, 1.0": (numpy.True_, 1.0),
    "numpy.False_, 0": (numpy.False_, 0),
    "numpy.True_, numpy.False_": (numpy.True_, numpy.False_),
    "numpy.array(12.0), 12": (numpy.array(12.0), 12),
    "numpy.array(0.1), 0.1": (numpy.array(0.1), 0.1),
    "numpy.array(7), numpy.int64(7)": (numpy.array(7), numpy.int64(7)),
    "numpy.array(0.1), numpy.float32(0.1)": (numpy.array(0.1), numpy.float32(0.1)),
    "numpy.float32(0.1), 0.1": (numpy.float32(0.1), 0.1),
    "numpy.float32(0.1), float(numpy.float32(0.1))": (numpy.float32(0.1), float(numpy.float32(0.1))),
    "numpy.float32(0.1), numpy.float64(0.1)": (numpy.float32(0.1), numpy.float64(0.1)),
    "numpy.float32(0.5), numpy.float64(0.5)": (numpy.float32(0.5), numpy.float64(0.5)),
    "numpy.float32(12), 12": (numpy.float32(12), 12),
    "numpy.int64(2**53+1), 2**53+1": (numpy.int64(2 ** 53 + 1), 2 ** 53 + 1),
    "10**400, 10**400+1": (10 ** 400, 10 ** 400 + 1),
    "10**400, Decimal(10**400)": (10 ** 400, Decimal(10 ** 400)),
    "10**400, Fraction(10**400)": (10 ** 400, Fraction(10 ** 400)),
    "10**400, inf": (10 ** 400, float("inf")),
    "Decimal('Infinity'), inf": (Decimal("Infinity"), float("inf")),
    "Decimal('1e400'), 10**400": (Decimal("1e400"), 10 ** 400),
    "int subclass 2**53+1, float(2**53)": (IntSubclass(2 ** 53 + 1), float(2 ** 53)),
    "int subclass 7, 7.0": (IntSubclass(7), 7.0),
    "float subclass 0.1, Decimal('0.1')": (FloatSubclass(0.1), Decimal("0.1")),
    "nan, nan": (NAN, float("nan")),
    "numpy nan, nan": (numpy.float64("nan"), NAN),
    "Decimal('NaN'), Decimal('NaN')": (Decimal("NaN"), Decimal("NaN")),
}


def python_equal(a, b):
    equal = bool(a == b)
    if equal and not isinstance(a, numpy.ndarray) and not isinstance(b, numpy.ndarray):
        assert hash(a) == hash(b)  # a pair Python itself groups as one key
    return equal


def span(text, size, family, top):
    return {"text": text, "structure": "uncategorized",
            "metadata": {"source": "doc.pdf", "source_type": "pdf", "loaded_datetime": "2026-12-12 10:00:00",
                         "font_size": size, "font_family": family, "coordinates": [10, 90, top + 10, top],
                         "layout_width": 100, "layout_height": 1000, "page_number": 1}}


def ordered(x):
    """Whether a font size of `x` is a number the PDF parser compares (not NaN, not past the double
    range)."""
    try:
        return not math.isnan(float(x))
    except OverflowError:
        return False


@pytest.mark.parametrize("pair", [p for p in PAIRS if all(ordered(x) for x in PAIRS[p])])
def test_the_pdf_parser_takes_two_font_sizes_as_one_style_as_python_compares_them(pair):
    a, b = PAIRS[pair]
    # The body text's style is the smallest; the first larger style met is the title, the next
    # heading 1: the second span is a title too exactly when its size is the first one's.
    records = [span("body text of the page", -1, "Body", 300), span("A", a, "Head", 400), span("B", b, "Head", 500)]
    structures = [r["structure"] for r in PDFParser().parse(records)]
    assert structures[:2] == ["paragraph", "title"]
    assert structures[2] == ("title" if python_equal(a, b) else "heading 1")


@pytest.mark.parametrize("pair", PAIRS)
def test_the_merge_tallies_two_font_sizes_as_one_as_python_compares_them(pair):
    a, b = PAIRS[pair]
    # Inside the table: three characters at another size, two at each of the pair's: the pair's
    # first size prevails exactly when the two are one size.
    table = {"text": "t", "structure": "table",
             "metadata": {"source": "doc.pdf", "source_type": "pdf", "loaded_datetime": "2026-12-12 10:00:00",
                          "coordinates": [0, 100, 1000, 0], "page_number": 1}}
    text = [span("abc", 9, "F", 100), span("ab", a, "F", 200), span("ab", b, "F", 300)]
    merged = Element.to_list_dict(merge_loaded_elements_by_coordinates(
        Element.from_list_dict([table]), Element.from_list_dict(text)))
    assert [r["structure"] for r in merged] == ["table"]
    assert merged[0]["metadata"]["font_size"] is (a if python_equal(a, b) else 9)


# Places that read a number as a double, given an int past the double range: they refuse it as
# float() refuses it, where Python's own arithmetic on it would not end in a float.
HUGE = 10 ** 400


def record_with(**metadata):
    record = span("x", 10, "B", 300)
    return dict(record, metadata={**record["metadata"], **metadata})


READERS = {
    "font size": lambda: PDFParser().parse([span("body", 10, "Body", 300), span("big", HUGE, "Head", 400)]),
    "page height": lambda: PDFParser().parse([record_with(layout_height=HUGE)] * 2),
    "page number": lambda: PDFParser().parse([record_with(page_number=HUGE)]),
    "box top": lambda: PDFParser().parse([span("x", 10, "B", HUGE)]),
    "box edge": lambda: is_object_inside_box([0, HUGE, 10, 0], [0, 100, 100, 0]),
    "word size threshold": lambda: TextInjectPDFPlumberLoader().load(MANUAL, font_size_threshold=HUGE),
}


@pytest.mark.parametrize("reader", READERS)
def test_a_number_past_the_double_range_is_refused_as_float_refuses_it(reader):
    with pytest.raises(OverflowError, match="too large to convert to float"):
        READERS[reader]()


# Where Python compares such an int with a finite number, or rounds it, the core gives what Python
# gives.
@pytest.mark.parametrize("call, python_gives", [
    (lambda: is_object_inside_box([0, 1, 1, 0], [0, 2, 2, 0], HUGE), False),
    (lambda: is_object_inside_box([0, 1, 1, 0], [0, 2, 2, 0], -HUGE), True),
    (lambda: bbox_to_coordinates([HUGE, 1, -HUGE, 2]), [HUGE, -HUGE, 2, 1]),
], ids=["threshold", "negative threshold", "box rounded"])
def test_an_int_past_the_double_range_compares_and_rounds_as_python_does(call, python_gives):
    assert call() == python_gives
