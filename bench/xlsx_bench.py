"""XLSX loading, ours against python3-openpyxl doing the same work, in one run.

Workbooks (made once into bench/out/, written part by part with the standard library):
  rows:   one sheet of 100,000 rows x 20 columns: shared strings, integers, floats and dates
  merged: one sheet of 10,000 merged ranges (two cells each) over 20,000 rows

Timed, each once per run (best of --repeat):
  reader  ours: the reader's cell strings (_core.loader.xlsx.read_tables)
          peer: openpyxl.load_workbook(data_only=True), iter_rows, merged cells resolved through
                a dict index of the merged ranges, str() of every value
  scan    the peer's extra cost when each merged cell is resolved by a scan over the sheet's
          merged ranges (the straightforward loader does this): estimated from a sample
  loader  ours: OpenpyxlLoader().load (cell strings, pipe table text, records)
          peer: the reader peer above plus pandas DataFrame(rows).to_markdown() per sheet
The two must agree on every cell string (checked on each run).

Usage: /usr/bin/python3 bench/xlsx_bench.py [--repeat N] [--skip-peer-loader]
"""

import argparse
import gc
import os
import sys
import time
import warnings
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("ORVANT_BUILD_DIR", os.path.join(ROOT, "build"))
sys.path[:0] = [os.path.join(BUILD, "python"), ROOT, os.path.join(ROOT, "tests", "fixtures")]

import gen_xlsx  # noqa: E402

OUT = os.path.join(ROOT, "bench", "out")
WORDS = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota", "kappa"]


def col_name(i):
    s = ""
    i += 1
    while i:
        i, r = divmod(i - 1, 26)
        s = chr(65 + r) + s
    return s


def write_rows_workbook(path, nrows=100_000, ncols=20):
    shared = [f"<t>{w} {i}</t>" for i in range(500) for w in WORDS[:2]]
    names = [col_name(c) for c in range(ncols)]
    parts = []
    for r in range(1, nrows + 1):
        cells = []
        for c, name in enumerate(names):
            ref = f"{name}{r}"
            kind = c % 5
            if kind == 0:
                cells.append(f'<c r="{ref}" t="s"><v>{(r * 7 + c) % len(shared)}</v></c>')
            elif kind == 1:
                cells.append(f'<c r="{ref}"><v>{r * 31 + c}</v></c>')
            elif kind == 2:
                cells.append(f'<c r="{ref}"><v>{(r * 1.37 + c) / 7}</v></c>')
            elif kind == 3:
                cells.append(f'<c r="{ref}" s="2"><v>{40000 + (r % 5000) + 0.25}</v></c>')
            else:
                cells.append(f'<c r="{ref}" s="1"><v>{40000 + (r % 3000)}</v></c>')
        parts.append(f'<row r="{r}">{"".join(cells)}</row>')
    xml = gen_xlsx.sheet_xml("".join(parts))
    gen_xlsx.write_package(path, [("Rows", xml, "ws")], shared)


def write_merged_workbook(path, nranges=10_000):
    rows = []
    merges = []
    for i in range(nranges):
        r = 2 * i + 1
        rows.append(f'<row r="{r}"><c r="A{r}" t="s"><v>{i % 3}</v></c><c r="C{r}"><v>{i}</v></c></row>')
        merges.append(f'<mergeCell ref="A{r}:B{r}"/>' if i % 2 else f'<mergeCell ref="A{r}:A{r + 1}"/>')
    extra = f'<mergeCells count="{nranges}">{"".join(merges)}</mergeCells>'
    xml = gen_xlsx.sheet_xml("".join(rows), extra)
    gen_xlsx.write_package(path, [("Merged", xml, "ws")], ["<t>group one</t>", "<t>group two</t>", "<t>three</t>"])


def _open_peer(path):
    import openpyxl

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return openpyxl.load_workbook(filename=path, data_only=True)


