import copy
import csv
import hashlib
import io
import random

import pytest

from chunker_records import BASE, table_record
from orvant.chunker.table import CSV, HTML, MARKDOWN, TableChunker

ROWS = [["name", "value"], ["alpha", "1"], ["beta", "2"], ["gamma", "3"], ["delta", "4"], ["epsilon", "5"]]


def markdown_of(rows):
    """The id text of a table: its markdown rendering with integer labels and the index."""
    (one,) = TableChunker(chunk_size=10 ** 9).chunk([table_record(rows)])
    return one["text"]


def test_construction():
    t = TableChunker()
    assert (t.chunk_size, t.chunk_overlap, t.table_format) == (4000, 0, MARKDOWN)
    assert t.table_splitter._separators == ["\n"]
    assert TableChunker(table_format=HTML).table_splitter._separators == ["<tr>"]
    assert TableChunker(table_format=CSV).table_splitter._separators == ["\n"]
    with pytest.raises(ValueError) as e:
        TableChunker(table_format="HTML")
    assert str(e.value) == "Unsupported table format: HTML"


@pytest.mark.parametrize(
    "elements",
    [[], [table_record([["a"]]), table_record([["b"]])], [{"text": "p", "structure": "paragraph", "metadata": BASE}]],
    ids=["empty", "two-tables", "paragraph"],
)
def test_only_one_table(elements):
    with pytest.raises(ValueError) as e:
        TableChunker().chunk(elements)
    assert str(e.value) == "Table Chunker only accepts a single table element as input."


def test_small_table_is_one_chunk_with_all_metadata():
    rec = table_record([["h1", "h2"], ["a", "b"]], page_number=2, coordinates=[1, 2, 3, 4])
    (one,) = TableChunker().chunk([rec])
    lines = one["text"].split("\n")
    assert len(lines) == 4
    assert [c.strip() for c in lines[0].strip("|").split("|")] == ["", "0", "1"]
    assert [c.strip() for c in lines[2].strip("|").split("|")] == ["0", "h1", "h2"]
    md = one["metadata"]
    assert md["page_number"] == 2 and md["raw_table"] == [["h1", "h2"], ["a", "b"]]
    digest = hashlib.sha256(one["text"].encode()).hexdigest()
    assert md["file_id"] == digest
    assert md["chunk_id"] == digest + "-TableChunker-4000-0-markdown-1"
    assert [md[k] for k in ("previous_chunk", "next_chunk", "parent_chunk", "children_chunk")] == [None] * 4
    (no_index,) = TableChunker().chunk([rec], is_table_need_index=False)
    assert [c.strip() for c in no_index["text"].split("\n")[0].strip("|").split("|")] == ["0", "1"]


def test_captions_frame_the_text():
    (one,) = TableChunker().chunk([table_record([["a"]], upper="Table 1: costs")])
    assert one["text"].startswith("Table 1: costs\n\n|") and not one["text"].endswith("\n")
    (bare,) = TableChunker().chunk([table_record([], upper="Up", lower="Down")])
    assert bare["text"].startswith("Up\n\n") and bare["text"].endswith("\n\nDown")


def test_size_bound_is_inclusive():
    text = markdown_of(ROWS)
    assert len(TableChunker(chunk_size=len(text)).chunk([table_record(ROWS)])) == 1
    # one character more: re-rendered with the first row as the header, then cut
    split = TableChunker(chunk_size=len(text) - 1).chunk([table_record(ROWS)])
    assert "name" in split[0]["text"].split("\n")[0]


def test_file_id_ignores_format_and_index():
    ids = {TableChunker(table_format=f).chunk([table_record(ROWS)], is_table_need_index=i)[0]["metadata"]["file_id"]
           for f in (MARKDOWN, CSV, HTML) for i in (True, False)}
    assert len(ids) == 1
    assert TableChunker(table_format=CSV).chunk([table_record(ROWS)])[0]["metadata"]["chunk_id"].endswith("-csv-1")


@pytest.mark.parametrize("index", [True, False])
def test_markdown_split_repeats_captions_and_header(index):
    rec = table_record(ROWS, upper="Upper", lower="Lower", page_number=5)
    pieces = TableChunker(chunk_size=60).chunk([rec], is_table_need_index=index)
    assert len(pieces) >= 3
    header = pieces[0]["text"].split("\n")[2:4]  # after the upper caption and its blank line
    assert header[0].replace(" ", "").startswith("||name|" if index else "|name|")
    for i, p in enumerate(pieces):
        lines = p["text"].split("\n")
        assert lines[:2] == ["Upper", ""] and lines[2:4] == header
        assert lines[-2:] == ["", "Lower"]
        # every piece is a table of its own: same number of cells on every line
        assert len({line.count("|") for line in lines[2:-2]}) == 1
        assert set(p["metadata"]) >= {"source", "source_type", "loaded_datetime", "file_id"}
        assert "page_number" not in p["metadata"] and "raw_table" not in p["metadata"]
        assert p["structure"] == "table"
    body = [line for p in pieces for line in p["text"].split("\n")[4:-2]]
    assert len(body) == len(ROWS) - 1  # no overlap: every data row once
    ids = [p["metadata"]["chunk_id"] for p in pieces]
    assert pieces[1]["metadata"]["previous_chunk"] == ids[0] and pieces[1]["metadata"]["next_chunk"] == ids[2]


