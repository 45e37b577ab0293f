import pytest

from orvant.parser.document import PDFParser
from orvant.parser.document import pdf_parser as pdf_parser_module

BASE = {"source": "doc.pdf", "source_type": "pdf", "loaded_datetime": "2026-12-12 10:00:00"}


def el(text, page=1, bottom=400, top=390, family="Times", size=10, structure="uncategorized", height=842, **extra):
    """A span record: box [left, right, bottom, top] measured from the page top."""
    md = dict(BASE)
    if family is not ...:
        md["font_family"] = family
    if size is not ...:
        md["font_size"] = size
    md["coordinates"] = [50, 500, bottom, top]
    if height is not ...:
        md["layout_height"] = height
    if page is not ...:
        md["page_number"] = page
    md.update(extra)
    return {"text": text, "structure": structure, "metadata": md}


def body(page, bottom=400, text="Body text of the page, long enough to set the body style."):
    return el(text, page=page, bottom=bottom, top=bottom - 10)


def parse(records, **kwargs):
    return [r["structure"] for r in PDFParser().parse(records, **kwargs)]


def test_empty_list_gives_new_empty_list():
    given = []
    out = PDFParser().parse(given)
    assert out == [] and out is not given


def test_module_constants():
    assert pdf_parser_module.HEADER_THRESHOLD_POSITION == 100
    assert pdf_parser_module.FOOTER_THRESHOLD_POSITION == 75
    assert pdf_parser_module.FOOTNOTE_POSITION_RATIO == 0.75


@pytest.mark.parametrize("coordinates", [None, [1, 2, 3]])
def test_element_without_full_box_fails_even_a_table(coordinates):
    bad = el("| a |", structure="table")
    if coordinates is None:
        del bad["metadata"]["coordinates"]
    else:
        bad["metadata"]["coordinates"] = coordinates
    with pytest.raises(IndexError):
        PDFParser().parse([body(1), bad])


def test_records_and_their_metadata_come_back_new_and_input_is_untouched(unchanged_input):
    records = [body(1), el("Title", size=20, top=100, bottom=120)]
    records[0]["metadata"] = {"page_number": 1, **records[0]["metadata"]}
    out = unchanged_input(PDFParser().parse, records)
    assert list(out[0]["metadata"])[:3] == ["source", "source_type", "loaded_datetime"]
    assert out[0]["text"] == records[0]["text"]
    assert {k: v for k, v in out[0]["metadata"].items()} == records[0]["metadata"]
    assert out[0]["metadata"] is not records[0]["metadata"]


def test_nothing_uncategorized_comes_back_unchanged_but_for_roles():
    records = [el("| a |", structure="table"), el("Intro", structure="title"), el("p", structure="paragraph", role="pageNumber")]
    assert parse(records) == ["table", "title", "footer"]


def test_null_style_elements_become_paragraphs_and_stop_the_other_rules():
    # Recurring in the top band on every page, but without font keys: no header rule runs.
    records = [el("Running", page=p, bottom=40, top=30, family=..., size=...) for p in (1, 2, 3)]
    records[1]["metadata"]["font_family"] = None
    records[1]["metadata"]["font_size"] = None
    assert parse(records) == ["paragraph"] * 3


def test_family_without_size_counts_as_size_zero():
    # Style ("Times", 0) is the only uncategorized style: it is the body style, so a paragraph.
    assert parse([el("Only family", size=...)]) == ["paragraph"]


@pytest.mark.parametrize(
    "pages, header_pages, expected",
    [
        ([1, 2, 3, 4, 5], [1, 2, 3], "header"),  # minimum count 3 of 5 pages
        ([1, 2, 3, 4, 5], [1, 2], "paragraph"),
        ([1], [1], "paragraph"),  # one page: minimum count 2, the position occurs once
        ([1, 2, 3, 4, 5, 6, 7, 8], [1, 2, 3], "paragraph"),  # minimum 4
        ([1, 2, 3, 4, 5, 6, 7, 8], [1, 2, 3, 4], "header"),
    ],
)
def test_running_header_needs_half_the_pages(pages, header_pages, expected):
    records = []
    for p in pages:
        if p in header_pages:
            records.append(el("Annual report", page=p, bottom=40, top=30))
        records.append(body(p))
    out = parse(records)
    assert [s for s, r in zip(out, records) if r["text"] == "Annual report"] == [expected] * len(header_pages)


