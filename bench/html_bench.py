"""The HTML document layer and the table builder against their Python peers, in one run:

  1. tables: TableUtils.get_table + convert_to_texts on table-heavy pages against a plain-Python
     transcription of the same two operations over parsel (bench/html_table_transcription.py);
  2. page queries: parse + the queries the HTML components run, with the markup or text of every
     match, against lxml (parse with lxml.html, the same queries as compiled XPath, tostring).

    PYTHONPATH=.:build/python /usr/bin/python3 bench/html_bench.py [PAGES] [REPEATS]

Prints the best time of each side and the ratio (peer / ours). Both sides see the same page texts;
the table side checks that every table gets the same row types and the same number of rows (the
grids themselves differ where spans make the transcription drop cells).
"""
import os
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(os.environ.get("ORVANT_BUILD_DIR", os.path.join(ROOT, "build")), "python"), ROOT,
                os.path.join(ROOT, "bench")]

import lxml.etree  # noqa: E402
import lxml.html  # noqa: E402
import parsel  # noqa: E402
from html_table_transcription import PeerTableUtils  # noqa: E402
from parsel.csstranslator import HTMLTranslator  # noqa: E402

from orvant.loader.html.utils.table_utils import TableUtils  # noqa: E402
from orvant.platform.html import HtmlResponse  # noqa: E402
from tests.platform.html.html_pages import page, table_page  # noqa: E402

QUERIES = ["head > meta", "title::text", "body", "table", "a::attr(href)", "p::text", "li", "td", "div > *"]


def best(fn, repeats):
    times = []
    for _ in range(repeats):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


def ours_tables(pages):
    out = []
    for text in pages:
        r = HtmlResponse("u", body=text)
        for t in r.css("table"):
            rec = TableUtils(t).get_table()
            out.append((rec, TableUtils.convert_to_texts(rec)))
    return out


def peer_tables(pages):
    out = []
    for text in pages:
        s = parsel.Selector(text=text)
        for t in s.css("table"):
            rec = PeerTableUtils(t).get_table()
            out.append((rec, PeerTableUtils.convert_to_texts(rec)))
    return out


def ours_queries(pages):
    n = 0
    for text in pages:
        r = HtmlResponse("u", body=text)
        for q in QUERIES:
            n += len(r.css(q).getall())
    return n


XPATHS = [HTMLTranslator().css_to_xpath(q) for q in QUERIES]


def peer_queries(pages):
    n = 0
    parser = lxml.html.HTMLParser(recover=True, encoding="utf8", huge_tree=True)
    for text in pages:
        root = lxml.etree.fromstring(text.strip().encode("utf8"), parser=parser)
        for xp in XPATHS:
            for x in root.xpath(xp):
                n += 1
                if isinstance(x, str):
                    continue
                lxml.etree.tostring(x, method="html", encoding="unicode", with_tail=False)
    return n


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    tables = [table_page(seed, tables=10, rows=40, cols=8) for seed in range(count)]
    mixed = [page(seed) for seed in range(count * 20)]
    size = sum(len(t.encode()) for t in tables) / 1e6

    ours = best(lambda: ours_tables(tables), repeats)
    peer = best(lambda: peer_tables(tables), repeats)
    o, p = ours_tables(tables), peer_tables(tables)
    same = len(o) == len(p) and all(
        a["table_meta"]["table_row_type"] == b["table_meta"]["table_row_type"]
        and len(a["table_content"]) == len(b["table_content"]) for (a, _), (b, _) in zip(o, p))
    print("tables: %d pages, %.1f MB, %d tables" % (len(tables), size, len(ours_tables(tables))))
    print("  get_table + convert_to_texts  ours %.3f s   parsel transcription %.3f s   ratio %.1fx"
          % (ours, peer, peer / ours))
    print("  same row types and row counts in every table: %s" % same)

    qo = best(lambda: ours_queries(mixed + tables), repeats)
    qp = best(lambda: peer_queries(mixed + tables), repeats)
    print("page queries: %d pages, %d matches (lxml %d)" % (len(mixed) + len(tables), ours_queries(mixed + tables),
                                                          peer_queries(mixed + tables)))
    print("  parse + queries + markup      ours %.3f s   lxml %.3f s   ratio %.2fx" % (qo, qp, qp / qo))


if __name__ == "__main__":
    main()
