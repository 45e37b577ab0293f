"""HTML pages for the loader comparisons: every HTML file under /usr/share/doc (Debian ships a
few with every system, base-passwd's among them) and a handful of generated pages that reach the
corners real manuals rarely do."""

import gzip
import pathlib

GENERATED = {
    "mixed": "<html><head><title> Mixed </title><meta name='description' content='d'><meta charset='utf-8'>"
             "</head><body>lead<div class='a b'><h2>H</h2><p>one <b>two</b><br>three</p><ul><li>x<ol><li>y</li>"
             "</ol></li><li><a href='/z'>z</a></li></ul></div><img src='i.png' alt='I'><input placeholder='P'>"
             "<input type='hidden' value='t'><video><source src='v.mp4' type='video/mp4'></video>"
             "<svg><g/></svg><iframe src='f'></iframe><embed src='e'><script>s</script><p>end &amp; more</p>"
             "</body></html>",
    "forms": "<html><body><form><label>Name<input value='n'></label><select><option>o</option></select>"
             "<textarea>t</textarea><button>b</button></form><span>a</span>&nbsp;<span>b</span></body></html>",
    "text-only": "<html><body>just text</body></html>",
    "entities": "<html><body><p>caf&eacute; &lt;tag&gt; &#169; \u00e9\u200b</p><pre>  keep\n  lines </pre></body></html>",
}


def corpus():
    """(name, text) pairs: the generated pages, then /usr/share/doc's HTML files in path order."""
    pages = list(GENERATED.items())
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
