"""A short Python transcription of the two HTML loaders over parsel and scrapy (Debian's
python3-parsel and python3-scrapy), for differential tests and benchmarks only.

It follows the loaders' description step by step: a recursive walk with a deep copy of the page
metadata per visited node (flat), per-tag leaf handlers and merges. The nested side keeps a
marker in place of each table record (the selector grid builder has tests of its own); the flat
side builds its grids with a transcription of the flat grid builder and renders them with
tabulate's pipe format, as the description has it.

It copies none of the loaders' own rules where they part from the description (hidden inputs
dropped, spans bounded, cell text kept as written in table text, the loader's keys winning over
page head entries of the same name): where a page reaches one of them, the transcription notes
it in MENDS, and such a page is compared with an expectation of its own instead.
"""

import copy
import datetime
import re
import sys

from parsel import Selector, SelectorList  # noqa: F401
from scrapy.http import HtmlResponse
from tabulate import tabulate

# The loaders' own rules that the last transcribed page reached (see the module text).
MENDS = set()

# The walks recurse once per element level (a few frames each); the loaders go 512 levels deep.
sys.setrecursionlimit(max(sys.getrecursionlimit(), 20_000))

LEAF_NESTED = ("table", "br", "img", "input", "svg", "audio", "video", "iframe", "embed")
LEAF_FLAT = ("br", "img", "input", "svg", "audio", "video", "iframe", "embed")
REMOVED_TAGS = ("script", "style")
TABLE_MARK = {"table": "not transcribed"}


def clean_text(text):
    if text is None:
        return ""
    text = re.sub(r"[\n\r\t]+", " ", text)
    return re.sub(r"\s+", " ", text).strip()


def head_metadata(response):
    md = {}
    for meta in response.css("head > meta"):
        a = meta.attrib
        if "charset" in a:
            md["charset"] = a["charset"]
        elif "property" in a and "content" in a:
            md[a["property"]] = a["content"]
        elif "name" in a and "content" in a:
            md[a["name"]] = a["content"]
        elif "http-equiv" in a and "content" in a:
            md[a["http-equiv"]] = a["content"]
    md["source_type"] = "html"
    md["source"] = response.url
    md["loaded_datetime"] = datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S")
    title = response.css("title::text").get()
    if title:
        md["title"] = title.strip()
    return {k: md[k] for k in ["source", "source_type", "loaded_datetime"]} | {
        k: v for k, v in md.items() if k not in ("source", "source_type", "loaded_datetime")}


def removed(tag, cls):
    return tag in REMOVED_TAGS


def is_hidden_input(attrib):
    return attrib.get("type", "").lower() in ("hidden", "password")


def response_of(text):
    MENDS.clear()
    return HtmlResponse(url="result", body=text, encoding="utf-8")


# ---------------------------------------------------------------- nested

def nested_is_base(sel):
    try:
        tag = sel.xpath("name()").get()
        cls = sel.attrib.get("class")
        if removed(tag, cls):
            return True
        return tag in LEAF_NESTED
    except Exception:
        return True


def nested_leaf(sel):
    try:
        tag = sel.xpath("name()").get()
    except Exception:
        tag = None
    if tag is None:
        text = clean_text(sel.get())
        return [{"tag": "text", "content": text}] if text else []
    a = sel.attrib
    cls = a.get("class")
    if removed(tag, cls):
        return []
    rec = {}
    if tag == "br":
        rec = {"tag": "br", "content": "\n"}
    elif tag == "table":
        rec = {"tag": "table", "content": [TABLE_MARK]}
    elif tag == "img":
        rec = {"tag": "img"}
        if a.get("alt") is not None:
            rec["alt"] = a.get("alt")
        if not a.get("src"):
            return []
        rec["src"] = a["src"]
    elif tag in ("audio", "video"):
        rec = {"tag": tag}
        if a.get("src") is not None:
            rec["src"] = a["src"]
        first = sel.css(":scope > *").attrib
        if "src" not in rec and first.get("src") and first.get("type"):
            rec["src"] = first["src"]
    elif tag in ("iframe", "embed"):
        rec = {"tag": tag}
        if a.get("src") is not None:
            rec["src"] = a["src"]
    elif tag == "input":
        if is_hidden_input(a):
            MENDS.add("hidden input")
        text = a.get("placeholder") or a.get("value")
        if text is None:
            return []
        rec = {"tag": "input", "content": [{"tag": "text", "content": text}]}
    elif tag == "svg":
        rec = {"tag": "svg", "content": clean_text(sel.get())}
    rec["class"] = cls
    return [rec]


