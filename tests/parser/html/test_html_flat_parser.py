import pytest

from orvant.parser.html.flat.html_flat_parser import HTMLFlatParser
from orvant.parser.pipeline_parser import PipelineParser

BASE = {"source": "result", "source_type": "html", "loaded_datetime": "2026-12-12 10:00:00"}


def rec(tags, structure="uncategorized"):
    md = dict(BASE)
    if tags is not None:
        md["html_tags"] = tags
    return {"text": "x", "structure": structure, "metadata": md}


@pytest.mark.parametrize(
    "tags, expected",
    [
        (["body", "div", "p"], "paragraph"),
        (["body", "section", "h2"], "heading 2"),
        (["body", "div", "img"], "image"),
        (["body", "svg"], "image"),
        (["title"], "title"),
        # the outermost tag that names a structure decides
        (["body", "header", "h1"], "header"),
        (["body", "footer", "table"], "footer"),
        (["body", "table", "h3"], "table"),
        (["body", "video", "img"], "video"),
        (["body", "div", "audio"], "audio"),
        (["body", "h6"], "heading 6"),
        # tags without a structure of their own
        (["body", "div", "iframe"], "paragraph"),
        (["body", "embed"], "paragraph"),
        (["body", "H1"], "paragraph"),
        (["body", " h1"], "paragraph"),
        (["body", "h7"], "paragraph"),
        (["body", "heading 1"], "paragraph"),
        ([], "paragraph"),
        (None, "paragraph"),
    ],
)
def test_structure_from_tag_path(tags, expected):
    out = HTMLFlatParser().parse([rec(tags)])
    assert out[0]["structure"] == expected


@pytest.mark.parametrize("given", ["table", "title", "heading 1", "image", ""])
def test_structure_set_before_is_overwritten(given):
    out = HTMLFlatParser().parse([rec(["body", "div"], structure=given)])
    assert out[0]["structure"] == "paragraph"


def test_rewrites_the_callers_records_in_place_and_returns_the_same_list():
    records = [rec(["body", "h1"]), rec(["body", "p"])]
    first, second = records
    tags_before = list(first["metadata"]["html_tags"])
    out = HTMLFlatParser().parse(records, anything=1, header_footer_tolerance=3)
    assert out is records
    assert out[0] is first and out[1] is second
    assert [r["structure"] for r in records] == ["heading 1", "paragraph"]
    assert first["metadata"]["html_tags"] == tags_before
    assert set(first) == {"text", "structure", "metadata"}


def test_empty_list_is_returned_as_is():
    given = []
    assert HTMLFlatParser().parse(given) is given


def test_second_run_gives_the_same_structures():
    records = [rec(["body", "header", "h1"]), rec(["body", "div", "img"]), rec(["title"])]
    parser = HTMLFlatParser()
    once = [r["structure"] for r in parser.parse(records)]
    twice = [r["structure"] for r in parser.parse(records)]
    assert once == twice == ["header", "image", "title"]


def test_record_without_metadata_stops_the_call_after_rewriting_earlier_records():
    records = [rec(["body", "h2"], "x"), {"text": "y", "structure": "table"}, rec(["body", "h3"], "kept")]
    with pytest.raises(KeyError, match="metadata"):
        HTMLFlatParser().parse(records)
    assert [r["structure"] for r in records] == ["heading 2", "paragraph", "kept"]


def test_element_objects_are_refused():
    from orvant.model.element import Element

    el = Element(text="x", metadata=BASE)
    with pytest.raises(TypeError):
        HTMLFlatParser().parse([el])


def test_runs_as_a_pipeline_stage():
    pipeline = PipelineParser()
    pipeline.add_parser(HTMLFlatParser())
    records = [rec(["body", "footer", "p"])]
    assert pipeline.parse(records)[0]["structure"] == "footer"


def test_package_exports():
    import orvant.parser.html as html
    import orvant.parser.html.flat as flat
    import orvant.parser.html.nested as nested
    from orvant.parser.html.nested.html_nested_parser import HTMLNestedParser

    assert html.__all__ == ["HTMLFlatParser", "HTMLNestedParser"]
    assert html.HTMLFlatParser is HTMLFlatParser and html.HTMLNestedParser is HTMLNestedParser
    assert flat.__all__ == [] and nested.__all__ == []
