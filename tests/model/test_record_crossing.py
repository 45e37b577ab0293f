"""Records crossing between Python and the core: what comes back is new at every level of lists,
tuples and dicts, keeps every other object as given, and equals what went in but for the stage's
own changes; stages with nothing to do give the same records as when they work; the cyclic
collector is back in the caller's state afterwards, errors included."""

import copy
import gc
import os

import pytest

from orvant import _core
from orvant.loader.pdf.pdf_plumber_loader import PDFPlumberLoader
from orvant.model.element import Element
from orvant.parser.document import PDFParser, TXTParser
from orvant.parser.table import TableCaptionParser

_OUT = os.path.join(os.path.dirname(__file__), "..", "fixtures", "out")
BASE = {"source": "doc.pdf", "source_type": "pdf", "loaded_datetime": "2026-12-12 10:00:00"}


class Tag(str):
    """A str subclass: the core keeps such values as the very object."""


class Opaque:
    pass


def span(text, top, structure="uncategorized", **extra):
    md = {**BASE, "font_family": "Times", "font_size": 10, "coordinates": [50, 500, top + 10, top],
          "layout_height": 842, "page_number": 1, **extra}
    return {"text": text, "structure": structure, "metadata": md}


def records():
    held = Opaque()
    out = [span("Body text long enough to be the body style of the page.", 300,
                nested={"rows": [[1, 2], (3, [4])], "t": (5, {"x": [6]})}, tag=Tag("t"), held=held),
           span("More body text long enough to be the body style.", 320),
           span("   ", 340)]
    # A record whose declared fields are not first: read the general way, reordered on the way out.
    out[1]["metadata"] = {"page_number": 1, **out[1]["metadata"]}
    return out


def containers(value, path=()):
    """(path, object) of every list, tuple and dict inside value."""
    if isinstance(value, dict):
        yield path, value
        for k, v in value.items():
            yield from containers(v, path + (k,))
    elif isinstance(value, (list, tuple)):
        yield path, value
        for i, v in enumerate(value):
            yield from containers(v, path + (i,))


def pdf_without_tables():
    path = os.path.join(_OUT, "tables_filled_only.pdf")
    assert os.path.exists(path), "run tests/fixtures/generate first"
    return path


STAGES = {
    "pdf parser": lambda rs: PDFParser().parse(rs),
    "txt parser": lambda rs: TXTParser().parse(rs),
    "caption parser, no table": lambda rs: TableCaptionParser().parse(rs),
    "caption parser, a table": lambda rs: TableCaptionParser().parse(rs + [span("| a |", 400, "table")]),
    "table loader, no table": lambda rs: PDFPlumberLoader().load(pdf_without_tables(), loaded_elements=rs),
}


@pytest.mark.parametrize("stage", STAGES)
def test_records_come_back_new_with_objects_kept(stage):
    given = records()
    held = given[0]["metadata"]["held"]
    before = copy.deepcopy(given, {id(held): held})
    out = STAGES[stage](given)
    assert given == before
    by_text = {r["text"]: r for r in out}
    for rec in given:
        if not rec["text"].strip():
            continue
        got = by_text[rec["text"]]
        assert list(got["metadata"])[:3] == ["source", "source_type", "loaded_datetime"]
        assert got["metadata"] == rec["metadata"]
        ours = dict(containers(got["metadata"]))
        for path, theirs in containers(rec["metadata"]):
            assert ours[path] is not theirs, path
            assert type(ours[path]) is type(theirs), path
        for key in ("tag", "held"):
            if key in rec["metadata"]:
                assert got["metadata"][key] is rec["metadata"][key]


@pytest.mark.parametrize("stage", ["caption parser", "table loader"])
def test_a_stage_with_nothing_to_do_gives_what_the_whole_work_gives(stage):
    given = records()
    if stage == "caption parser":
        quick = TableCaptionParser().parse(given)
        # A table far below the others captions nothing but makes the parser do its whole work.
        whole = TableCaptionParser().parse(given + [span("| a |", 800, "table")], upper_element_is_caption=False)[:-1]
    else:
        quick = PDFPlumberLoader().load(pdf_without_tables(), loaded_elements=given)
        whole = Element.to_list_dict(Element.from_list_dict(given))
    assert quick == whole
    assert [list(r["metadata"]) for r in quick] == [list(r["metadata"]) for r in whole]


def test_table_loader_without_tables_still_needs_page_numbers():
    given = records()
    del given[0]["metadata"]["page_number"]
    with pytest.raises(AttributeError):
        PDFPlumberLoader().load(pdf_without_tables(), loaded_elements=given)


@pytest.mark.parametrize("stage", STAGES)
@pytest.mark.parametrize("enabled", [True, False])
@pytest.mark.parametrize("fails", [False, True])
def test_collector_state_is_restored(stage, enabled, fails):
    given = records()
    if fails:
        given[1]["metadata"]["source"] = 7
    was = gc.isenabled()
    try:
        gc.enable() if enabled else gc.disable()
        if fails:
            with pytest.raises(Exception):
                STAGES[stage](given)
        else:
            STAGES[stage](given)
        assert gc.isenabled() is enabled
    finally:
        gc.enable() if was else gc.disable()


def test_copy_through_model_falls_back_to_the_model_for_unusual_records():
    given = records()
    given.append({"text": "x", "structure": "paragraph", "metadata": {"source": Tag("s"), "source_type": "pdf",
                                                                        "loaded_datetime": "d"}})
    assert _core.model.copy_through_model(given) == Element.to_list_dict(Element.from_list_dict(given))
    assert _core.model.copy_through_model(given, "page_number") is None
