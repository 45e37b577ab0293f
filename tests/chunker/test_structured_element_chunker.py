import copy
import hashlib
from typing import List

import pytest

from chunker_records import BASE, ParagraphSplitter, record, table_record
from orvant.chunker.base_chunker import BaseChunker
from orvant.chunker.structured_element import StructuredElementChunker
from orvant.chunker.structured_element.structured_element_chunker import default_text_splitter
from orvant.chunker.table import TableChunker
from orvant.model.element import Element

SIZE_120 = dict(separators=["\n#", "\n\n", "\n", ". ", "! ", "? ", ", ", " ", ""], chunk_size=120, chunk_overlap=60)


class PiecesTableChunker(BaseChunker):
    """A table chunker of another kind: one piece per row, first piece with or without an id."""

    def __init__(self, with_id=True):
        self.with_id = with_id
        self.calls = []

    def chunk(self, elements, **kwargs):
        self.calls.append((copy.deepcopy(elements), kwargs))
        (table,) = elements
        rows = table["metadata"].get("raw_table", [])
        out = []
        for i, row in enumerate(rows):
            md = dict(table["metadata"]) if i == 0 else {k: BASE[k] for k in BASE}
            if self.with_id:
                md["file_id"] = "T-ID"
            out.append({"text": " | ".join(row), "structure": "table", "metadata": md})
        return out


def chunker(**kw):
    kw.setdefault("text_splitter", ParagraphSplitter())
    kw.setdefault("table_chunker", PiecesTableChunker())
    return StructuredElementChunker(**kw)


def texts(chunks):
    return [c["text"] for c in chunks]


# ---------------------------------------------------------------- flow


def test_defaults_are_shared_and_made_once():
    a, b = StructuredElementChunker(), StructuredElementChunker()
    assert a.text_splitter is b.text_splitter is StructuredElementChunker.default_text_splitter
    assert a.table_chunker is b.table_chunker is StructuredElementChunker.default_table_chunker
    assert isinstance(a.table_chunker, TableChunker)
    assert a.is_parent_structure_info_included is True
    s = default_text_splitter()
    assert s is not default_text_splitter()
    assert (s._chunk_size, s._chunk_overlap) == (1800, 360)
    assert s._separators == ["\n#", "\n\n", "\n", ". ", "! ", "? ", ", ", " ", ""]


@pytest.mark.parametrize(
    "elements",
    [[], [record("h", "header"), record("f", "footer"), record("n", "footnote"), record("i", "image")]],
    ids=["empty", "all-excluded"],
)
def test_nothing_kept_gives_nothing_and_skips_enricher_check(elements):
    assert StructuredElementChunker().chunk(elements, enrich_chunk="not callable") == []


def test_runs_are_cut_at_tables_and_kept_media():
    tables = PiecesTableChunker()
    elements = [
        record("First paragraph."),
        table_record([["a", "b"], ["c", "d"]]),
        record("Second paragraph."),
        record("an image", "image", coordinates=[1, 2, 3, 4]),
        table_record([["x"]]),
        table_record([["y"]]),
        record("Third paragraph."),
    ]
    out = chunker(table_chunker=tables).chunk(elements, excluded_structures=[])
    assert texts(out) == ["First paragraph.", "a | b", "c | d", "Second paragraph.", "an image", "x", "y",
                          "Third paragraph."]
    assert [c["structure"] for c in out] == ["uncategorized", "table", "table", "uncategorized", "image",
                                             "table", "table", "uncategorized"]
    # the kept image keeps its own metadata; each table went alone to the table chunker, no options
    assert out[4]["metadata"]["coordinates"] == [1, 2, 3, 4]
    assert [len(c[0]) for c in tables.calls] == [1, 1, 1] and all(c[1] == {} for c in tables.calls)


