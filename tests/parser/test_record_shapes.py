"""Every stage that reads element records takes exactly the records that Element.from_list_dict
takes: a record of another shape that the record model accepts (an OrderedDict from
json.load(object_pairs_hook=OrderedDict), a dict subclass, a str subclass, metadata in another
order...) gives what its plain form gives, and one it refuses fails with the record model's own
exception."""

import collections
import json
import os
import subprocess
import sys
import types

import pytest

from orvant.loader.pdf.pdf_plumber_loader import PDFPlumberLoader
from orvant.model.element import Element
from orvant.parser.document.docx_parser import DOCXParser
from orvant.parser.document.pdf_parser import PDFParser
from orvant.parser.document.txt_parser import TXTParser
from orvant.parser.document.xlsx_parser import XLSXParser
from orvant.parser.table.table_caption_parser import TableCaptionParser

_FIXTURES = os.path.join(os.path.dirname(__file__), "..", "fixtures")
_OUT = os.path.abspath(os.path.join(_FIXTURES, "out"))
_THIN = os.path.join(_OUT, "tables_thin_lines.pdf")  # one table on page 1, box [72, 332, 160, 100]


@pytest.fixture(scope="module")
def thin_table_pdf():
    if not os.path.exists(_THIN):
        subprocess.run([sys.executable, os.path.join(_FIXTURES, "gen_pdf_tables.py"), _OUT], check=True)
    return _THIN


class Sub(dict):
    pass


class Text(str):
    pass


class Box(list):
    pass


def metadata(**extra):
    md = {"source": "s.pdf", "source_type": "pdf", "loaded_datetime": "2026-01-01 00:00:00", "page_number": 1,
          "coordinates": [80, 90, 120, 110], "font_size": 10, "font_family": "F", "raw_table": [["x", "y"]]}
    md.update(extra)
    return md


def records():
    """A caption line inside the fixture's table box and a table after it."""
    return [{"text": "Table 1: prices", "structure": "uncategorized", "metadata": metadata()},
            {"text": "| x | y |", "structure": "table",
             "metadata": metadata(coordinates=[72, 332, 300, 200], raw_table=[["a", "b"], ["1", "2"]])}]


def reshaped(change):
    out = records()
    change(out)
    return out


def ordered(rs):
    return [collections.OrderedDict([(k, collections.OrderedDict(v) if k == "metadata" else v) for k, v in r.items()])
            for r in rs]


# Shapes the record model accepts.
ACCEPTED = {
    "json object_pairs_hook=OrderedDict": lambda: json.loads(json.dumps(records()),
                                                             object_pairs_hook=collections.OrderedDict),
    "OrderedDict records and metadata": lambda: ordered(records()),
    "dict subclass records and metadata": lambda: [Sub(r, metadata=Sub(r["metadata"])) for r in records()],
    "str subclass text": lambda: reshaped(lambda rs: rs[0].update(text=Text(rs[0]["text"]))),
    "str subclass structure": lambda: reshaped(lambda rs: rs[1].update(structure=Text("table"))),
    "str subclass source": lambda: reshaped(lambda rs: rs[0]["metadata"].update(source=Text("s.pdf"))),
    "declared fields last": lambda: reshaped(lambda rs: rs[0].update(metadata=dict(
        list(rs[0]["metadata"].items())[3:] + list(rs[0]["metadata"].items())[:3]))),
    "metadata a read-only mapping": lambda: reshaped(
        lambda rs: rs[0].update(metadata=types.MappingProxyType(rs[0]["metadata"]))),
    "list subclass box": lambda: reshaped(lambda rs: rs[0]["metadata"].update(coordinates=Box([80, 90, 120, 110]))),
    "extra top-level key": lambda: reshaped(lambda rs: rs[0].update(kept="no")),
    "records in a tuple": lambda: tuple(records()),
    "records from a generator": lambda: (r for r in records()),
}

# Shapes the record model refuses, each with its own exception.
REFUSED = {
    "record a list": lambda: reshaped(lambda rs: rs.__setitem__(0, list(rs[0].items()))),
    "no structure": lambda: reshaped(lambda rs: rs[0].pop("structure")),
    "OrderedDict without metadata": lambda: [collections.OrderedDict(text="t", structure="uncategorized")],
    "metadata a list": lambda: reshaped(lambda rs: rs[0].update(metadata=list(rs[0]["metadata"].items()))),
    "metadata key not a string": lambda: reshaped(lambda rs: rs[0]["metadata"].update({1: "one"})),
    "source a number": lambda: reshaped(lambda rs: rs[1]["metadata"].update(source=1)),
    "no loaded_datetime in a dict subclass": lambda: reshaped(
        lambda rs: rs.__setitem__(0, Sub(rs[0], metadata=Sub({k: v for k, v in rs[0]["metadata"].items()
                                                               if k != "loaded_datetime"})))),
    "text none": lambda: reshaped(lambda rs: rs[0].update(text=None)),
    "records not iterable": lambda: 7,
}


def stages(pdf):
    return {
        "PDFParser": lambda rs: PDFParser().parse(loaded_elements=rs),
        "DOCXParser": lambda rs: DOCXParser().parse(loaded_elements=rs),
        "XLSXParser": lambda rs: XLSXParser().parse(loaded_elements=rs),
        "TXTParser": lambda rs: TXTParser().parse(loaded_elements=rs),
        "TableCaptionParser": lambda rs: TableCaptionParser().parse(loaded_elements=rs),
        "table merge": lambda rs: PDFPlumberLoader().load(pdf, loaded_elements=rs),
    }


STAGES = ["PDFParser", "DOCXParser", "XLSXParser", "TXTParser", "TableCaptionParser", "table merge"]


def undated(result):
    return [{**r, "metadata": {**r["metadata"], "loaded_datetime": ""}} for r in result]


@pytest.mark.parametrize("stage", STAGES)
@pytest.mark.parametrize("shape", sorted(ACCEPTED))
def test_a_shape_the_record_model_accepts_gives_what_its_plain_form_gives(stage, shape, thin_table_pdf):
    run = stages(thin_table_pdf)[stage]
    plain = Element.to_list_dict(Element.from_list_dict(ACCEPTED[shape]()))
    assert undated(run(ACCEPTED[shape]())) == undated(run(plain))


@pytest.mark.parametrize("stage", STAGES)
@pytest.mark.parametrize("shape", sorted(REFUSED))
def test_a_shape_the_record_model_refuses_fails_with_its_exception(stage, shape, thin_table_pdf):
    with pytest.raises(Exception) as by_model:
        Element.from_list_dict(REFUSED[shape]())
    with pytest.raises(Exception) as by_stage:
        stages(thin_table_pdf)[stage](REFUSED[shape]())
    assert (type(by_stage.value), str(by_stage.value)) == (type(by_model.value), str(by_model.value))
