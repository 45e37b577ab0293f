"""Element building of the document-analysis loader from a generated 1,000-page analysis result
(50,000 paragraphs, 500 tables) against a Python transcription of the same building (json, the
merge rules, pandas' to_markdown for the table text), in one run.

    ORVANT_BUILD_DIR=build /usr/bin/python3 bench/layout_elements_bench.py [PAGES] [REPEATS]

Prints the best time of each side and the ratio (Python / ours), for the building from a ready
result (raw_output) and for the whole road from the JSON text, and checks that both give the same
records (the load time stamp aside).
"""
import json
import os
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(os.environ.get("ORVANT_BUILD_DIR", os.path.join(ROOT, "build")), "python"), ROOT,
                os.path.join(ROOT, "tests", "fixtures")]

import pandas  # noqa: E402

from gen_layout_result import layout_result  # noqa: E402
from orvant.loader.pdf import AzureAIDocumentIntelligenceLoader  # noqa: E402

INCH_TO_POINT = 72
STAMP = "2026-01-01 00:00:00"


# ---------------------------------------------------------------- the Python transcription

class El:
    __slots__ = ("text", "structure", "metadata")

    def __init__(self, text, structure, metadata):
        self.text, self.structure, self.metadata = text, structure, metadata


def polygon_to_coordinates(polygon):
    p = [v * INCH_TO_POINT for v in polygon]
    return [round(min(p[0], p[6])), round(max(p[2], p[4])), round(max(p[5], p[7])), round(min(p[1], p[3]))]


def base():
    return {"source": "report.pdf", "source_type": "pdf", "loaded_datetime": STAMP}


def extract_paragraphs(raw):
    out = []
    for p in raw.get("paragraphs", []):
        region = p["boundingRegions"][0]
        meta = base()
        meta.update(page_number=region["pageNumber"], coordinates=polygon_to_coordinates(region["polygon"]),
                    role=p.get("role"), bounding_regions=p["boundingRegions"])
        out.append(El(p["content"], "uncategorized", meta))
    return out


def extract_tables(raw):
    out = []
    for t in raw.get("tables", []):
        grid = [["" for _ in range(t["columnCount"])] for _ in range(t["rowCount"])]
        for c in t["cells"]:
            r0, c0 = c["rowIndex"], c["columnIndex"]
            for r in range(r0, r0 + c.get("rowSpan", 1)):
                for k in range(c0, c0 + c.get("columnSpan", 1)):
                    grid[r][k] = c["content"]
        region = t["boundingRegions"][0]
        meta = base()
        meta.update(page_number=region["pageNumber"], coordinates=polygon_to_coordinates(region["polygon"]),
                    bounding_regions=t["boundingRegions"], raw_table=grid,
                    caption=t.get("caption", {}).get("content"))
        out.append(El(pandas.DataFrame(grid).to_markdown(), "table", meta))
    return out


def inside(obj, box, threshold):
    ol, orr, ob, ot = obj
    bl, br, bb, bt = box
    area = (orr - ol) * (ob - ot)
    w = max(0, min(orr, br) - max(ol, bl))
    h = max(0, min(ob, bb) - max(ot, bt))
    return area > 0 and w * h / area >= threshold


def merge(news, earlier, threshold=1):
    by_page = {}
    for e in earlier:
        by_page.setdefault(e.metadata["page_number"], []).append(e)
    dups = []
    for n in news:
        box = n.metadata.get("coordinates", [])
        dups.append([e for e in by_page.get(n.metadata.get("page_number", -1), [])
                     if inside(e.metadata.get("coordinates", []), box, threshold) and e.structure == "uncategorized"])
    for n, d in zip(news, dups):
        for key in ("font_size", "font_family", "font_color"):
            tally = {}
            for e in d:
                v = e.metadata.get(key)
                if v is not None:
                    tally[v] = tally.get(v, 0) + len(e.text)
            if tally:
                n.metadata[key] = max(tally, key=tally.get)
        links = [link for e in d for link in e.metadata.get("links", [])]
        if links:
            n.metadata["links"] = links
    placed, out = set(), []
    for e in earlier:
        page, box = e.metadata.get("page_number", 0), e.metadata.get("coordinates", [])
        for i, n in enumerate(news):
            if n.metadata.get("page_number", 0) == page and inside(box, n.metadata.get("coordinates", []), threshold):
                if e.structure == "uncategorized":
                    if i not in placed:
                        placed.add(i)
                        out.append(n)
                    break
        else:
            out.append(e)
    return out


def python_load(raw):
    merged = merge(extract_tables(raw), extract_paragraphs(raw))
    return [{"text": e.text, "structure": e.structure, "metadata": e.metadata} for e in merged]


# ---------------------------------------------------------------- the run

def best(fn, repeats):
    times, result = [], None
    for _ in range(repeats):
        t = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - t)
    return min(times), result


def main():
    pages = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    raw = layout_result(pages)
    text = json.dumps(raw)
    loader = AzureAIDocumentIntelligenceLoader("https://unused.invalid", "unused")

    ours_t, ours = best(lambda: loader.load("report.pdf", raw_output=raw), repeats)
    peer_t, peer = best(lambda: python_load(raw), repeats)
    road_ours_t, _ = best(lambda: loader.load("report.pdf", raw_output=json.loads(text)), repeats)
    road_peer_t, _ = best(lambda: python_load(json.loads(text)), repeats)
    for r in ours:
        r["metadata"]["loaded_datetime"] = STAMP
    same = ours == peer
    print("pages: %d, paragraphs: %d, tables: %d, records: %d, identical records: %s"
          % (pages, len(raw["paragraphs"]), len(raw["tables"]), len(ours), same))
    print("from the result  ours %.3f s   python %.3f s   ratio %.2fx" % (ours_t, peer_t, peer_t / ours_t))
    print("from JSON text   ours %.3f s   python %.3f s   ratio %.2fx" % (road_ours_t, road_peer_t,
                                                                         road_peer_t / road_ours_t))
    if not same:
        sys.exit(1)


if __name__ == "__main__":
    main()