def test_table_pieces_metadata_and_table_id():
    out = chunker().chunk([record("Intro."), table_record([["a"], ["b"], ["c"]], page_number=3, note="kept")])
    first, second, third = out[1:]
    assert first["metadata"]["table_id"] == second["metadata"]["table_id"] == third["metadata"]["table_id"] == "T-ID"
    assert first["metadata"]["note"] == "kept" and first["metadata"]["page_number"] == 3
    assert "note" not in second["metadata"] and "raw_table" not in third["metadata"]
    # the table chunker's own ids are replaced by the chunk ids of this call
    assert first["metadata"]["file_id"] != "T-ID"
    assert first["metadata"]["previous_chunk"] == out[0]["metadata"]["chunk_id"]
    no_id = chunker(table_chunker=PiecesTableChunker(with_id=False)).chunk([table_record([["a"], ["b"]])])
    assert [c["metadata"]["table_id"] for c in no_id] == [None, None]


def test_base_metadata_comes_from_first_kept_element():
    other = {"source": "other.docx", "source_type": "docx", "loaded_datetime": "2020-01-01 00:00:00"}
    out = chunker().chunk([record("hdr", "header"), record("x", "image", base=other, extra=1), record("Text.")],
                          excluded_structures=["header"])
    assert {k: out[1]["metadata"][k] for k in BASE} == other
    assert "extra" not in out[1]["metadata"]


def test_other_case_structures_are_text_and_membership_is_exact():
    out = StructuredElementChunker().chunk([record("Tbl", "Table"), record("Hd", "Header"), record("h1", "heading 1")],
                                           excluded_structures=["heading"])
    assert texts(out) == ["Tbl\n\nHd\n\nh1"]


def test_unknown_options_and_table_options_change_nothing():
    elements = [record("Some text."), table_record([["a", "b"], ["1", "2"]])]
    plain = StructuredElementChunker().chunk(elements)
    assert StructuredElementChunker().chunk(elements, is_table_need_index=False, whatever=1) == plain


def test_input_records_are_left_unchanged():
    elements = [record("# Not a mark\nText. More", "title"), table_record([["a", "b"], ["c"]]),
                record("x", "image")]
    before = copy.deepcopy(elements)
    StructuredElementChunker().chunk(elements, excluded_structures=[])
    assert elements == before


def test_blank_paragraphs_give_no_chunk():
    assert StructuredElementChunker().chunk([record("  "), record("\n\n")]) == []


def test_single_short_run_is_one_chunk():
    text = "word " * 300  # 1500 characters of marked text
    out = StructuredElementChunker().chunk([record(text)])
    assert texts(out) == [text.strip()]


def test_repeated_passages_are_located_without_error():
    # A sentence repeated in several paragraphs: every piece is located where the splitter cut it.
    para = "Values are in thousands. Revenue grew in every quarter of the year under review."
    elements = []
    for i in range(8):
        elements.append(record(f"Section {i}", "heading 1", coordinates=[0, 10, 20 + i, 10 + i], page_number=i + 1))
        elements.append(record(para + " " + para, coordinates=[0, 10, 40 + i, 30 + i],
                               page_number=i + 1))
    splitter = StructuredElementChunker(text_splitter=ParagraphSplitter())
    splitter.text_splitter = StructuredElementChunker.default_text_splitter.__class__(**SIZE_120)
    out = splitter.chunk(elements)
    assert len(out) > 16
    for c in out:
        # every chunk lies in one section: its heading is its own, its pages the section's
        heading = c["metadata"]["heading 1"]
        i = int(heading.split()[1])
        assert {p["page_number"] for p in c["metadata"]["position"]} == {i + 1}
    # the same text through a splitter of another kind (pieces located by text) gives the same texts
    class Wrapped:
        def __init__(self, inner):
            self.inner = inner

        def split_text(self, text):
            return self.inner.split_text(text)

    other = StructuredElementChunker(text_splitter=Wrapped(splitter.text_splitter)).chunk(elements)
    assert texts(other) == texts(out)


