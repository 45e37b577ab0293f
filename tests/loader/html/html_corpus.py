"""HTML pages for the loader comparisons.

`corpus()` is the pinned set the tests use, the same on every machine: a handful of pages written
here, then the named pages tests/fixtures/gen_html.py writes (shapes documentation tools give, and
corners; those named mend-* reach the loaders' own rules). `installed()` is every HTML file under
/usr/share/doc, which differs from machine to machine: for benchmarks only."""

import gzip
import os
import pathlib

GENERATED = {
    "mixed": "<html><head><title> Mixed </title><meta name='description' content='d'><meta charset='utf-8'>"
             "</head><body>lead<div class='a b'><h2>H</h2><p>one <b>two</b><br>three</p><ul><li>x<ol><li>y</li>"
             "</ol></li><li><a href='/z'>z</a></li></ul></div><img src='i.png' alt='I'><input placeholder='P'>"
             "<video><source src='v.mp4' type='video/mp4'></video>"
             "<svg><g/></svg><iframe src='f'></iframe><embed src='e'><script>s</script><p>end &amp; more</p>"
             "</body></html>",
    "forms": "<html><body><form><label>Name<input value='n'></label><select><option>o</option></select>"
             "<textarea>t</textarea><button>b</button></form><span>a</span>&nbsp;<span>b</span></body></html>",
    "text-only": "<html><body>just text</body></html>",
    "entities": "<html><body><p>caf&eacute; &lt;tag&gt; &#169; \u00e9\u200b</p><pre>  keep\n  lines </pre></body></html>",
}

FIXTURES = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                        "fixtures", "out", "html")


def pinned():
    """(name, text) of the generated fixture pages, by name."""
    return [(path.stem, path.read_text(encoding="utf-8")) for path in sorted(pathlib.Path(FIXTURES).glob("*.html"))]


def corpus():
    """(name, text) pairs: the pages written here, then the fixture pages."""
    return list(GENERATED.items()) + pinned()


def installed():
    """(path, text) of the HTML files under /usr/share/doc, in path order."""
    pages = []
    for path in sorted(pathlib.Path("/usr/share/doc").rglob("*")):
        name = path.name.lower()
        if not path.is_file():
            continue
        if name.endswith((".html", ".htm")):
            data = path.read_bytes()
        elif name.endswith((".html.gz", ".htm.gz")):
            data = gzip.decompress(path.read_bytes())
        else:
            continue
        pages.append((str(path), data.decode("utf-8", "replace")))
    return pages
