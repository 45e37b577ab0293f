"""Records crossing between Python and the core: what comes back is new at every level of lists,
tuples and dicts, keeps every other object as given, and equals what went in but for the stage's
own changes; stages with nothing to do give the same records as when they work; the cyclic
collector is back in the caller's state afterwards, errors included."""

import copy
import gc
import os

import pytest

from orvant import _core
from orvant.loader import BaseLoader, PipelineLoader
from orvant.loader.pdf import PDFMinerLoader
from orvant.loader.pdf.pdf_plumber_loader import PDFPlumberLoader
from orvant.model.element import Element
from orvant.parser import BaseParser, PipelineParser
from orvant.parser.document import PDFParser, TXTParser
from orvant.parser.table import TableCaptionParser
from orvant.utils.stage_handover import handed_over_form

_OUT = os.path.join(os.path.dirname(__file__), "..", "fixtures", "out")
BASE = {"source": "doc.pdf", "source_type": "pdf", "loaded_datetime": "2026-12-12 10:00:00"}


class Tag(str):
    """A str subclass: the core keeps such values as the very object."""


class Opaque:
    pass


class Row(list):
    """A list subclass: the record model rebuilds it as a list."""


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


class Given(BaseLoader):
    """A caller's loader: returns the records it was made with, and keeps them."""

    def __init__(self, records):
        self.records = records

    def load(self, source, loaded_elements=None, **kwargs):
        return self.records


class Keeper(BaseParser):
    """A caller's parser: returns what it is given, and keeps it."""

    def __init__(self):
        self.kept = []

    def parse(self, loaded_elements, **kwargs):
        self.kept.append(loaded_elements)
        return loaded_elements


def pipeline(cls, *stages):
    out = cls()
    for stage in stages:
        (out.add_loader if cls is PipelineLoader else out.add_parser)(stage)
    return out


STAGES = {
    "pdf parser": lambda rs: PDFParser().parse(rs),
    "parser pipeline": lambda rs: pipeline(PipelineParser, PDFParser(), TableCaptionParser()).parse(rs),
    "loader pipeline after a caller's loader": lambda rs: pipeline(
        PipelineLoader, Given(rs), PDFPlumberLoader()).load(pdf_without_tables()),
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


def typed(value):
    """The value with the type of every object and the order of every dict's keys in it; the load
    times left out (two loads a second apart differ in them), and objects without a value of their
    own (records() makes a new Opaque each time) by their type alone."""
    if isinstance(value, dict):
        return type(value), [(k, "-" if k == "loaded_datetime" else typed(v)) for k, v in value.items()]
    if isinstance(value, (list, tuple)):
        return type(value), [typed(v) for v in value]
    return type(value), value if isinstance(value, (str, int, float)) else None


def road_one_by_one(path, kwargs):
    text = PDFMinerLoader().load(path, **kwargs)
    loaded = PDFPlumberLoader().load(path, loaded_elements=text, **kwargs)
    return loaded, TableCaptionParser().parse(PDFParser().parse(loaded, **kwargs), **kwargs)


def road_through_pipelines(path, kwargs):
    loaded = pipeline(PipelineLoader, PDFMinerLoader(), PDFPlumberLoader()).load(path, **kwargs)
    return loaded, pipeline(PipelineParser, PDFParser(), TableCaptionParser()).parse(loaded, **kwargs)


@pytest.mark.parametrize("name", ["pdf_report.pdf", "pdf_table.pdf", "tables_pipeline.pdf", "tables_filled_only.pdf"])
@pytest.mark.parametrize("kwargs", [{}, {"lower_element_is_caption": True, "remove_caption_from_element": True}])
def test_pipelines_give_what_the_stages_give_one_by_one(name, kwargs):
    path = os.path.join(_OUT, name)
    assert os.path.exists(path), "run tests/fixtures/generate first"
    assert typed(road_through_pipelines(path, kwargs)) == typed(road_one_by_one(path, kwargs))


def unusual_records():
    """Usual records, among them some that a copy does not give back as they are: one with a key
    of its own, one holding a list subclass, one holding nested containers and other objects."""
    out = [r for r in records() if list(r["metadata"])[0] == "source"]
    out.append(span("Extra key on the record itself.", 360))
    out[-1]["note"] = "kept out of the copy"
    out.append(span("A list subclass in the metadata.", 380, rows=Row([1, 2])))
    return out


HANDED_OVER = {
    "table loader, no table": lambda stage, rs: stage(PDFPlumberLoader(), "load")(
        source=pdf_without_tables(), loaded_elements=rs),
    "caption parser, no table": lambda stage, rs: stage(TableCaptionParser(), "parse")(loaded_elements=rs),
    "caption parser, a table": lambda stage, rs: stage(TableCaptionParser(), "parse")(
        loaded_elements=rs + [span("Table 1: Figures", 395, "paragraph"), span("| a |", 400, "table")],
        remove_caption_from_element=True),
}


@pytest.mark.parametrize("stage", HANDED_OVER)
def test_records_handed_over_equal_what_the_stage_gives_a_caller(stage):
    public = HANDED_OVER[stage](lambda s, name: getattr(s, name), unusual_records())
    given = unusual_records()
    handed = HANDED_OVER[stage](handed_over_form, given)
    assert typed(handed) == typed(public)
    assert typed(given) == typed(unusual_records())
    # Records a copy would equal come back themselves; one with a key of its own never does.
    assert any(got is r for got in handed for r in given)
    assert all(set(got) == {"text", "structure", "metadata"} for got in handed)


def test_a_callers_parser_between_ours_shares_no_container_with_what_comes_after_it():
    keeper = Keeper()
    out = pipeline(PipelineParser, PDFParser(), keeper, TableCaptionParser()).parse(records())
    seen = {id(c) for rec in keeper.kept[0] for _, c in containers(rec)}
    assert out and keeper.kept[0]
    assert not [path for rec in out for path, c in containers(rec) if id(c) in seen]


class Inherits(TableCaptionParser):
    pass


class OwnParse(TableCaptionParser):
    calls = 0

    def parse(self, loaded_elements, **kwargs):
        OwnParse.calls += 1
        return super().parse(loaded_elements, **kwargs)


class OwnHandOver(TableCaptionParser):
    def _parse_handed_over(self, loaded_elements, **kwargs):
        raise AssertionError("not ours: never called")


def replaced_parse():
    parser = TableCaptionParser()
    parser.parse = lambda loaded_elements, **kwargs: loaded_elements
    return parser


FORMS = [
    ("our parser", TableCaptionParser, "parse", True),
    ("our loader", PDFPlumberLoader, "load", True),
    ("our subclass without a parse of its own", Inherits, "parse", True),
    ("a subclass with its own parse", OwnParse, "parse", False),
    ("a subclass with its own hand-over form", OwnHandOver, "parse", False),
    ("parse replaced on the instance", replaced_parse, "parse", False),
    ("a caller's parser", Keeper, "parse", False),
    ("a caller's loader", lambda: Given([]), "load", False),
]


@pytest.mark.parametrize("name,make,method,handed", FORMS, ids=[f[0] for f in FORMS])
def test_only_our_own_stages_as_they_are_take_records_handed_over(name, make, method, handed):
    assert (handed_over_form(make(), method) is not None) is handed
    if method == "parse":
        stage = make()
        OwnParse.calls = 0
        out = pipeline(PipelineParser, PDFParser(), stage).parse(records())
        assert OwnParse.calls == (1 if make is OwnParse else 0)
        assert [r["text"] for r in out if r["text"].strip()] == [r["text"] for r in records() if r["text"].strip()]