def test_piece_not_in_text_fails():
    class Liar:
        def split_text(self, text):
            return ["it's not there"]

    with pytest.raises(ValueError) as e:
        StructuredElementChunker(text_splitter=Liar()).chunk([record("Something else.")])
    assert str(e.value) == "Chunk \"it's not there\" not found in the provided elements."


def test_windows_hand_the_source_elements_to_the_enricher():
    seen = []

    def spy(chunk: Element, elements: list[Element]) -> Element:
        seen.append((chunk.text, [e.text for e in elements]))
        return chunk

    splitter = StructuredElementChunker.default_text_splitter.__class__(separators=["\n\n", " ", ""], chunk_size=12,
                                                                        chunk_overlap=0)
    StructuredElementChunker(text_splitter=splitter).chunk(
        [record("aaaa bbbb"), record("cccc"), record("dddd eeee")], enrich_chunk=spy)
    assert seen == [("aaaa bbbb", ["aaaa bbbb"]), ("cccc", ["cccc"]), ("dddd eeee", ["dddd eeee"])]
    seen.clear()
    splitter = splitter.__class__(separators=[" "], chunk_size=16, chunk_overlap=0)
    StructuredElementChunker(text_splitter=splitter).chunk([record("aaaa bbbb"), record("cccc dddd")], enrich_chunk=spy)
    # "bbbb\n\ncccc" spans the first element's end and the second's start
    assert seen == [("aaaa bbbb\n\ncccc", ["aaaa bbbb", "cccc dddd"]), ("dddd", ["cccc dddd"])]


def test_overlapping_windows_give_every_chunk_the_positions_of_its_elements():
    # Pieces overlap, so an element the window has moved past for one piece may start the next.
    elements = [record(word * 4, coordinates=[i, i, i, i], page_number=i + 1)
                for i, word in enumerate("abcdef")]
    splitter = default_text_splitter().__class__(separators=["\n\n", " ", ""], chunk_size=16, chunk_overlap=6)
    out = StructuredElementChunker(text_splitter=splitter).chunk(elements)
    got = [(c["text"], [p["page_number"] for p in c["metadata"]["position"]]) for c in out]
    assert got == [("aaaa\n\nbbbb\n\ncccc", [1, 2, 3]), ("cccc\n\ndddd", [3, 4]), ("dddd\n\neeee", [4, 5]),
                   ("eeee\n\nffff", [5, 6])]


@pytest.mark.parametrize("structure", ["image", "audio", "video"])
def test_kept_media_keep_every_metadata_key_and_text_elements_give_none_but_declared(structure):
    out = chunker().chunk([record("Text.", note="text only", page_number=2),
                           record("media", structure, note="media's own", start_time=1.5)],
                          excluded_structures=[])
    assert out[1]["metadata"]["note"] == "media's own" and out[1]["metadata"]["start_time"] == 1.5
    assert "note" not in out[0]["metadata"] and {k: out[0]["metadata"][k] for k in BASE} == BASE


def test_caller_enricher_sees_every_metadata_key_of_the_sources():
    seen = []

    def spy(chunk: Element, elements: list[Element]) -> Element:
        seen.extend((e.metadata.note, e.metadata.font_size) for e in elements)
        return chunk

    chunker().chunk([record("One.", note="n1", font_size=9), record("Two.", note="n2", font_size=11)],
                    enrich_chunk=spy)
    assert seen == [("n1", 9), ("n2", 11)]


# ---------------------------------------------------------------- enricher option


def _no_hints(a, b):
    return a


def _three(a: Element, b: list[Element], c: int) -> Element:
    return a


def _no_return(a: Element, b: list[Element]):
    return a


def _list_alias(a: Element, b: List[Element]) -> Element:
    return a


def _bare_list(a: Element, b: list) -> Element:
    return a


def _text_hints(a: "Element", b: "list[Element]") -> "Element":
    return a