def nested_walk(sel):
    if nested_is_base(sel):
        return nested_leaf(sel)
    cls = sel.attrib.get("class")
    tag = sel.xpath("name()").get()
    rec = {"tag": "a"} if tag == "a" else {"tag": tag}
    if tag == "a" and sel.attrib.get("href") is not None:
        rec["href"] = sel.attrib["href"]
    rec["class"] = cls
    content = []
    for child in sel.css(":scope::text, :scope > *"):
        content.extend(nested_walk(child))
    rec["content"] = content
    return [rec]


def nested_load(text):
    response = response_of(text)
    head = head_metadata(response)
    body = nested_walk(response.css("body"))[0]
    body["content"][0]["metadata"] = head
    return body["content"]


# ---------------------------------------------------------------- flat

class Rec:
    __slots__ = ("text", "structure", "meta")

    def __init__(self, text, meta, structure="uncategorized"):
        self.text, self.meta, self.structure = text, meta, structure


def flat_leaf(sel, head):
    try:
        tag = sel.xpath("name()").get()
    except Exception:
        tag = None
    if tag is None:
        text = clean_text(sel.get())
        return [Rec(text, copy.deepcopy(head))] if text else []
    a = sel.attrib
    if removed(tag, a.get("class")):
        return []
    text = None
    if tag == "br":
        return [Rec("\n", copy.deepcopy(head))]
    if tag == "img":
        if a.get("src"):
            text = "[" + (a.get("alt") or "") + "](" + a["src"] + ")"
    elif tag in ("iframe", "embed"):
        if a.get("src"):
            text = "(" + a["src"] + ")"
    elif tag == "input":
        if is_hidden_input(a):
            MENDS.add("hidden input")
        text = a.get("placeholder") or a.get("value") or None
    elif tag == "svg":
        text = clean_text(sel.get())
    elif tag in ("audio", "video"):
        first = sel.css(":scope > *").attrib
        text = a.get("src") or (first.get("src") if first.get("src") and first.get("type") else None)
    if text is None:
        return []
    meta = copy.deepcopy(head)
    meta["html_tags"] = [tag]
    return [Rec(text, meta)]


def flatten(contents, head, sep=" "):
    text, meta = "", {}
    for c in contents:
        meta.update(c.meta)
        tags = c.meta.get("html_tags", [])
        if c.text == "\n":
            text = text.strip() + "\n"
        elif tags and tags[-1] in ("ul", "ol"):
            text += "\n" + c.text + "\n"
        else:
            text += c.text + sep
    meta.update(head)
    return Rec(text.strip(), meta)


def span(value):
    """A span attribute as the description reads it: int() of the text, 1 when absent. The
    loaders bound spans as browsers do (a column span 1 to 1000, a row span at most 65534, a
    negative one 1): a span outside those bounds is noted."""
    n = int(value) if value not in (None, "") else 1
    return n


def note_bounds(cell):
    cs, rs = span(cell.meta.get("colspan")), span(cell.meta.get("rowspan"))
    if cs < 1 or cs > 1000 or rs < 0 or rs > 65534:
        MENDS.add("span bounds")


