"""The table loaders' merge into earlier element records gives what the public merge of Element
objects gives: the same records, key order and value types, or the same exception."""

import os

import pytest

from orvant.loader.pdf import pdf_loader_utils as u
from orvant.loader.pdf import pdf_plumber_loader
from orvant.loader.pdf.pdf_miner_loader import PDFMinerLoader
from orvant.loader.pdf.pdf_plumber_loader import PDFPlumberLoader
from orvant.loader.pdf.tabula_loader import TabulaLoader
from orvant.loader.pdf.text_inject_pdf_plumber_loader import TextInjectPDFPlumberLoader
from orvant.model.element import Element

from test_pdf_plumber_loader import tables_dir  # noqa: F401

THIN = "tables_thin_lines.pdf"  # one table on page 1, box [72, 332, 160, 100]


class Subclassed(list):
    pass


def rec(text, page=1, box=(80, 90, 120, 110), structure="uncategorized", **extra):
    meta = {"source": "s.pdf", "source_type": "pdf", "loaded_datetime": "2026-01-01 00:00:00"}
    if page is not None:
        meta["page_number"] = page
    if box is not None:
        meta["coordinates"] = list(box)
    meta.update(extra)
    return {"text": text, "structure": structure, "metadata": meta}


def around(*inside):
    return [rec("above", box=(72, 90, 60, 50)), *inside, rec("below", box=(72, 90, 300, 290)),
            rec("page two", page=2)]


def typed(v):
    if type(v) is dict:
        return "dict", [(k, typed(x)) for k, x in v.items()]
    if type(v) in (list, tuple):
        return type(v).__name__, [typed(x) for x in v]
    return type(v).__name__, v


def undated(records):
    return [typed({**r, "metadata": {**r["metadata"], "loaded_datetime": ""}}) for r in records]


def outcome(fn):
    try:
        return "records", undated(fn())
    except Exception as e:  # the very exception the public merge raises
        return "error", type(e), str(e)


def by_elements(loader, path, earlier, kwargs):
    tables = loader().load(path, **{k: v for k, v in kwargs.items() if k == "font_size_threshold"})
    return Element.to_list_dict(u.merge_loaded_elements_by_coordinates(
        Element.from_list_dict(tables), Element.from_list_dict(earlier), **kwargs))


def own_combiner(new, duplicates):
    new.metadata.font_family = "mine:" + ",".join(d.text for d in duplicates)
    return new


CASES = {
    "styles by characters": (around(rec("ééé", font_family="A", font_size=9),
                                    rec("abcd", box=(100, 120, 140, 130), font_family="B", font_size=True)), {}),
    "links gathered": (around(rec("a", links=[{"uri": "x", "n": (1, 2)}]), rec("b", box=(100, 120, 140, 130),
                                                                            links=({"uri": "y"},))), {}),
    "nested value types": (around(rec("a", font_color=(1.5, None, 2 ** 70), extra={"deep": [[1], (2,), {"k": None}]})), {}),
    "unhashable style": (around(rec("a", font_color=[1.5])), {}),
    "a tuple of records": (tuple(around(rec("a"))), {}),
    "float page": (around(rec("a", page=1.0)), {}),
    "subclassed list": (around(rec("a", links=Subclassed([{"u": 1}]), other=Subclassed([1]))), {}),
    "links as text": (around(rec("a", links="uv")), {}),
    "links none": (around(rec("a", links=None)), {}),
    "no page number": (around(rec("a", page=None)), {}),
    "no box on the table's page": (around(rec("a", box=None)), {}),
    "threshold": (around(rec("a", box=(60, 90, 120, 110))), {"is_object_inside_box_threshold": 0.5}),
    "threshold no number": (around(rec("a")), {"is_object_inside_box_threshold": "1"}),
    "own combiner": (around(rec("a"), rec("b", box=(100, 120, 140, 130))), {"merge_element_with_duplicates": own_combiner}),
    "the default combiner named": (around(rec("a", font_size=7)),
                                   {"merge_element_with_duplicates": u._merge_element_with_duplicates}),
    "structure not uncategorized": (around(rec("a", structure="title")), {}),
    "not a record": (around(rec("a"), {"text": "t", "structure": "uncategorized"}), {}),
    "declared field no str": (around({**rec("a"), "metadata": {**rec("a")["metadata"], "source": 3}}), {}),
}


@pytest.mark.parametrize("loader", [PDFPlumberLoader, TextInjectPDFPlumberLoader, TabulaLoader])
@pytest.mark.parametrize("case", list(CASES))
def test_merge_gives_what_the_element_merge_gives(tables_dir, loader, case):
    earlier, kwargs = CASES[case]
    path = os.path.join(tables_dir, THIN)
    got = outcome(lambda: loader().load(path, loaded_elements=earlier, **kwargs))
    assert got == outcome(lambda: by_elements(loader, path, earlier, kwargs))


def table(box, page=1):
    return rec("| 0 |\n|---|", page=page, box=box, structure="table", raw_table=[["x"]])


@pytest.mark.parametrize("loader", [PDFPlumberLoader, TextInjectPDFPlumberLoader, TabulaLoader])
@pytest.mark.parametrize(
    "earlier, texts",
    [
        # the table read before (same page, nearly the same box) is not added again
        (around(table((72, 332, 160, 100))), ["above", "| 0 |\n|---|", "below", "page two"]),
        (around(table((66, 340, 168, 96))), ["above", "| 0 |\n|---|", "below", "page two"]),
        # ... also where text it does not hold lies in the new box: that text keeps its place
        (around(rec("inside"), table((72, 332, 160, 100))), ["above", "inside", "| 0 |\n|---|", "below", "page two"]),
        # a table over half of the box only, or on another page, is another table
        (around(table((72, 332, 190, 130))), ["above", "NEW", "| 0 |\n|---|", "below", "page two"]),
        (around(table((72, 332, 160, 100), page=2)), ["above", "NEW", "| 0 |\n|---|", "below", "page two"]),
        # a table with no text under it and none before it is kept
        (around(), ["above", "NEW", "below", "page two"]),
    ],
)
def test_a_table_read_before_is_not_added_again(tables_dir, loader, earlier, texts):
    path = os.path.join(tables_dir, THIN)
    out = loader().load(path, loaded_elements=earlier)
    new = [r["text"] for r in loader().load(path)]
    assert [("NEW" if r["text"] in new else r["text"]) for r in out] == texts
    assert undated(out) == undated(by_elements(loader, path, earlier, {}))


def test_usual_records_merge_without_element_objects(tables_dir, monkeypatch):
    path = os.path.join(tables_dir, "tables_pipeline.pdf")
    earlier = PDFMinerLoader().load(path)
    expected = undated(by_elements(PDFPlumberLoader, path, earlier, {}))
    monkeypatch.setattr(pdf_plumber_loader, "Element", None)  # the record model is not reached
    out = PDFPlumberLoader().load(path, loaded_elements=earlier)
    assert undated(out) == expected
    assert any(r["structure"] == "table" for r in out)
    # Earlier records come back as new dicts: changing them leaves the caller's records alone.
    kept = next(r for r in out if r["structure"] != "table")
    original = next(r for r in earlier if r["text"] == kept["text"])
    assert kept is not original and kept["metadata"] is not original["metadata"]
    kept["metadata"]["coordinates"].append(0)
    assert len(original["metadata"]["coordinates"]) == 4
