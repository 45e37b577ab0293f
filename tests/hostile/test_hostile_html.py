"""Hostile HTML pages through both HTML roads (the flat loader; the nested loader and parser), each
in a child process under an address-space limit and a time bound (see hostile_harness): the
records within the bounds, or one clear exception. Sizes are scaled down from the pages that once
cost tens of seconds and gigabytes (the deep lists run at full size); the ones that grow are run at
two sizes, whose peaks show the memory linear in the page."""

import pytest

import hostile_html as gen
from hostile_harness import UNDER_ASAN, resident_allowance, run_code, sized

FLAT = ("from orvant.loader.html import HTMLFlatLoader\n"
        "records = HTMLFlatLoader().load(open(path, encoding='utf-8').read())\n")
NESTED = ("from orvant.loader.html import HTMLNestedLoader\n"
          "from orvant.parser.html import HTMLNestedParser\n"
          "records = HTMLNestedParser().parse(HTMLNestedLoader().load(open(path, encoding='utf-8').read()))\n")
ROADS = {"flat": FLAT, "nested": NESTED}
SUMMARY = "import logging\nlogging.basicConfig(level=logging.WARNING)\n{road}result = records\n"


def run(road, text, tmp_path, memory_mb, seconds):
    path = gen.write(tmp_path / "page.html", text)
    return run_code(SUMMARY.format(road=ROADS[road]), path, memory_mb=memory_mb, seconds=seconds)


# (name, road, page, records expected, resident peak MB, address limit MB, seconds)
RECORD_CASES = [
    # a page metadata value of 1 MB and 5,000 paragraphs: the value is made once for all records
    ("meta_copies", "flat", lambda: gen.meta_copies(1 << 20, 5000), 5000, 150, 1024, 60),
    ("meta_copies", "nested", lambda: gen.meta_copies(1 << 20, 5000), 5000, 150, 1024, 60),
    # cells spanning a thousand columns each and every row below, over 5,000 rows, in a table whose
    # first row begins a cell in each of those columns: refused, the text of its 5,002 rows kept
    ("span_blowup", "flat", lambda: gen.span_blowup(5000), 5002, 150, 1024, 60),
    ("span_blowup", "nested", lambda: gen.span_blowup(5000), 5002, 150, 1024, 60),
    # a heading, two paragraphs and a table whose one cell of 150,000 characters widens its column in
    # every row: padded, its pipe text would be 225 million characters at 1,500 rows (459 MB) and
    # pass the table text bound at 2,000 (the page gave no records); written unpadded, the page keeps
    # its four records within a few megabytes of the interpreter's own memory
    ("long_cell_1500_rows", "nested", lambda: gen.long_cell_table(1500, 150_000), 4, 60, 1024, 30),
    ("long_cell_2000_rows", "nested", lambda: gen.long_cell_table(2000, 150_000), 4, 60, 1024, 30),
    # the same pages on the flat road, which refused them whole (the page's table text bound)
    ("long_cell_1500_rows", "flat", lambda: gen.long_cell_table(1500, 150_000), 4, 60, 1024, 30),
    ("long_cell_2000_rows", "flat", lambda: gen.long_cell_table(2000, 150_000), 4, 60, 1024, 30),
    # 100,000 list items at depth 250 (a 1 MB page): the items and the 250 outer items' texts, each
    # with depth-long context lists that the records share in the walk (1.1 GB of records, 5 s on
    # an idle machine)
    ("deep_lists", "nested", lambda: gen.deep_lists(250, sized(100_000)), sized(100_000) + 250, 1700, 3072, 60),
    # the same page on the flat road: one list record of 100,000 lines indented 250 levels deep
    # (50 MB of text), its indentation written once (170 MB, 1.5 s on an idle machine)
    ("deep_lists", "flat", lambda: gen.deep_lists(250, 100_000), 1, 500, 1536, 20),
    # 10 MB of text in links nested 250 deep: each link joins the whole text, which was copied at
    # every level (26 s); now under a second and 100 MB on both roads
    ("deep_links", "flat", lambda: gen.deep_links(250, 10 << 20), 1, 250, 1024, 10),
    ("deep_links", "nested", lambda: gen.deep_links(250, 10 << 20), 1, 250, 1024, 10),
]


@pytest.mark.parametrize("name, road, make, expected, peak_mb, memory_mb, seconds", RECORD_CASES,
                         ids=[f"{c[0]}-{c[1]}" for c in RECORD_CASES])
def test_hostile_page_gives_records_within_bounds(tmp_path, name, road, make, expected, peak_mb, memory_mb, seconds):
    outcome = run(road, make(), tmp_path, memory_mb, seconds)
    assert outcome.status == "result", f"{outcome.error_type}: {outcome.message}"
    assert outcome.peak_mb < resident_allowance(peak_mb)
    assert outcome.result_count == expected
    if name == "span_blowup":
        assert "Kept the cell text of table 1 (id 'spans') of page result as text" in outcome.stderr
    if name.startswith("long_cell"):
        assert "Wrote table 1 of page result without padding" in outcome.stderr


# The characters of the records' texts, once the child has its records.
CHARACTERS = """
import sys
sys.stderr.write("@@characters %d\\n" % sum(len(r["text"]) for r in records))
"""