def test_split_ids_come_from_padded_rows():
    ragged = [["h1", "h2", "h3"], ["a"], ["b", "c"], ["d", "e", "f"], ["g"]]
    pieces = TableChunker(chunk_size=40).chunk([table_record(ragged)])
    padded = [row + [""] * (3 - len(row)) for row in ragged]
    assert len(pieces) > 1
    assert pieces[0]["metadata"]["file_id"] == hashlib.sha256(markdown_of(padded).encode()).hexdigest()


def test_overlap_repeats_rows_after_the_frame():
    pieces = TableChunker(chunk_size=100, chunk_overlap=30).chunk([table_record(ROWS)])
    assert len(pieces) > 1
    first, second = (p["text"].split("\n") for p in pieces[:2])
    assert second[:2] == first[:2]  # the header block
    assert second[2] == first[-1]  # a repeated row


def test_html_split():
    pieces = TableChunker(chunk_size=200, table_format=HTML).chunk([table_record(ROWS, upper="Up", lower="Down")])
    assert len(pieces) >= 3
    first, middle, last = pieces[0]["text"], pieces[1]["text"], pieces[-1]["text"]
    assert first.startswith("Up\n\n<table") and first.endswith("</tbody>\n</table>\n\nDown")
    head = first[: first.index("<tbody>") + len("<tbody>")]
    for p in (middle, last):
        assert p.startswith(head)
        assert p[len(head):].lstrip().startswith("<tr>")
    assert middle.endswith("</tbody>\n</table>\n\nDown") and last.endswith("</table>\n\nDown")
    assert all(p["text"].count("<table") == 1 for p in pieces)


def test_csv_split():
    pieces = TableChunker(chunk_size=30, table_format=CSV).chunk([table_record(ROWS)], is_table_need_index=False)
    assert len(pieces) > 1
    assert all(p["text"].split("\n")[0] == "name,value" for p in pieces)
    assert [line for p in pieces for line in p["text"].split("\n")[1:]] == [",".join(r) for r in ROWS[1:]]


def _paragraph_table(seed):
    """A table in the usual DOCX shape: some cells hold two paragraphs, a few quotes and commas (and
    characters a cut might borrow)."""
    rnd = random.Random(seed)
    words = ["alpha", "beta", "gamma", "delta", "net, of tax", 'the "gross"', "sum", "x\x01y", "\ue000"]

    def cell():
        text = " ".join(rnd.choice(words) for _ in range(rnd.randint(1, 3)))
        if rnd.random() < 0.4:
            text += rnd.choice(["\n\n", "\n"]) + " ".join(rnd.choice(words) for _ in range(rnd.randint(1, 4)))
        return text

    width = rnd.randint(2, 4)
    return [["col %d" % k for k in range(width)]] + [[cell() for _ in range(width)] for _ in range(rnd.randint(6, 14))]


@pytest.mark.parametrize("index", [True, False])
@pytest.mark.parametrize("captions", [("", ""), ('Figures "draft', 'Source: "ledger')])
def test_csv_pieces_are_whole_records(index, captions):
    upper, lower = captions
    for seed in range(50):
        rows = _paragraph_table(seed)
        pieces = TableChunker(chunk_size=90, table_format=CSV).chunk([table_record(rows, upper, lower)],
                                                                       is_table_need_index=index)
        assert len(pieces) > 1
        header = ([""] if index else []) + rows[0]
        body = []
        for p in pieces:
            text = p["text"]
            if upper:
                assert text.startswith(upper + "\n\n")
                text = text[len(upper) + 2:]
            if lower:  # a piece may hold the lower caption alone after its header
                assert text.endswith("\n" + lower)
                text = text[:-len(lower) - 1]
            records = list(csv.reader(io.StringIO(text)))
            assert records[0] == header, (seed, p["text"])
            body += records[1:]
        assert body == [([str(i)] if index else []) + r for i, r in enumerate(rows[1:])], seed


@pytest.mark.parametrize("rows", [[["only", "a", "header", "row", "that", "is", "long"]], None])
def test_fewer_than_two_rows_stay_whole(rows):
    rec = table_record(rows, upper="A caption much longer than the chunk size")
    if rows is None:
        del rec["metadata"]["raw_table"]
    (one,) = TableChunker(chunk_size=10).chunk([rec])
    assert one["text"].startswith("A caption")
    assert set(one["metadata"]) == {"source", "source_type", "loaded_datetime", "file_id", "chunk_id",
                                    "previous_chunk", "next_chunk", "parent_chunk", "children_chunk"}


@pytest.mark.parametrize("raw_table, kind", [(1, "int"), ("a | b", "str"), ([["a"], 2], "int")])
def test_a_table_whose_rows_are_not_rows_is_a_value_error_naming_what_it_holds(raw_table, kind):
    rec = table_record(ROWS)
    rec["metadata"]["raw_table"] = raw_table
    with pytest.raises(ValueError, match=f"must be a list, not {kind}$"):
        TableChunker(chunk_size=10).chunk([rec])


def test_pieces_have_their_own_metadata_and_input_is_unchanged():
    rec = table_record(ROWS)
    before = copy.deepcopy(rec)
    pieces = TableChunker(chunk_size=40).chunk([rec])
    pieces[0]["metadata"]["x"] = 1
    assert "x" not in pieces[1]["metadata"]
    assert rec == before


def test_format_changed_after_construction():
    t = TableChunker()
    t.table_format = "pdf"
    with pytest.raises(ValueError, match="^Unsupported table format: pdf$"):
        t.chunk([table_record(ROWS)])