def begin_columns(rows):
    """The columns the loaders' cells begin in: each cell right of the row's previous one, past
    the columns that cells of rows above still cover (the cell written last to a column decides)."""
    def bounded(value, low, high):  # spans past the bounds are noted apart (note_bounds)
        try:
            return min(max(span(value), low), high)
        except ValueError:
            return 1

    begins, covered = set(), {}
    for r, row in enumerate(rows):
        col = 0
        for c in row.meta["row_item"]:
            while covered.get(col, 0) > r:
                col += 1
            begins.add(col)
            rs = bounded(c.meta.get("rowspan"), 0, 65534) or len(rows) - r
            cs = bounded(c.meta.get("colspan"), 1, 1000)
            for dc in range(cs):
                covered[col + dc] = r + rs
            col += cs
    return begins


def grids_of(rows):
    """The flat grid builder as described: spans expanded, a "Data" header when the first row is
    no header, header runs merged, footers moved to the end of their table."""
    try:
        if not rows:
            raise IndexError("no rows")
        pending, width = [], 0
        for r, row in enumerate(rows):
            cells = row.meta["row_item"]
            for c in cells:
                note_bounds(c)
            # the description: the last cell of a row counts one column, each span from above one
            width = max(width, sum(span(c.meta.get("colspan")) or 1 for c in cells[:-1]) + (1 if cells else 0)
                        + len(pending))
            spans = [(span(c.meta.get("rowspan")) or len(rows) - r, span(c.meta.get("colspan"))) for c in cells]
            pending = [(p - 1, cols) for p, cols in pending + spans if p > 1]
        # the loaders: the grid's columns are those some cell begins in
        if begin_columns(rows) != set(range(width)):
            MENDS.add("grid width")
        grid = [[""] * width for _ in rows]
        rowspans = {}
        for r, row in enumerate(rows):
            offset = 0
            for i, c in enumerate(row.meta["row_item"]):
                col = i + offset
                while rowspans.get(col, 0):
                    offset += 1
                    col += 1
                rs = span(c.meta.get("rowspan")) or len(rows) - r
                rowspans[col] = rs
                cs = span(c.meta.get("colspan")) or width - col
                offset += cs - 1
                for dr in range(rs):
                    for dc in range(cs):
                        if r + dr < len(rows) and 0 <= col + dc < width:
                            grid[r + dr][col + dc] = c.text
                            rowspans[col + dc] = rs
            rowspans = {k: v - 1 for k, v in rowspans.items() if v > 1}
        types = []
        for row in rows:
            tags = row.meta.get("html_tags", [])
            cells = row.meta["row_item"]
            types.append("header" if "thead" in tags else "footer" if "tfoot" in tags else
                         "header" if all("th" in c.meta.get("html_tags", []) for c in cells) else "body")
        if types[0] != "header":
            types.insert(0, "header")
            grid.insert(0, ["Data %d" % (i + 1) for i in range(len(grid[0]))])
        tables, head, body, foot = [], [], [], []
        for i, (t, row) in enumerate(zip(types, grid)):
            if t == "header":
                if i > 0 and types[i - 1] != "header":
                    tables.append(head + body + foot)
                    head, body, foot = [], [], []
                head = [[a + "\n" + b for a, b in zip(head[0], row)]] if head else [row]
            elif t == "footer":
                foot.append(row)
            else:
                body.append(row)
        tables.append(head + body + foot)
        return tables
    except Exception as e:
        print("Error in generate_elements: " + str(e))
        return []


def pipe(grid):
    """tabulate's pipe table of the grid. Where the loaders' own rules part from it (a cell holding
    "|" or a line break, which the loaders escape; a number tabulate writes otherwise than as
    given, which the loaders keep as written), the rule is noted."""
    cells = [c for row in grid for c in row]
    if any(("|" in c) or ("\n" in c) or ("\r" in c) for c in cells):
        MENDS.add("cell text escaped")
    try:
        text = tabulate(grid[1:], headers=grid[0], tablefmt="pipe")
    except ValueError:
        MENDS.add("cell text as written")
        return None
    lines = text.split("\n")
    for row, line in zip([grid[0]] + grid[1:], lines[:1] + lines[2:]):
        shown = [c.strip() for c in line.split("|")[1:-1]]
        if shown != [c.strip() for c in row]:
            MENDS.add("cell text as written")
    return text