# Tables each padded within a bound of their own (1,660 rows under one 10,000-character cell: about
# 16.6 million characters padded) once multiplied with their number: 60 of them made a 3.5 MB page
# give a billion characters at a 1.95 GB peak. The page's tables share the page's bound: the page
# keeps every table, one warning names the first written unpadded, and each table beyond it adds
# text in proportion to its own markup.
@pytest.mark.parametrize("road", ["flat", "nested"])
def test_many_tables_each_within_the_bound_keep_the_page_within_a_bound_of_its_size(tmp_path, road):
    measured = []
    for tables in (12, 24):
        page = gen.long_cell_tables(tables, 1660, 10_000)
        path = gen.write(tmp_path / "page.html", page)
        outcome = run_code(SUMMARY.format(road=ROADS[road]) + CHARACTERS, path, memory_mb=1024, seconds=120)
        assert outcome.status == "result", f"{outcome.error_type}: {outcome.message}"
        assert outcome.result_count == tables + 2
        assert outcome.stderr.count("without padding") == 1
        characters = int(outcome.stderr.split("@@characters ")[1].split()[0])
        measured.append((len(page), characters, outcome.peak_mb))
    (page_1, characters_1, _), (page_2, characters_2, peak_2) = measured
    assert characters_2 - characters_1 < page_2 - page_1
    assert peak_2 < resident_allowance(250)


# A plain table past the 4,194,304 cells that once were the bound: a table whose grid is its cells
# is always built, whatever its size. Four times the cells cost at most about four times the memory,
# and the peak stays within `per_page` times the page: a page of 12-byte cells is parsed with its
# rows packed until the walk reads them, and from there to the host the cells cost a few bytes each
# beside their text (the child's whole peak, the page's text and the interpreter included, is 6.4
# times the page on the flat road, whose records hold the pipe text and the rows, and 4.7 on the
# nested one). Under AddressSanitizer, whose allocator adds to each of the page's millions of small
# allocations, the peak is 36 to 38 times the page, and the bound is `per_page_asan` times the page.
#
# A table of one row of many cells (which cost the flat road 81 times the page, the parser holding
# the row as a tree until it closed) is bounded beside what its records hold: its pipe text has a
# made-up "Data N" header cell and a separator for every column, and the header is in the raw table
# too, so the records alone are 11 times the page on the flat road. Beyond them the flat road's peak
# stays within the tall table's bound (6 times the page at 24 MB); the nested road, which writes the
# text twice over (the loader's cells, then the parser's pipe text), is at 13.
SHAPES = {
    "tall": (lambda: gen.plain_table(sized(17_500), 60), lambda: gen.plain_table(sized(70_000), 60)),
    "wide": (lambda: gen.wide_row(sized(524_288)), lambda: gen.wide_row(sized(2_097_152))),
}

# The child's peak, read before its records are measured, and the memory its records hold: every
# object reachable from them, once.
HELD = """
import sys
with open("/proc/self/status") as status:
    peak_kb = next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
from tests.hostile.hostile_harness import deep_size
sys.stderr.write("@@memory %d %d\\n" % (peak_kb, deep_size(records)))
"""


def peak_and_held_mb(road, page, tmp_path):
    path = gen.write(tmp_path / "page.html", page)
    outcome = run_code(SUMMARY.format(road=ROADS[road]) + HELD, path, memory_mb=8192, seconds=600)
    assert outcome.status == "result", f"{outcome.error_type}: {outcome.message}"
    assert outcome.result_count == 1
    peak_kb, held = outcome.stderr.split("@@memory ")[1].split()[:2]
    return int(peak_kb) / 1024, int(held) / (1 << 20)


@pytest.mark.parametrize("road, shape, per_page, per_page_asan",
                         [("flat", "tall", 8, 11), ("nested", "tall", 6, 9), ("flat", "wide", 8, 10),
                          ("nested", "wide", 16, 16)])
def test_a_plain_table_of_any_size_is_built_in_memory_linear_in_its_cells(tmp_path, road, shape, per_page,
                                                                           per_page_asan):
    peaks, working, page_mb = [], [], []
    for make in SHAPES[shape]:
        page = make()
        peak, held = peak_and_held_mb(road, page, tmp_path)
        peaks.append(peak)
        working.append(peak - held if shape == "wide" else peak)
        page_mb.append(len(page.encode("utf-8")) / (1 << 20))
    if UNDER_ASAN:
        # what the larger page costs beyond the smaller: the sanitizers' own few hundred megabytes,
        # whatever the page, would outweigh the pages they run at
        assert working[1] - working[0] < resident_allowance(per_page_asan * (page_mb[1] - page_mb[0]))
    else:
        assert working[1] < per_page * page_mb[1]
    assert peaks[1] < 4.4 * peaks[0]


# (name, page, road, exception class, message, longest message)
ERROR_CASES = [
    ("too_deep_flat", lambda: gen.too_deep(600), "flat", "HtmlLoadException",
     "Failed to get element content: the page nests elements more than 512 levels deep "
     "(at nesting level 513 of page result)"),
    ("too_deep_nested", lambda: gen.too_deep(600), "nested", "HtmlLoadException",
     "Failed to get info from response: Failed to get element content: the page nests elements more than "
     "512 levels deep (at nesting level 513 of page result)"),
]


@pytest.mark.parametrize("name, make, road, error, message", ERROR_CASES, ids=[c[0] for c in ERROR_CASES])
def test_hostile_page_gives_one_clear_error(tmp_path, name, make, road, error, message):
    outcome = run(road, make(), tmp_path, 1024, 30)
    assert (outcome.status, outcome.error_type, outcome.message) == ("exception", error, message)
    assert outcome.peak_mb < resident_allowance(150)


def test_bytes_for_a_20_mb_page_name_the_type_only(tmp_path):
    code = ("from orvant.loader.html import HTMLFlatLoader\n"
            "HTMLFlatLoader().load(open(path, 'rb').read())\n")
    path = gen.write(tmp_path / "page.html", gen.page("<p>" + "x" * (20 << 20) + "</p>"))
    outcome = run_code(code, path, memory_mb=1024, seconds=30)
    assert (outcome.status, outcome.error_type, outcome.message) == (
        "exception", "TypeError", "the HTML source must be a str, not bytes")