@pytest.mark.parametrize(
    "enricher, message",
    [
        (42, "enrich_chunk must be a callable function."),
        (_no_hints, "The first parameter of enrich_chunk must be Element."),
        (_three, "enrich_chunk must have 2 parameters (chunk, elements)."),
        (_no_return, "The return type of enrich_chunk must be Element."),
        (_bare_list, "The second parameter of enrich_chunk must be list[Element]."),
        (_list_alias, None),
        (_text_hints, None),
    ],
)
def test_enricher_check(enricher, message):
    c = StructuredElementChunker()
    if message is None:
        assert len(c.chunk([record("x")], enrich_chunk=enricher)) == 1
    else:
        with pytest.raises(ValueError) as e:
            c.chunk([record("x")], enrich_chunk=enricher)
        assert str(e.value) == message


def test_caller_enricher_result_takes_the_chunk_place_and_media_skip_it():
    calls = []

    def mine(chunk: Element, elements: list[Element]) -> Element:
        calls.append(chunk.structure)
        chunk.metadata.mine = len(elements)
        return Element(text=chunk.text.upper(), structure=chunk.structure, metadata=chunk.metadata)

    out = chunker().chunk([record("abc"), record("img", "image"), table_record([["r"]])], enrich_chunk=mine,
                          excluded_structures=[])
    assert texts(out) == ["ABC", "img", "R"]
    assert calls == ["uncategorized", "table"]
    assert out[0]["metadata"]["mine"] == 1 and "mine" not in out[1]["metadata"]


def test_enricher_errors_pass_through():
    def boom(chunk: Element, elements: list[Element]) -> Element:
        raise RuntimeError("boom")

    with pytest.raises(RuntimeError, match="boom"):
        StructuredElementChunker().chunk([record("x")], enrich_chunk=boom)
    audio = {"source": "a.mp3", "source_type": "audio", "loaded_datetime": BASE["loaded_datetime"]}
    with pytest.raises(AttributeError, match="end_time"):
        StructuredElementChunker().chunk([record("seg", base=audio, start_time=0.0)])


@pytest.mark.parametrize(
    "elements, error",
    [
        ([{"structure": "paragraph", "metadata": BASE}], KeyError),
        ([{"text": "x", "structure": "paragraph", "metadata": {"source": "s", "source_type": "pdf"}}], ValueError),
    ],
)
def test_bad_records_fail_like_the_model(elements, error):
    with pytest.raises(error):
        StructuredElementChunker().chunk(elements)


def test_excluded_structures_without_membership_fails():
    with pytest.raises(TypeError):
        StructuredElementChunker().chunk([record("x")], excluded_structures=None)


# ---------------------------------------------------------------- heading context


def test_heading_context_prefix_and_metadata(paragraph_splitter):
    elements = [record("R", "title"), record("S", "heading 1"), record("B"), record("M")]
    out = chunker().chunk(elements)
    assert texts(out) == ["R\nS\nB", "R\nS\n\nM"]
    for c in out:
        assert (c["metadata"]["title"], c["metadata"]["heading 1"]) == ("R", "S")
    off = chunker(is_parent_structure_info_included=False).chunk(elements)
    assert texts(off) == ["R\nS\nB", "M"]
    assert all(c["metadata"]["chunk_id"].endswith("-False-" + str(i + 1)) for i, c in enumerate(off))
    assert off[1]["metadata"]["title"] == "R"


def test_heading_levels_clear_deeper_context():
    elements = [record("T", "title"), record("A", "heading 1"), record("one"), record("B", "heading 2"),
                record("two"), record("C", "heading 1"), record("three")]
    out = chunker().chunk(elements)
    assert texts(out) == ["T\nA\none", "T\nA\n\nB\ntwo", "T\n\nC\nthree"]
    assert out[1]["metadata"]["heading 2"] == "B" and "heading 2" not in out[2]["metadata"]


