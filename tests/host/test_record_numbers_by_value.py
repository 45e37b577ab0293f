"""A number a record holds is one value whatever object holds it: records whose numbers are numpy's,
Decimals, Fractions or int and float subclasses give what the same records with plain numbers give,
through PDFParser's style, page and position tables and through the merge of tables into the text
records by page (and the font style the merged table takes from them). The caller's numbers come
back as the objects they were."""

import os
import subprocess
import sys
from decimal import Decimal
from fractions import Fraction

import numpy
import pytest

from orvant.loader.pdf import PDFMinerLoader, PDFPlumberLoader
from orvant.loader.pdf.pdf_loader_utils import merge_loaded_elements_by_coordinates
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