def flat_merge(sel, contents, head):
    tag = sel.xpath("name()").get()
    if tag in ("a", "p", "h1", "h2", "h3", "h4", "h5", "h6", "li"):
        if not contents:
            return []
        r = flatten(contents, head)
        if tag == "a" and sel.attrib.get("href") is not None:
            r.text = "[" + r.text + "](" + sel.attrib["href"] + ")"
        r.meta["html_tags"] = [tag]
        return [r]
    if tag in ("ul", "ol"):
        text, meta, n = "", {}, 1
        for c in contents:
            point = "-" if tag == "ul" else "%d." % n
            if tag != "ul":
                n += 1
            c.text = ("\n" + " " * (len(point) + 1)).join(c.text.split("\n"))
            text += point + " " + c.text + "\n"
            meta.update(c.meta)
        meta.update(head)
        meta["html_tags"] = [tag]
        return [Rec(text, meta)]
    if tag in ("td", "th"):
        r = flatten(contents, head, "\n")
        r.meta["html_tags"] = [tag]
        for key in ("colspan", "rowspan"):
            if sel.attrib.get(key):
                r.meta[key] = sel.attrib[key]
        return [r]
    if tag == "tr":
        if not contents:
            return []
        meta = copy.deepcopy(head)
        meta["row_item"] = list(contents)
        meta["html_tags"] = [tag]
        return [Rec("", meta)]
    if tag == "table":
        rows = [c for c in contents if "tr" in c.meta.get("html_tags", [])]
        others = [c for c in contents if "tr" not in c.meta.get("html_tags", [])]
        out = []
        for grid in grids_of(rows):
            meta = copy.deepcopy(head)
            meta["html_tags"] = ["table"]
            meta["raw_table"] = copy.deepcopy(grid)
            out.append(Rec(pipe(grid), meta, "table"))
        return out + others
    for c in contents:
        c.meta.setdefault("html_tags", []).insert(0, tag)
    return contents


def flat_walk(sel, head):
    head = copy.deepcopy(head)
    try:
        tag = sel.xpath("name()").get()
        leaf = removed(tag, sel.attrib.get("class")) or tag in LEAF_FLAT
    except Exception:
        leaf = True
    if leaf:
        return flat_leaf(sel, head)
    records = []
    for child in sel.css(":scope::text, :scope > *"):
        records.extend(flat_walk(child, head))
    return flat_merge(sel, records, head)


def flat_load(text):
    response = response_of(text)
    head = head_metadata(response)
    if any(k in head for k in ("html_tags", "colspan", "rowspan", "row_item", "raw_table")):
        MENDS.add("own keys")
    out = []
    if "title" in head:
        meta = copy.deepcopy(head)
        meta["html_tags"] = ["title"]
        out.append({"text": head["title"], "structure": "title", "metadata": meta})
    for r in flat_walk(response.css("body"), head):
        meta = {k: ([{"text": c.text, "structure": c.structure, "metadata": c.meta} for c in v] if k == "row_item" else v)
                for k, v in r.meta.items()}
        out.append({"text": r.text, "structure": r.structure, "metadata": meta})
    return out


# ---------------------------------------------------------------- comparison

def mask_nested(tree):
    """Table records are the grid builder's (compared by its own tests); the transcription keeps a
    marker in their place. Page metadata is compared without its clock."""
    stack = [copy.deepcopy(tree)]
    out = stack[0]
    while stack:
        items = stack.pop()
        for r in items:
            r.get("metadata", {}).pop("loaded_datetime", None)
            if r.get("tag") == "table" and isinstance(r.get("content"), list):
                r["content"] = [TABLE_MARK]
            elif isinstance(r.get("content"), list):
                stack.append(r["content"])
    return out


def mask_flat(records):
    """The records without the clock of their page metadata (tables compared whole)."""
    out = []
    for r in copy.deepcopy(records):
        r["metadata"].pop("loaded_datetime", None)
        out.append(r)
    return out
