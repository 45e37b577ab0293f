"""HTML loaders' time per MB from 1 MB to 100 MB pages: HTMLFlatLoader and HTMLNestedLoader on the
generated mixed page of bench/html_loaders_bench.py (headings, paragraphs, lists, tables, media,
scripts), each size in a child process of its own, beside the parsel transcription of the same
walks (tests/loader/html/html_parsel_transcription.py) on the sizes it finishes in reasonable time.
Flat seconds per MB across the sizes mean time linear in the page.

Then a page of deeply nested lists: list items in the innermost of 250 nested lists (the hostile
page of tests/hostile/hostile_html.py), ours alone. Its records grow with the depth times the
items (the flat record is 50 MB of indented lines per MB of page, the nested records 1.1 GB of
depth-long lists per MB), so it runs up to 10 MB on the flat road and at 1 MB on the nested road.

    ORVANT_BUILD_DIR=build /usr/bin/python3 bench/html_scaling.py [sizes in MB, default 1,3,10,30,100]
        [--peer-up-to MB, default 3] [--deep-sizes MB, default 1,3,10]
"""

import json
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH = os.path.join(ROOT, "bench", "html_loaders_bench.py")


# The largest deep-list page each loader runs (MB).
DEEP_UP_TO = {"flat": 10.0, "nested": 1.0}


def measure(side, kind, mb):
    out = subprocess.run([sys.executable, BENCH, "--child", side, kind, str(mb)], check=True,
                         capture_output=True, text=True, env=os.environ).stdout
    return json.loads(out.strip().splitlines()[-1])


def main():
    args = sys.argv[1:]
    peer_up_to = 3.0
    if "--peer-up-to" in args:
        i = args.index("--peer-up-to")
        peer_up_to = float(args[i + 1])
        del args[i:i + 2]
    deep_sizes = [1.0, 3.0, 10.0]
    if "--deep-sizes" in args:
        i = args.index("--deep-sizes")
        deep_sizes = [float(s) for s in args[i + 1].split(",")]
        del args[i:i + 2]
    sizes = [float(s) for s in (args[0] if args else "1,3,10,30,100").split(",")]
    print(f"{'page MB':>8} {'loader':<7}{'ours s':>9}{'ours s/MB':>11}{'ours MB':>9}"
          f"{'peer s':>9}{'peer s/MB':>11}{'ratio':>8}  records")
    for mb in sizes:
        for kind in ("flat", "nested"):
            ours = measure("ours", kind, mb)
            size = ours["input_mb"]
            line = (f"{size:>8.1f} {kind:<7}{ours['seconds']:>9.2f}{ours['seconds'] / size:>11.3f}"
                    f"{ours['peak_mb']:>9.0f}")
            if mb <= peer_up_to:
                peer = measure("peer", kind, mb)
                line += (f"{peer['seconds']:>9.2f}{peer['seconds'] / size:>11.3f}"
                         f"{peer['seconds'] / ours['seconds']:>7.1f}x")
            else:
                line += f"{'-':>9}{'-':>11}{'-':>8}"
            print(line + f"  {ours['records']}", flush=True)
    print("deep lists (250 levels)")
    for mb in deep_sizes:
        for kind in ("flat", "nested"):
            if mb > DEEP_UP_TO[kind]:
                continue
            ours = measure("ours", kind, f"deep:{mb}")
            size = ours["input_mb"]
            print(f"{size:>8.1f} {kind:<7}{ours['seconds']:>9.2f}{ours['seconds'] / size:>11.3f}"
                  f"{ours['peak_mb']:>9.0f}{'-':>9}{'-':>11}{'-':>8}  {ours['records']}", flush=True)


if __name__ == "__main__":
    main()
