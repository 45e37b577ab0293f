"""Byte-mutation fuzz of the local PDF loaders: mutates five small PDFs, runs every mutant through
every local PDF loader in a child process, and keeps each input that crashed a child or ran past
the time bound in tests/fuzz_regressions/pdf_loader_fuzz/ (replayed by test_fuzz_regressions_pdf).

    /usr/bin/python3 tests/hostile/pdf_mutation_fuzz.py [--files 1000] [--seed 1] [--jobs 4]

A child runs one file through all the loaders in turn; a child that dies is run again once per
loader, so the kept file's report names the loaders it kills. Deterministic for a given seed. Run
from a worktree whose build/ holds the extension (ORVANT_BUILD_DIR to point elsewhere).
"""

import argparse
import hashlib
import os
import random
import re
import signal
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

_HERE = os.path.dirname(os.path.abspath(__file__))
_ROOT = os.path.dirname(os.path.dirname(_HERE))
sys.path.insert(0, os.path.join(_ROOT, "tests", "fixtures"))
sys.path.insert(0, _HERE)
import gen_pdf_page_tree  # noqa: E402
import hostile_pdfs  # noqa: E402

KEPT = os.path.join(_ROOT, "tests", "fuzz_regressions", "pdf_loader_fuzz")
_BUILD = os.environ.get("ORVANT_BUILD_DIR", os.path.join(_ROOT, "build"))

LOADERS = hostile_pdfs.LOCAL_PDF_LOADERS

# Runs the loaders named in argv[2:] on argv[1]; any Python exception is an acceptable end.
_CHILD = r"""
import importlib, logging, sys
logging.disable(logging.CRITICAL)
for spec in sys.argv[2:]:
    module, name = spec.rsplit(".", 1)
    try:
        getattr(importlib.import_module(module), name)().load(sys.argv[1])
    except Exception:
        pass
"""


def seeds(tmp):
    """The five PDFs mutated: pages found through the page tree, an object stream, a page listed
    twice, compressed contents over several pages, and a ruled table."""
    out = []
    for name in ("page_tree_valid.pdf", "page_tree_object_stream.pdf", "page_tree_kid_twice.pdf"):
        out.append(gen_pdf_page_tree.CASES[name][0])
    for make in (lambda p: hostile_pdfs.many_pages(p, 3, words=10), lambda p: hostile_pdfs.rule_grid(p, 4)):
        path = os.path.join(tmp, "seed.pdf")
        make(path)
        with open(path, "rb") as f:
            out.append(f.read())
    return out


_NUMBER = re.compile(rb"\d+")
_INTERESTING = [b"0", b"-1", b"4000", b"400000", b"2147483647", b"99999999999", b"65535", b"R", b"obj", b"<<", b"]"]


def mutate(data, r):
    """One to four edits: a byte changed, a run dropped or repeated, a number replaced (object
    numbers, generations, counts, offsets and lengths are where readers trust their input)."""
    b = bytearray(data)
    for _ in range(r.randint(1, 4)):
        kind = r.random()
        if kind < 0.45:
            numbers = list(_NUMBER.finditer(b))
            m = r.choice(numbers)
            b[m.start():m.end()] = r.choice(_INTERESTING + [str(r.randint(0, 10 ** r.randint(1, 7))).encode()])
        elif kind < 0.7:
            i = r.randrange(len(b))
            b[i] = r.randrange(256)
        elif kind < 0.85:
            i = r.randrange(len(b))
            del b[i:i + r.randint(1, 64)]
        else:
            i = r.randrange(len(b))
            j = min(len(b), i + r.randint(1, 64))
            b[i:i] = b[i:j]
    return bytes(b)


def run_child(path, loaders, seconds):
    """None when the child ended by itself within the bound, else what ended it."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([os.path.join(_BUILD, "python"), _ROOT])
    try:
        p = subprocess.run(["/usr/bin/python3", "-c", _CHILD, path] + loaders, env=env, capture_output=True,
                           timeout=seconds)
    except subprocess.TimeoutExpired:
        return "hang"
    if p.returncode < 0:
        return signal.Signals(-p.returncode).name
    if p.returncode != 0:
        return "exit %d: %s" % (p.returncode, p.stderr.decode(errors="replace")[-300:])
    return None


def try_one(k, data, tmp, seconds, keep):
    path = os.path.join(tmp, "m%05d.pdf" % k)
    with open(path, "wb") as f:
        f.write(data)
    try:
        if run_child(path, LOADERS, seconds) is None:
            return None
        # Which loaders fail on it, each alone.
        ends = {spec: run_child(path, [spec], seconds) for spec in LOADERS}
        ends = {spec.rsplit(".", 1)[1]: end for spec, end in ends.items() if end is not None}
        ends = ends or {"all loaders in one process": "?"}
    finally:
        os.unlink(path)
    name = hashlib.sha1(data).hexdigest()[:16] + ".pdf"
    print(name, len(data), "bytes:", ends, flush=True)
    if keep:
        os.makedirs(KEPT, exist_ok=True)
        with open(os.path.join(KEPT, name), "wb") as f:
            f.write(data)
    return ends


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--files", type=int, default=1000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--seconds", type=int, default=30)
    ap.add_argument("--keep", action="store_true", help="write the failing inputs to " + KEPT)
    args = ap.parse_args()
    r = random.Random(args.seed)
    with tempfile.TemporaryDirectory() as tmp:
        originals = seeds(tmp)
        mutants = [mutate(originals[k % len(originals)], r) for k in range(args.files)]
        with ThreadPoolExecutor(args.jobs) as pool:
            ends = list(pool.map(lambda kd: try_one(kd[0], kd[1], tmp, args.seconds, args.keep),
                                 enumerate(mutants)))
    failed = [end for end in ends if end]
    print("files tried: %d, failing: %d" % (len(mutants), len(failed)), flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