def test_deeper_heading_seen_first_is_cleared_by_a_higher_level():
    out = chunker().chunk([record("A", "heading 2"), record("x"), record("B", "heading 1"), record("y")])
    assert "heading 2" not in out[-1]["metadata"] and out[-1]["metadata"]["heading 1"] == "B"
    # a title clears every heading before it
    out = chunker().chunk([record("H", "heading 1"), record("T", "title"), record("x"), record("y")])
    assert texts(out) == ["H\nT\nx", "T\n\ny"]
    assert "heading 1" not in out[-1]["metadata"]


@pytest.mark.parametrize(
    "elements, expected, context",
    [
        # "# " and nothing else
        ([record("", "title"), record("x"), record("p")], ["\nx", "\n\np"], {"title": ""}),
        # two spaces after the marks
        ([record(" I", "heading 1"), record("x"), record("p")], [" I\nx", " I\n\np"], {"heading 1": " I"}),
        # "heading" is marked like a title
        ([record("G", "heading"), record("x"), record("p")], ["G\nx", "G\n\np"], {"title": "G"}),
        # text that looks like a mark stays text: only the chunker's own marks are read back
        ([record("x\n# N\ny"), record("p")], ["x\n# N\ny", "p"], {}),
        ([record("# of items sold was 5"), record("p")], ["# of items sold was 5", "p"], {}),
        ([record("T", "title"), record("# of items sold was 5")], ["T\n# of items sold was 5"], {"title": "T"}),
        ([record("H\n## K", "heading 1"), record("p")], ["H\n## K\np"], {"heading 1": "H"}),
        ([record("######## deep"), record("p")], ["######## deep", "p"], {}),
    ],
)
def test_mark_lines(elements, expected, context):
    out = chunker().chunk(elements)
    assert texts(out) == expected
    headings = {k: v for k, v in out[-1]["metadata"].items() if k == "title" or k.startswith("heading")}
    assert headings == context


class CutBefore:
    """Cuts the marked text once, before the first occurrence of a word."""

    def __init__(self, word):
        self.word = word

    def split_text(self, text):
        i = text.index(self.word)
        return [p.strip() for p in (text[:i], text[i:]) if p.strip()]


def _line_before(chunk: Element, elements: list[Element]) -> Element:
    chunk.text = "Source: report\n" + chunk.text
    return chunk


def _line_after(chunk: Element, elements: list[Element]) -> Element:
    chunk.text = chunk.text + "\n(cont.)"
    return chunk


def _audio(text, structure="paragraph", at=0.0):
    base = {**BASE, "source_type": "audio"}
    return record(text, structure, base=base, start_time=at, end_time=at + 1.0)


@pytest.mark.parametrize(
    "splitter, enricher, elements, expected, context",
    [
        # a line added before the marks
        (None, _line_before, [record("T", "title"), record("x"), record("# of items")],
         ["Source: report\nT\nx\n\n# of items"], {"title": "T"}),
        (ParagraphSplitter(), _line_before,
         [record("T", "title"), record("x"), record("H", "heading 1"), record("y"), record("z")],
         ["Source: report\nT\nx", "T\n\nSource: report\nH\ny", "T\nH\n\nSource: report\nz"],
         {"title": "T", "heading 1": "H"}),
        # a line added after them
        (ParagraphSplitter(), _line_after, [record("T", "title"), record("x"), record("y")],
         ["T\nx\n(cont.)", "T\n\ny\n(cont.)"], {"title": "T"}),
        # text that looks like the mark before the chunker's own mark, both moved by the enricher
        (None, _line_before, [record("x\n# T"), record("T", "title"), record("y")],
         ["Source: report\nx\n# T\n\nT\ny"], {"title": "T"}),
        # the audio enricher joins the blank line before a heading
        (None, None, [_audio("intro"), _audio("Part two", "heading 1", 1.0), _audio("words", at=2.0)],
         ["intro\nPart two\nwords"], {"heading 1": "Part two"}),
        (CutBefore("more"), None,
         [_audio("intro"), _audio("Part two", "heading 1", 1.0), _audio("words", at=2.0), _audio("more", at=3.0)],
         ["intro\nPart two\nwords", "Part two\n\nmore"], {"heading 1": "Part two"}),
    ],
)
def test_marks_are_read_back_after_an_enricher_changed_the_text(splitter, enricher, elements, expected, context):
    kwargs = {} if enricher is None else {"enrich_chunk": enricher}
    c = StructuredElementChunker() if splitter is None else chunker(text_splitter=splitter)
    out = c.chunk(elements, **kwargs)
    assert texts(out) == expected
    headings = {k: v for k, v in out[-1]["metadata"].items() if k == "title" or k.startswith("heading")}
    assert headings == context