@pytest.mark.parametrize("bottom, expected", [(99, "header"), (100, "paragraph")])
def test_top_band_is_strict(bottom, expected):
    records = [x for p in (1, 2) for x in (el("Run", page=p, bottom=bottom, top=bottom - 10), body(p))]
    assert parse(records)[0] == expected


@pytest.mark.parametrize("top, expected", [(768, "footer"), (767, "paragraph")])
def test_bottom_band_is_strict(top, expected):
    records = [x for p in (1, 2) for x in (body(p), el("Page foot", page=p, bottom=top + 10, top=top))]
    assert parse(records)[1] == expected


def test_same_position_twice_on_a_page_counts_once_and_a_returning_page_counts_again():
    twice_on_one_page = [el("a", page=1, bottom=40, top=30), el("b", page=1, bottom=40, top=30), body(1)]
    assert parse(twice_on_one_page)[:2] == ["paragraph", "paragraph"]
    runs = [el("a", page=1, bottom=40, top=30), body(1), body(2), el("b", page=1, bottom=40, top=30), body(1)]
    assert parse(runs)[0] == "header" and parse(runs)[3] == "header"


def test_last_element_without_page_number_makes_the_minimum_two():
    records = [x for p in range(1, 9) for x in (body(p),)]
    records[0:0] = [el("Run", page=1, bottom=40, top=30)]
    records.insert(3, el("Run", page=2, bottom=40, top=30))
    records.append(el("tail", page=..., bottom=300, top=290))
    assert parse(records)[0] == "header"


@pytest.mark.parametrize("tolerance, expected", [(0, "paragraph"), (1, "header"), (-1, "paragraph")])
def test_tolerance_joins_near_positions(tolerance, expected):
    records = []
    for p in range(1, 9):
        if p <= 2:
            records.append(el("Run", page=p, bottom=60, top=50))
        elif p <= 4:
            records.append(el("Run", page=p, bottom=61, top=51))
        records.append(body(p))
    out = parse(records, header_footer_tolerance=tolerance)
    assert [s for s, r in zip(out, records) if r["text"] == "Run"] == [expected] * 4


def test_tolerance_on_one_page_makes_two_near_elements_headers():
    records = [el("a", page=1, bottom=40, top=30), el("b", page=1, bottom=41, top=31), body(1)]
    assert parse(records, header_footer_tolerance=2)[:2] == ["header", "header"]


def test_tables_and_null_style_paragraphs_count_but_are_not_changed():
    records = []
    for p in (1, 2):
        records.append(el("| t |", page=p, bottom=40, top=30, structure="table"))
        records.append(el("plain", page=p, bottom=40, top=30, family=..., size=...))
        records.append(body(p))
    records.append(el("Run", page=3, bottom=40, top=30))
    records.append(body(3))
    out = parse(records)
    assert out[0] == "table" and out[1] == "paragraph" and out[6] == "header"


def test_page_height_comes_from_the_first_element_that_has_one():
    # A table loader's element without layout_height at the head of the list must not make the
    # page height 0, which would turn recurring body text into footers.
    table = el("| t |", page=1, bottom=300, top=200, structure="table", height=...)
    records = [table] + [x for p in (1, 2, 3) for x in (el("Body", page=p, bottom=500, top=490), body(p, 600))]
    assert set(parse(records)[1:]) == {"paragraph"}
    foot = [table] + [x for p in (1, 2) for x in (body(p), el("Foot", page=p, bottom=800, top=790))]
    assert parse(foot)[2] == "footer"


def test_without_any_page_height_nothing_is_footer_or_footnote_by_position():
    records = [x for p in (1, 2) for x in (body(p, 600), el("Foot", page=p, bottom=800, top=790, height=...))]
    records.append(el("tiny note", page=2, bottom=830, top=820, size=7, height=...))
    for r in records:
        r["metadata"].pop("layout_height", None)
    assert parse(records) == ["paragraph"] * 5


def test_header_characters_count_for_the_body_style():
    # The running header's style carries most characters: it is the body style, the rest is larger.
    long_run = "A running header with many many many characters in it"
    records = [x for p in (1, 2) for x in (el(long_run, page=p, bottom=40, top=30, family="Arial"), el("Short", page=p, size=12))]
    assert parse(records) == ["header", "title"] * 2


def test_equal_character_totals_pick_the_first_style():
    records = [el("abcd", family="A", size=9), el("wxyz", family="B", size=12)]
    # ("A", 9) is the body style: the 12-point style is larger, so the title.
    assert parse(records) == ["paragraph", "title"]
    assert parse(list(reversed(records))) == ["paragraph", "paragraph"]


