"""Generators of hostile and damaged PDF inputs: small files that cost a naive reader a lot.

Each function writes one file and returns its path. Files are plain PDF written here byte by byte
(no PDF library), so every size, count and coordinate is exactly what the name says.
"""

import os
import zlib

# The local PDF loaders, by module path: those that give the page text, those that give tables.
_PKG = "orvant.loader.pdf."
TEXT_PDF_LOADERS = [_PKG + "pdf_miner_loader.PDFMinerLoader", _PKG + "pdf_miner_word_loader.PDFMinerWordLoader",
                    _PKG + "pymupdf_loader.PyMuPDFLoader", _PKG + "pymupdf_span_loader.PyMuPDFSpanLoader"]
TABLE_PDF_LOADERS = [_PKG + "pdf_plumber_loader.PDFPlumberLoader", _PKG + "tabula_loader.TabulaLoader",
                     _PKG + "text_inject_pdf_plumber_loader.TextInjectPDFPlumberLoader"]
LOCAL_PDF_LOADERS = TEXT_PDF_LOADERS + TABLE_PDF_LOADERS


def write_pdf(path, pages, *, compress=False, font=None):
    """`pages`: list of dicts with "content" (bytes), optional "mediabox" (4 numbers as text or
    numbers) and "rotate". Every page gets `font` (a font dictionary; Helvetica by default) as /F1."""
    objs = []  # object bodies, numbered from 1

    def add(body):
        objs.append(body)
        return len(objs)

    font = add(font or b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    pages_num = len(objs) + 1 + 0  # placeholder, fixed below
    objs.append(None)
    pages_num = len(objs)
    kids = []
    for page in pages:
        content = page["content"]
        if compress:
            data = zlib.compress(content)
            stream = add(b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(data) + data + b"\nendstream")
        else:
            stream = add(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
        box = page.get("mediabox", (0, 0, 612, 792))
        box = " ".join(str(v) for v in box).encode()
        extra = b" /Rotate %d" % page["rotate"] if page.get("rotate") else b""
        kids.append(add(b"<< /Type /Page /Parent %d 0 R /MediaBox [%s]%s /Resources << /Font << /F1 %d 0 R >> >> "
                        b"/Contents %d 0 R >>" % (pages_num, box, extra, font, stream)))
    objs[pages_num - 1] = (b"<< /Type /Pages /Count %d /Kids [%s] >>"
                           % (len(kids), b" ".join(b"%d 0 R" % k for k in kids)))
    catalog = add(b"<< /Type /Catalog /Pages %d 0 R >>" % pages_num)
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for i, body in enumerate(objs, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, catalog, xref)
    with open(path, "wb") as f:
        f.write(bytes(out))
    return str(path)


def _text(x, y, s, size=4):
    return b"BT /F1 %g Tf 1 0 0 1 %g %g Tm (%s) Tj ET\n" % (size, x, y, s)


def char_grid(path, n):
    """One page holding an n x n grid of single characters, each its own text box (10-point pitch,
    4-point type: too far apart to join into lines or boxes)."""
    side = n * 10 + 20
    content = b"".join(_text(10 + 10 * i, 10 + 10 * j, b"x") for j in range(n) for i in range(n))
    return write_pdf(path, [{"content": content, "mediabox": (0, 0, side, side)}], compress=True)


def scattered_chars(path, n, seed=1):
    """One page of n single letters strewn at random in four sizes (seeded): boxes of every size
    that overlap and cross, with no lines or columns for the grouping to follow."""
    import random
    r = random.Random(seed)
    side = int((n * 100) ** 0.5)
    content = b"".join(_text(r.uniform(0, side), r.uniform(0, side), b"x", r.choice([2, 3, 5, 8])) for _ in range(n))
    return write_pdf(path, [{"content": content, "mediabox": (0, 0, side, side)}], compress=True)


def rotated_contents(path, lines=45):
    """A table-of-contents page (titles, dot leaders, page numbers) on a page turned by /Rotate 90."""
    content = bytearray()
    for i in range(lines):
        y = 760 - i * 16
        title = b"%d.%d Section heading number %d" % (i // 5 + 1, i % 5 + 1, i)
        content += _text(72, y, title, 10)
        content += _text(260, y, b" ." * 60, 10)
        content += _text(540, y, b"%d" % (3 + 2 * i), 10)
    return write_pdf(path, [{"content": bytes(content), "rotate": 90}], compress=True)


def huge_page(path):
    """Six hundred bytes: a page a million points wide with one line of text 100,000 points high
    (a grid of 50-point cells under it would have millions of cells)."""
    content = b"BT /F1 100000 Tf 1 0 0 1 10 10 Tm (huge text) Tj ET\n"
    return write_pdf(path, [{"content": content, "mediabox": (0, 0, 1000000, 1000000)}])


def rule_grid(path, n):
    """n vertical and n horizontal rules crossing one another: n*n crossings."""
    step = 5.0
    parts = [b"0.1 w\n"]
    for i in range(n):
        parts.append(b"%g 0 m %g %g l\n" % (10 + i * step, 10 + i * step, 10 + n * step))
        parts.append(b"0 %g m %g %g l\n" % (10 + i * step, 10 + n * step, 10 + i * step))
    parts.append(b"S\n")
    side = n * step + 20
    return write_pdf(path, [{"content": b"".join(parts), "mediabox": (0, 0, side, side)}], compress=True)


def long_word(path, length):
    """One word of `length` letters in one text object (tiny type, so it is long rather than wide)."""
    content = b"BT /F1 0.01 Tf 1 0 0 1 10 400 Tm (" + b"a" * length + b") Tj ET\n"
    return write_pdf(path, [{"content": content}], compress=True)


def many_pages(path, pages, words=40):
    """`pages` pages, each with a few lines of short words."""
    line = b" ".join(b"word%d" % i for i in range(10))
    content = b"".join(_text(72, 700 - 14 * k, line, 10) for k in range(words // 10))
    return write_pdf(path, [{"content": content} for _ in range(pages)], compress=True)


def truncated(path, pages=3):
    """A PDF cut short after its page objects: the pages are there, the text they draw is not."""
    head = b"%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
    head += b"2 0 obj\n<< /Type /Pages /Count %d /Kids [%s] >>\nendobj\n" % (
        pages, b" ".join(b"%d 0 R" % (4 + k) for k in range(pages)))
    head += b"3 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>\nendobj\n"
    for k in range(pages):
        head += (b"%d 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                 b"/Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>\nendobj\n" % (4 + k, 4 + pages + k))
    with open(path, "wb") as f:
        f.write(head)
    return str(path)


def partly_truncated(path, pages=3):
    """The same cut after the first page's content: that page can be read, the others cannot."""
    full = truncated(path, pages)
    with open(full, "rb") as f:
        data = f.read()
    stream = _text(72, 700, b"text on a page", 12)
    with open(path, "wb") as f:
        f.write(data + b"%d 0 obj\n<< /Length %d >>\nstream\n" % (4 + pages, len(stream)) + stream
                + b"\nendstream\nendobj\n")
    return str(path)


def write_page_tree(path, contents, nodes, *, packed=False):
    """A PDF whose page objects show `contents` (one content stream each, Helvetica as /F1) and
    whose page tree is `nodes`, the root first: each node the list of its kids, ("page", i) for
    page object i, ("node", j) for node j, or bytes written as they are (b"null"). A node's /Count
    is the pages its kids lead to, a page named again counted again. With `packed` the nodes and
    page objects are kept in one compressed object stream behind a cross-reference stream, so a
    node of a million kids takes a few kilobytes of the file."""
    catalog, font, first_node = 1, 2, 3
    first_page = first_node + len(nodes)
    first_content = first_page + len(contents)

    def ref(kid):
        if isinstance(kid, bytes):
            return kid
        kind, i = kid
        return b"%d 0 R" % ((first_page if kind == "page" else first_node) + i)

    counts = {}

    def count(j):  # iterative, so a deep tree costs no recursion
        stack = [j]
        while stack:
            top = stack[-1]
            waiting = [i for kind, i in (k for k in nodes[top] if isinstance(k, tuple)) if kind == "node"
                       and i not in counts]
            if waiting:
                stack.extend(waiting)
                continue
            stack.pop()
            counts[top] = sum(1 if k[0] == "page" else counts[k[1]] for k in nodes[top] if isinstance(k, tuple))
        return counts[j]

    bodies = {catalog: b"<< /Type /Catalog /Pages %d 0 R >>" % first_node,
              font: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"}
    for j, kids in enumerate(nodes):
        parent = b" /Parent %d 0 R" % first_node if j else b""
        bodies[first_node + j] = (b"<< /Type /Pages%s /Count %d /Kids [%s] >>"
                                  % (parent, count(j), b" ".join(ref(k) for k in kids)))
    for i, content in enumerate(contents):
        bodies[first_page + i] = (b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] "
                                  b"/Resources << /Font << /F1 %d 0 R >> >> /Contents %d 0 R >>"
                                  % (first_node, font, first_content + i))
        bodies[first_content + i] = b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"
    inside = set(range(first_node, first_content)) if packed else set()
    out = bytearray(b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for num in sorted(bodies):
        if num not in inside:
            offsets[num] = len(out)
            out += b"%d 0 obj\n" % num + bodies[num] + b"\nendobj\n"
    size = max(bodies) + 1
    if not packed:
        xref = len(out)
        out += b"xref\n0 %d\n0000000000 65535 f \n" % size
        for num in range(1, size):
            out += b"%010d 00000 n \n" % offsets[num]
        out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, catalog, xref)
    else:
        stream_num, xref_num = size, size + 1
        header, data, index = b"", b"", {}
        for k, num in enumerate(sorted(inside)):
            header += b"%d %d " % (num, len(data))
            data += bodies[num] + b"\n"
            index[num] = k
        body = zlib.compress(header + data, 9)
        offsets[stream_num] = len(out)
        out += (b"%d 0 obj\n<< /Type /ObjStm /N %d /First %d /Length %d /Filter /FlateDecode >>\nstream\n"
                % (stream_num, len(inside), len(header), len(body)) + body + b"\nendstream\nendobj\n")
        xref = len(out)
        rows = bytes([0, 0, 0, 0, 0, 0xff, 0xff])
        for num in range(1, xref_num + 1):
            if num in index:
                rows += bytes([2]) + stream_num.to_bytes(4, "big") + index[num].to_bytes(2, "big")
            else:
                rows += bytes([1]) + (xref if num == xref_num else offsets[num]).to_bytes(4, "big") + bytes(2)
        out += (b"%d 0 obj\n<< /Type /XRef /Size %d /W [1 4 2] /Root %d 0 R /Length %d >>\nstream\n"
                % (xref_num, xref_num + 1, catalog, len(rows)) + rows + b"\nendstream\nendobj\n")
        out += b"startxref\n%d\n%%%%EOF\n" % xref
    with open(path, "wb") as f:
        f.write(bytes(out))
    return str(path)


def shared_kids_tree(path, contents):
    """A tree of len(contents) - 1 levels of nodes that name the node below them twice, then a
    page of their own; the lowest names the first two pages. Each page object is written once,
    in the order a walk first meets them, but a walk that enters every kid meets about
    3 * 2^levels pages (20 levels: a few kilobytes that lead to three million)."""
    levels = len(contents) - 2
    nodes = [[("node", j + 1), ("node", j + 1), ("page", levels + 1 - j)] for j in range(levels)]
    nodes.append([("page", 0), ("page", 1)])
    return write_page_tree(path, contents, nodes)


def repeated_page(path, contents, times):
    """One node whose kids name the first page, the second page `times` times, then the others."""
    kids = [("page", 0)] + [("page", 1)] * times + [("page", i) for i in range(2, len(contents))]
    return write_page_tree(path, contents, [kids], packed=True)


def null_kids(path, contents, count):
    """One node whose kids name the first page, `count` nulls, then the other pages."""
    kids = [("page", 0)] + [b"null"] * count + [("page", i) for i in range(1, len(contents))]
    return write_page_tree(path, contents, [kids], packed=True)