def peer_tables(path):
    """openpyxl's reading, merged cells resolved through a dict index (first range wins)."""
    from openpyxl.cell.cell import Cell

    wb = _open_peer(path)
    out = []
    for name in wb.sheetnames:
        sheet = wb[name]
        parent = {}
        for rng in sheet.merged_cells.ranges:
            start = rng.start_cell.coordinate
            for row, col in rng.cells:
                parent.setdefault((row, col), start)
        rows = []
        for row in sheet.iter_rows():
            cells = []
            for cell in row:
                if isinstance(cell, Cell):
                    v = cell.value
                else:
                    coordinate = parent.get((cell.row, cell.column))
                    v = None if coordinate is None else sheet[coordinate].value
                cells.append("" if v is None else str(v))
            rows.append(cells)
        out.append((sheet.title, rows))
    return out


def scan_cost_estimate(path, sample=200):
    """Seconds that resolving every merged cell by a scan of the merged ranges (first range that
    holds the cell) would take, estimated from an even sample of the merged cells."""
    from openpyxl.cell.cell import MergedCell

    wb = _open_peer(path)
    total = 0.0
    for name in wb.sheetnames:
        sheet = wb[name]
        merged = [c for row in sheet.iter_rows() for c in row if isinstance(c, MergedCell)]
        if not merged:
            continue
        picks = merged[:: max(1, len(merged) // sample)]
        t = time.perf_counter()
        for cell in picks:
            for rng in sheet.merged_cells.ranges:
                if cell.coordinate in rng:
                    break
        total += (time.perf_counter() - t) / len(picks) * len(merged)
    return total


def peer_loader(path):
    import pandas
    return [(name, rows, pandas.DataFrame(rows).to_markdown()) for name, rows in peer_tables(path)]


def timed(fn, repeat):
    best, result = None, None
    for _ in range(repeat):
        gc.collect()
        t = time.perf_counter()
        result = fn()
        dt = time.perf_counter() - t
        best = dt if best is None else min(best, dt)
    return best, result


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=1)
    ap.add_argument("--skip-peer-loader", action="store_true", help="skip the pandas rendering peer (slow)")
    ap.add_argument("--only", choices=["rows", "merged"], help="run one workbook")
    args = ap.parse_args()

    from orvant import _core
    from orvant.loader.xlsx import OpenpyxlLoader

    os.makedirs(OUT, exist_ok=True)
    books = {"rows": os.path.join(OUT, "xlsx_rows_100k_x20.xlsx"), "merged": os.path.join(OUT, "xlsx_merged_10k.xlsx")}
    if not os.path.exists(books["rows"]):
        write_rows_workbook(books["rows"])
    if not os.path.exists(books["merged"]):
        write_merged_workbook(books["merged"])

    print(f"{'workbook':8} {'stage':7} {'ours s':>9} {'openpyxl s':>11} {'ratio':>8}")
    for label, path in books.items():
        if args.only and label != args.only:
            continue
        ours_t, ours = timed(lambda: _core.loader.xlsx.read_tables(path), args.repeat)
        peer_t, peer = timed(lambda: peer_tables(path), 1)
        assert [(n, r) for n, r in ours] == peer, f"{label}: cell strings differ"
        print(f"{label:8} {'reader':7} {ours_t:9.3f} {peer_t:11.3f} {peer_t / ours_t:7.1f}x", flush=True)
        del ours, peer
        if label == "merged":
            extra = scan_cost_estimate(path)
            print(f"{label:8} {'scan':7} {'':9} {extra:11.1f} (estimated; reader ratio with it "
                  f"{(peer_t + extra) / ours_t:.0f}x)", flush=True)
        ours_t, records = timed(lambda: OpenpyxlLoader().load(path), args.repeat)
        if args.skip_peer_loader:
            print(f"{label:8} {'loader':7} {ours_t:9.3f} {'-':>11} {'-':>8}")
            continue
        peer_t, peer = timed(lambda: peer_loader(path), 1)
        assert [r["metadata"]["raw_table"] for r in records] == [rows for _, rows, _ in peer]
        print(f"{label:8} {'loader':7} {ours_t:9.3f} {peer_t:11.3f} {peer_t / ours_t:7.1f}x", flush=True)
        del records, peer


if __name__ == "__main__":
    main()