def _upper(chunk: Element, elements: list[Element]) -> Element:
    chunk.text = chunk.text.upper()
    return chunk


def _spaced(chunk: Element, elements: list[Element]) -> Element:
    chunk.text = chunk.text.replace("# ", "#  ")
    return chunk


def _renamed(chunk: Element, elements: list[Element]) -> Element:
    chunk.text = chunk.text.replace("Intro", "Overview")
    return chunk


def _note_after(chunk: Element, elements: list[Element]) -> Element:
    chunk.text = chunk.text + "\n# note: checked"
    return chunk


def _upper_note_before(chunk: Element, elements: list[Element]) -> Element:
    chunk.text = "# note\n" + chunk.text.upper()
    return chunk


def _sections():
    return [record("Doc", "title"), record("Intro", "heading 1"), record("body one"), record("Part B", "heading 2"),
            record("body two")]


# An enricher that rewrites the mark lines: each mark the chunker wrote is still read back, in order;
# a line the enricher adds that looks like a mark stays text.
@pytest.mark.parametrize(
    "splitter, enricher, expected, context",
    [
        (None, _upper, ["DOC\nINTRO\nBODY ONE\n\nPART B\nBODY TWO"],
         {"title": "DOC", "heading 1": "INTRO", "heading 2": "PART B"}),
        (None, _spaced, ["Doc\nIntro\nbody one\n\nPart B\nbody two"],
         {"title": "Doc", "heading 1": "Intro", "heading 2": "Part B"}),
        (None, _renamed, ["Doc\nOverview\nbody one\n\nPart B\nbody two"],
         {"title": "Doc", "heading 1": "Overview", "heading 2": "Part B"}),
        (None, _note_after, ["Doc\nIntro\nbody one\n\nPart B\nbody two\n# note: checked"],
         {"title": "Doc", "heading 1": "Intro", "heading 2": "Part B"}),
        (None, _upper_note_before, ["# note\nDOC\nINTRO\nBODY ONE\n\nPART B\nBODY TWO"],
         {"title": "DOC", "heading 1": "INTRO", "heading 2": "PART B"}),
        (ParagraphSplitter(), _upper,
         ["DOC\nINTRO\nBODY ONE", "DOC\nINTRO\n\nPART B\nBODY TWO"],
         {"title": "DOC", "heading 1": "INTRO", "heading 2": "PART B"}),
    ],
    ids=["upper case", "extra spacing", "changed text", "a '#' line added", "upper case and a '#' line added",
         "upper case, two chunks"],
)
def test_marks_an_enricher_rewrote_are_read_back(splitter, enricher, expected, context):
    c = StructuredElementChunker() if splitter is None else chunker(text_splitter=splitter)
    out = c.chunk(_sections(), enrich_chunk=enricher)
    assert texts(out) == expected
    headings = {k: v for k, v in out[-1]["metadata"].items() if k == "title" or k.startswith("heading")}
    assert headings == context


def test_table_piece_and_image_take_the_heading_context():
    out = chunker().chunk([record("H", "heading 1"), table_record([["r"]]), record("img", "image")],
                          excluded_structures=[])
    assert texts(out)[1:] == ["H\n\nr", "H\n\nimg"]
    assert out[1]["metadata"]["heading 1"] == out[2]["metadata"]["heading 1"] == "H"