FOOTNOTE_CASES = [
    ("small text low on its page", [], "footnote"),
    ("body text reaching below it", [body(3, bottom=720)], "paragraph"),
    ("a table below it", [el("| t |", page=3, bottom=780, top=760, structure="table")], "footnote"),
    ("a header or footer below it", [el("f", page=3, bottom=790, top=780, structure="footer")], "footnote"),
    ("body text ending exactly at its top", [body(3, bottom=700)], "footnote"),
]


@pytest.mark.parametrize("label, extra, expected", FOOTNOTE_CASES, ids=[c[0] for c in FOOTNOTE_CASES])
def test_footnotes(label, extra, expected):
    records = [body(1), body(2), body(3, bottom=300)] + extra + [el("1. A note.", page=3, bottom=710, top=700, size=8)]
    assert parse(records)[-1] == expected


@pytest.mark.parametrize(
    "family, size, top, height, expected",
    [
        ("Times-Bold", 8, 700, 842, "title"),  # bold: never a footnote, but a heading candidate
        ("Times", 8, 632, 842, "footnote"),  # limit 631.5
        ("Times", 8, 631, 842, "paragraph"),
        ("Times", 10, 700, 842, "paragraph"),  # not smaller than the body size
        ("Times", 8, 700, ..., "footnote"),  # no height of its own: the document's page height
    ],
)
def test_footnote_candidates(family, size, top, height, expected):
    records = [body(1), body(2, bottom=300), el("note", page=2, bottom=top + 8, top=top, family=family, size=size, height=height)]
    assert parse(records)[-1] == expected


def test_footnote_is_judged_against_the_last_run_of_its_page():
    records = [body(1, bottom=800), body(2), el("note", page=1, bottom=710, top=700, size=8), body(1, bottom=300)]
    assert parse(records)[2] == "footnote"


def test_arriving_footnote_goes_back_when_body_text_reaches_below_it():
    arrived = el("not a note", page=1, bottom=710, top=700, size=14, structure="footnote")
    assert parse([body(1, bottom=720), arrived]) == ["paragraph", "title"]
    assert parse([body(1, bottom=600), arrived]) == ["paragraph", "footnote"]


def test_heading_levels_follow_first_appearance():
    records = [body(1), el("a", family="Times-Bold", size=12), el("b", size=18), el("c", size=14), el("d", size=18)]
    assert parse(records) == ["paragraph", "title", "heading 1", "heading 2", "heading 1"]


def test_eighth_qualifying_style_is_a_paragraph():
    records = [body(1)] + [el(f"h{i}", size=11 + i) for i in range(8)]
    assert parse(records)[1:] == ["title"] + [f"heading {k}" for k in range(1, 7)] + ["paragraph"]


@pytest.mark.parametrize(
    "family, size, expected",
    [("Times-Bold", 8, "title"), ("Times-Bold", 7, "paragraph"), ("Times", 10, "paragraph"), ("Times", 11, "title"),
     ("times-bold", 9, "paragraph"), ("Arial-Black", 10, "paragraph")],
)
def test_title_candidates(family, size, expected):
    assert parse([body(1), el("x", family=family, size=size)])[1] == expected


def test_bold_body_font_gives_paragraphs_not_titles():
    records = [el("Body set in bold " * 5, family="Arial-BoldMT", size=10) for _ in range(3)]
    records.append(el("Chapter", family="Arial-BoldMT", size=16))
    assert parse(records) == ["paragraph"] * 3 + ["title"]


def test_roles_override_every_other_decision():
    records = [
        el("Big", size=30, role="pageNumber"),
        body(1) | {"metadata": {**body(1)["metadata"], "role": "sectionHeading"}},
        el("t", structure="table", role="title"),
        el("x", size=30, role="Title"),
        el("y", role="paragraph"),
    ]
    assert parse(records) == ["footer", "heading 1", "title", "title", "paragraph"]


@pytest.mark.parametrize(
    "bad, error",
    [({"font_family": None}, TypeError), ({"font_size": None}, TypeError), ({"role": ["title"]}, TypeError)],
)
def test_values_of_the_wrong_kind_fail(bad, error):
    records = [body(1), el("small low", size=8, bottom=710, top=700)]
    records[1]["metadata"].update(bad)
    with pytest.raises(error):
        PDFParser().parse(records)


