"""Compares orvant's text splitter with the JavaScript RecursiveCharacterTextSplitter
(npm package @langchain/textsplitters) on a generated corpus.

    npm install --prefix bench/js @langchain/textsplitters     # once, needs the npm registry
    /usr/bin/python3 bench/splitter_compare.py [--docs N]

The corpus is plain text of the Basic Multilingual Plane shaped like the chunker's marked text
("#" marks before titles and headings, paragraphs separated by blank lines, sentences, commas),
without runs of three line breaks (the JavaScript splitter cuts before every overlapping
occurrence of a separator, ours before non-overlapping ones, as the Python splitter does) and with
lines shorter than the chunk size (the JavaScript splitter cuts an over-long line between
characters when "\\n" is its only separator; ours keeps it whole). Two settings are compared: the
chunker's nine separators at 1800/360 and a single "\\n" separator at 1800/360.
Exit status 0 when every piece is identical.
"""
import argparse
import json
import os
import random
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
JS_DIR = os.path.join(HERE, "js")
JS_SPLITTER = os.path.join(JS_DIR, "node_modules", "@langchain", "textsplitters")

MARKED_TEXT_SEPARATORS = ["\n#", "\n\n", "\n", ". ", "! ", "? ", ", ", " ", ""]
SETTINGS = [
    {"name": "chunker separators 1800/360", "separators": MARKED_TEXT_SEPARATORS,
     "chunk_size": 1800, "chunk_overlap": 360},
    {"name": "single newline 1800/360", "separators": ["\n"], "chunk_size": 1800, "chunk_overlap": 360},
]

_WORDS = ("revenue growth quarter market value report analysis table figure section company result "
          "année über straße δεδομένα данные 数据 表格 naïve café déjà Zürich "
          "a an the of in on to for with by from").split()


def _sentence(rng):
    words = [rng.choice(_WORDS) for _ in range(rng.randint(3, 18))]
    if rng.random() < 0.3:
        words.insert(rng.randint(1, len(words) - 1), str(rng.randint(1, 99999)))
    for _ in range(rng.randint(0, 2)):
        i = rng.randint(0, len(words) - 2)
        words[i] += ","
    text = " ".join(words)
    return text[0].upper() + text[1:] + rng.choice(".....!?")


def _paragraph(rng, longest=1500):
    sentences = []
    length = 0
    for _ in range(rng.randint(1, 14)):
        s = _sentence(rng)
        if length + len(s) + 1 > longest:
            break
        sentences.append(s)
        length += len(s) + 1
    text = " ".join(sentences) or _sentence(rng)
    if rng.random() < 0.15:  # a line break inside an element's own text
        cut = text.find(" ", len(text) // 2)
        if cut > 0:
            text = text[:cut] + "\n" + text[cut + 1:]
    if rng.random() < 0.05:  # one long word, cut only by the empty separator
        text += " " + "x" * rng.randint(100, 400)
    return text


def make_document(rng, elements):
    """One marked text: titles and headings with "#" marks, paragraphs with blank lines."""
    out = []
    for _ in range(elements):
        r = rng.random()
        if r < 0.05:
            out.append("# " + _sentence(rng)[:-1] + "\n")
        elif r < 0.2:
            out.append("#" * rng.randint(2, 7) + " " + _sentence(rng)[:-1] + "\n")
        else:
            out.append(_paragraph(rng) + "\n\n")
    return "".join(out)


def make_corpus(docs=40, seed=20261212):
    rng = random.Random(seed)
    return [make_document(rng, rng.randint(1, 120)) for _ in range(docs)]


def js_available():
    return os.path.isdir(JS_SPLITTER) and _node() is not None


def _node():
    for d in os.environ.get("PATH", "").split(os.pathsep):
        p = os.path.join(d, "node")
        if os.access(p, os.X_OK):
            return p
    return None


def run_js(cases, mode="pieces", repeat=3):
    """Runs bench/js/split.mjs over the cases; returns its JSON answer."""
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False, encoding="utf-8") as f:
        json.dump({"cases": cases}, f, ensure_ascii=False)
        job = f.name
    try:
        done = subprocess.run([_node(), os.path.join(JS_DIR, "split.mjs"), job, mode, str(repeat)],
                              cwd=JS_DIR, capture_output=True, check=True)
        return json.loads(done.stdout.decode("utf-8"))
    finally:
        os.unlink(job)


def compare(texts):
    """Returns a list of (setting name, texts, pieces, mismatching texts) per setting."""
    from orvant import _core

    Splitter = _core.platform.text_splitter.RecursiveCharacterTextSplitter
    cases = [{**{k: s[k] for k in ("separators", "chunk_size", "chunk_overlap")}, "texts": texts}
             for s in SETTINGS]
    js = run_js(cases)["pieces"]
    report = []
    k = 0
    for setting in SETTINGS:
        splitter = Splitter(separators=setting["separators"], chunk_size=setting["chunk_size"],
                            chunk_overlap=setting["chunk_overlap"])
        bad = []
        pieces = 0
        for i, text in enumerate(texts):
            ours = splitter.split_text(text)
            pieces += len(ours)
            if ours != js[k]:
                bad.append(i)
            k += 1
        report.append((setting["name"], len(texts), pieces, bad))
    return report


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--docs", type=int, default=40)
    args = ap.parse_args()
    sys.path[:0] = [os.path.join(os.environ.get("ORVANT_BUILD_DIR", os.path.join(ROOT, "build")), "python"), ROOT]
    if not js_available():
        print("node or bench/js/node_modules/@langchain/textsplitters missing; run:\n"
              "  npm install --prefix bench/js @langchain/textsplitters", file=sys.stderr)
        return 2
    texts = make_corpus(args.docs)
    total = sum(len(t) for t in texts)
    print(f"corpus: {len(texts)} documents, {total} code points")
    failed = False
    for name, n, pieces, bad in compare(texts):
        print(f"{name}: {n} texts, {pieces} pieces, {n - len(bad)}/{n} identical")
        failed |= bool(bad)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