class SentenceSplitter:
    def split_text(self, text):
        return [p.strip() for p in text.split("|") if p.strip()]


@pytest.mark.parametrize(
    "elements, expected",
    [
        # within one run the mark goes back to the chunk before
        ([record("One| . Two| ! Three")], ["One.", "Two!", "Three"]),
        # the first chunk keeps its mark
        ([record("! Lead| more")], ["! Lead", "more"]),
        # never onto a table piece or across a table
        ([table_record([["cell"]]), record(". After")], ["cell", ". After"]),
    ],
)
def test_sentence_mark_moves(elements, expected):
    out = chunker(text_splitter=SentenceSplitter(), is_parent_structure_info_included=False).chunk(elements)
    assert texts(out) == expected


# ---------------------------------------------------------------- ids


def test_ids_and_neighbour_links():
    out = chunker().chunk([record("a"), record("b"), record("c")])
    digest = hashlib.sha256("a\nb\nc".encode()).hexdigest()
    base = digest + "-StructuredElementChunker-100-0-0-0--True"
    assert [c["metadata"]["chunk_id"] for c in out] == [base + "-1", base + "-2", base + "-3"]
    assert [c["metadata"]["previous_chunk"] for c in out] == [None, base + "-1", base + "-2"]
    assert [c["metadata"]["next_chunk"] for c in out] == [base + "-2", base + "-3", None]
    assert all(c["metadata"]["file_id"] == digest for c in out)
    assert all(c["metadata"]["parent_chunk"] is None and c["metadata"]["children_chunk"] is None for c in out)
    keys = list(out[0]["metadata"])
    assert keys[:3] == ["source", "source_type", "loaded_datetime"]
    assert keys[-6:] == ["file_id", "chunk_id", "previous_chunk", "next_chunk", "parent_chunk", "children_chunk"]


def test_default_settings_in_chunk_id():
    (one,) = StructuredElementChunker().chunk([record("only")])
    assert one["metadata"]["chunk_id"].endswith("-StructuredElementChunker-1800-360-4000-0-markdown-True-1")
    assert one["metadata"]["previous_chunk"] is None and one["metadata"]["next_chunk"] is None


@pytest.mark.parametrize("file_id, prefix", [("doc-7", "doc-7-"), ("", "-"), (12, "12-")])
def test_file_id_option(file_id, prefix):
    out = chunker().chunk([record("a"), table_record([["r"]])], file_id=file_id)
    for c in out:
        assert c["metadata"]["file_id"] == file_id
        assert c["metadata"]["chunk_id"].startswith(prefix + "StructuredElementChunker-")
    assert out[1]["metadata"]["table_id"] == "T-ID"


def test_file_id_depends_on_all_texts_only():
    def fid(elements, **kw):
        return chunker().chunk(elements, **kw)[0]["metadata"]["file_id"]

    a = [record("h", "header"), record("x"), record("y")]
    same = [record("h", "title", page_number=4), record("x", "heading 2"), record("y")]
    assert fid(a) == fid(same) == fid(a, excluded_structures=[])
    assert fid(a) != fid([record("h", "header"), record("y"), record("x")])
    assert fid(a) != fid([record("h", "header"), record("x"), record("y!")])


def test_settings_of_other_kinds_give_zero_and_empty():
    class Bare:
        def split_text(self, text):
            return [text.strip()]

    class BareTables(BaseChunker):
        def chunk(self, elements, **kwargs):
            return elements

    (one,) = StructuredElementChunker(text_splitter=Bare(), table_chunker=BareTables()).chunk([record("x")])
    assert "-StructuredElementChunker-0-0-0-0--True-1" in one["metadata"]["chunk_id"]


def test_kept_media_metadata_ids_are_replaced():
    out = chunker().chunk([record("img", "image", chunk_id="old", file_id="old")], excluded_structures=[])
    assert out[0]["metadata"]["chunk_id"] != "old" and out[0]["metadata"]["file_id"] != "old"