def test_output_never_uncategorized_and_other_options_are_ignored():
    records = [el(f"t{i}", page=i % 3 + 1, size=6 + i % 9, family=["A", "B-Bold"][i % 2], bottom=20 + 37 * i % 800, top=10 + 37 * i % 800)
               for i in range(60)]
    out = parse(records, upper_element_is_caption=False, unknown=1)
    assert "uncategorized" not in out
    assert out == parse(records)


def _general(records):
    """The same records with page_number moved to the front of their metadata: no longer the usual
    record layout, so the parser reads them through the general record reading."""
    out = []
    for r in records:
        md = r["metadata"]
        moved = {"page_number": md["page_number"]} if "page_number" in md else {"role": None}
        out.append({**r, "metadata": {**moved, **{k: v for k, v in md.items() if k not in moved}}})
    return out


def _pages_of_kinds():
    # 1, 1.0 and True are one page, so "Run" is on one page of two; "Foot" is on both.
    records = [x for p in (1, 1.0, True) for x in (el("Run", page=p, bottom=40, top=30), body(p))]
    records += [el("Foot", page=1, bottom=800, top=790), body(2.0), el("Foot", page=2.0, bottom=800, top=790)]
    return records


def _numbers_of_kinds():
    records = [el("Run", page=p, bottom=40.0, top=30, size=10.0) for p in (1, 2, 3)] + [body(p) for p in (1, 2, 3)]
    records.append(el("Huge", page=2, bottom=2**70, top=2**70 - 10, size=30))
    records.append(el("Note", page=3, bottom=800, top=790, size=7.5, height=842.0))
    for r in records[::2]:
        r["metadata"]["coordinates"] = tuple(r["metadata"]["coordinates"])
    return records


def _odd_styles_and_roles():
    records = [body(1), body(2), el("Null style", family=None, size=None), el("No size", size=...),
               el("Arrived", structure="footnote", size=8, bottom=710, top=700),
               el("Kept", structure="table", role="pageHeader"), el("Role", role="sectionHeading"),
               el("Unknown role", role="Title", size=20), el("Null role", role=None, size=16),
               el("No height", height=None, size=8, bottom=800, top=790)]
    records[1]["metadata"]["page_number"] = "2"  # a str page is a page of its own
    return records


def _faults(kind):
    records = [body(1), body(2), el("small low", page=2, size=8, bottom=710, top=700)]
    bad = records[-1]["metadata"]
    if kind == "short box":
        bad["coordinates"] = [1, 2, 3]
    elif kind == "box not a sequence":
        bad["coordinates"] = {"bottom": 1}
    elif kind == "unhashable role":
        bad["role"] = {"name": "title"}
    elif kind == "str size":
        bad["font_size"] = "8"
    elif kind == "str last page":
        bad["page_number"] = "2"
    return records


# records, the error both readings raise (or None), structures the result must hold
READING_CASES = {
    "pages of several kinds": (_pages_of_kinds(), None, {"footer", "paragraph"}),
    "numbers of several kinds": (_numbers_of_kinds(), None, {"header", "title", "footnote"}),
    "odd styles and roles": (_odd_styles_and_roles(), None, {"footnote", "header", "heading 1", "title", "paragraph"}),
    "short box": (_faults("short box"), IndexError, None),
    "box not a sequence": (_faults("box not a sequence"), TypeError, None),
    "unhashable role": (_faults("unhashable role"), TypeError, None),
    "str size": (_faults("str size"), TypeError, None),
    "str last page": (_faults("str last page"), TypeError, None),
}


@pytest.mark.parametrize("case", list(READING_CASES))
def test_usual_records_read_directly_give_what_the_general_reading_gives(case):
    records, error, structures = READING_CASES[case]
    general = _general(records)
    if error is not None:
        for given in (records, general):
            with pytest.raises(error):
                PDFParser().parse(given, header_footer_tolerance=1)
        return
    direct = PDFParser().parse(records, header_footer_tolerance=1)
    assert direct == PDFParser().parse(general, header_footer_tolerance=1)
    assert structures <= {r["structure"] for r in direct}


def test_containers_in_the_returned_metadata_are_new():
    records = _numbers_of_kinds()
    records[0]["metadata"]["extra"] = {"nested": [1, 2]}
    out = PDFParser().parse(records)
    for given, got in zip(records, out):
        assert got["metadata"]["coordinates"] == given["metadata"]["coordinates"]
        assert got["metadata"]["coordinates"] is not given["metadata"]["coordinates"]
    assert out[0]["metadata"]["extra"] == {"nested": [1, 2]}
    assert out[0]["metadata"]["extra"]["nested"] is not records[0]["metadata"]["extra"]["nested"]
