"""save_to_json against the standard library's json on 100,000 element records with ten metadata
keys each (the same records, the same file text), in one run.

    ORVANT_BUILD_DIR=build /usr/bin/python3 bench/json_bench.py [RECORDS] [REPEATS]

Prints the best time of each side and the ratio (json / save_to_json), and checks that both
wrote the same bytes. Also times reading the file back (json.load against read_json_file), and
JSONElementsLoader's load of it (records checked and rebuilt) beside json.load.
"""
import json
import os
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(os.environ.get("ORVANT_BUILD_DIR", os.path.join(ROOT, "build")), "python"), ROOT]

from orvant.loader.json import JSONElementsLoader  # noqa: E402
from orvant.utils.file_utils import read_json_file, save_to_json  # noqa: E402


def make_records(n):
    out = []
    for i in range(n):
        meta = {
            "source": "report-%d.pdf" % (i % 97),
            "source_type": "pdf",
            "loaded_datetime": "2024-05-06 07:08:09",
            "page_number": i % 300 + 1,
            "coordinates": [72, 540, 96 + i % 600, 84 + i % 600],
            "layout_width": 612,
            "layout_height": 792,
            "font_size": 10.5 + (i % 7) * 0.25,
            "font_family": "Helvetica-Bold" if i % 5 == 0 else "Times-Roman",
            "file_id": "doc-%08x" % (i * 2654435761 % 2 ** 32),
        }
        text = "Paragraph %d: the quick brown fox \u2014 jumps over the lazy dog; caf\u00e9 costs 3.50 \u20ac." % i
        out.append({"text": text, "structure": "paragraph" if i % 9 else "heading 2", "metadata": meta})
    return out


def peer_save(elements, folder, name):
    os.makedirs(folder, exist_ok=True)
    text = json.dumps(elements, indent=4)
    with open(os.path.join(folder, name + ".json"), "w", encoding="utf-8") as f:
        f.write(text)


def best(fn, repeats):
    times = []
    for _ in range(repeats):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    records = make_records(n)
    with tempfile.TemporaryDirectory() as tmp:
        ours = best(lambda: save_to_json(records, tmp, "ours"), repeats)
        peer = best(lambda: peer_save(records, tmp, "peer"), repeats)
        with open(os.path.join(tmp, "ours.json"), "rb") as a, open(os.path.join(tmp, "peer.json"), "rb") as b:
            same = a.read() == b.read()
        size = os.path.getsize(os.path.join(tmp, "ours.json"))
        path = os.path.join(tmp, "ours.json")

        def peer_read():
            with open(path, encoding="utf-8") as f:
                return json.load(f)

        read_ours = best(lambda: read_json_file(path), repeats)
        read_peer = best(peer_read, repeats)
        same_read = read_json_file(path) == peer_read()
        load_ours = best(lambda: JSONElementsLoader().load(path), repeats)
        same_load = JSONElementsLoader().load(path) == records
    print("records: %d, file: %.1f MB, identical bytes: %s, identical values read: %s, loaded as saved: %s"
          % (n, size / 1e6, same, same_read, same_load))
    print("write  save_to_json %.3f s   json.dumps(indent=4)+write %.3f s   ratio %.2fx" % (ours, peer, peer / ours))
    print("read   read_json_file %.3f s   json.load %.3f s   ratio %.2fx" % (read_ours, read_peer, read_peer / read_ours))
    print("load   JSONElementsLoader %.3f s   json.load %.3f s   ratio %.2fx"
          % (load_ours, read_peer, read_peer / load_ours))
    if not (same and same_read and same_load):
        sys.exit(1)


if __name__ == "__main__":
    main()
