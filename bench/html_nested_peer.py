"""The nested HTML road written in plain Python over parsel (lxml and cssselect underneath): the
peer of orvant's HTMLNestedLoader + HTMLNestedParser in bench/html_nested_road.py.

It follows the same rules: the page head's meta entries and title, the body walked into nested tag
records (leaf records for tables, breaks, images, inputs, vector graphics, audio, video, frames and
embedded objects; scripts and styles dropped), the table grid with spans and row types, then the
depth-first flattening with a deep copy of the working record per child, list numbering, group ids
(uuid4), link and list-marker decoration, line breaks, table blocks and media texts.
"""
import copy
import datetime
import re
import uuid

from parsel import Selector
from w3lib.html import remove_tags

REMOVED_TAGS = ("script", "style")
LEAF_TAGS = ("table", "br", "img", "input", "svg", "audio", "video", "iframe", "embed")
MEDIA_TAGS = ("img", "video", "svg", "audio", "iframe", "embed")
FORMATTING_TAGS = ("strong", "cite", "var", "em", "mark", "dfn", "q", "b", "code", "kbd", "sub", "sup", "s",
                   "del", "samp", "blockquote")
STRUCTURES = {"h1": "heading 1", "h2": "heading 2", "h3": "heading 3", "h4": "heading 4", "h5": "heading 5",
              "h6": "heading 6", "audio": "audio", "video": "video", "footer": "footer", "header": "header",
              "title": "title", "table": "table", "img": "image", "svg": "image"}
WORKING_KEYS = {"list_type", "group_id", "index", "is_list_first_item", "formats", "link", "combine_prev",
                "line_break", "parent_id", "element_id", "html_tags"}
ROW_QUERY = (":scope > tbody > tr:has(td), :scope > tbody > tr:has(th), :scope > thead > tr:has(td), "
             ":scope > thead > tr:has(th), :scope > tfoot > tr:has(td), :scope > tfoot > tr:has(th), "
             ":scope > tr:has(td), :scope > tr:has(th)")
_WS = re.compile(r"\s+")


def clean_text(text):
    if text is None:
        return ""
    return _WS.sub(" ", re.sub(r"[\n\r\t]+", " ", text)).strip()


# ---- loader ------------------------------------------------------------------------------------

def head_metadata(sel):
    md = {}
    for meta in sel.css("head > meta"):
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
    md["source"] = "result"
    md["loaded_datetime"] = datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S")
    title = sel.css("title::text").get()
    if title:
        md["title"] = title.strip()
    out = {"source": md["source"], "source_type": md["source_type"], "loaded_datetime": md["loaded_datetime"]}
    out.update((k, v) for k, v in md.items() if k not in out)
    return out


def _span(cell, name):
    v = cell.attrib.get(name)
    return 1 if v is None else int(v.strip())


def get_table(table):
    try:
        rows = table.css(ROW_QUERY)
        n = len(rows)
        colcount, pending = 0, []
        for r, row in enumerate(rows):
            cells = row.css(":scope > :is(td, th)")
            width = sum(max(_span(c, "colspan"), 1) for c in cells[:-1]) + (1 if cells else 0) + len(pending)
            colcount = max(colcount, width)
            for c in cells:
                rs = _span(c, "rowspan")
                pending.append(n - r if rs == 0 else rs)
            pending = [p - 1 for p in pending if p > 1]
        grid = [[""] * colcount for _ in range(n)]
        rowspans = {}
        for r, row in enumerate(rows):
            offset = 0
            for i, cell in enumerate(row.css(":scope > :is(td, th)")):
                col = i + offset
                while rowspans.get(col, 0):
                    offset += 1
                    col += 1
                rs = _span(cell, "rowspan")
                rs = n - r if rs == 0 else rs
                rowspans[col] = rs
                cs = _span(cell, "colspan")
                cs = colcount - col if cs == 0 else cs
                offset += cs - 1
                pieces = []
                for piece in cell.css(":scope > *, :scope::text"):
                    try:
                        name = piece.xpath("name()").get() or ""
                    except Exception:
                        name = ""
                    if name == "table":
                        pieces.append(clean_text(piece.get()).strip())
                    else:
                        pieces.append(clean_text(remove_tags(piece.get())).strip())
                text = "".join(pieces)
                for dr in range(rs):
                    for dc in range(cs):
                        if r + dr < n and col + dc < colcount:
                            grid[r + dr][col + dc] = text
                            rowspans[col + dc] = rs
            rowspans = {k: v - 1 for k, v in rowspans.items() if v > 1}
        types = []
        for row in rows:
            parent = row.xpath("..").get() or ""
            if parent.startswith("<thead"):
                types.append("header")
            elif parent.startswith("<tfoot"):
                types.append("footer")
            elif all(c.startswith("<th") for c in row.xpath(".//td | .//th").getall()):
                types.append("header")
            else:
                types.append("body")
        widths = []
        for grid_row in grid:
            for i, v in enumerate(grid_row):
                if i >= len(widths):
                    widths.append(len(v))
                else:
                    widths[i] = max(widths[i], len(v))
        return {"table_meta": {"table_row_type": types, "max_char_count_per_column": widths}, "table_content": grid}
    except Exception as e:  # noqa: BLE001
        print("Error in get_table: " + str(e))
        return {"table_meta": {}, "table_content": []}


def _name(sel):
    try:
        return sel.xpath("name()").get()
    except Exception:  # text nodes
        return None


def _is_removed(tag, class_):
    return tag in REMOVED_TAGS


def is_base_element(sel):
    if sel is None or isinstance(sel, str):
        return True
    try:
        tag = sel.xpath("name()").get()
        class_ = sel.attrib.get("class")
        if _is_removed(tag, class_):
            return True
        return tag in LEAF_TAGS
    except Exception:
        return True


def _put(d, k, v):
    if v is not None:
        d[k] = v


def handle_leaf(sel, tag):
    a = sel.attrib
    if tag == "br":
        return {"tag": "br", "content": "\n"}
    if tag == "table":
        return {"tag": "table", "content": [get_table(sel)]}
    if tag == "img":
        rec = {"tag": "img"}
        _put(rec, "alt", a.get("alt"))
        if not a.get("src"):
            return None
        rec["src"] = a.get("src")
        return rec
    if tag in ("audio", "video"):
        rec = {"tag": sel.xpath("name()").get()}
        _put(rec, "src", a.get("src"))
        children = sel.css(":scope > *")
        ca = children[0].attrib if children else {}
        if "src" not in rec and ca.get("src") and ca.get("type"):
            rec["src"] = ca.get("src")
        return rec
    if tag in ("iframe", "embed"):
        rec = {"tag": tag}
        _put(rec, "src", a.get("src"))
        return rec
    if tag == "input":
        placeholder, value = a.get("placeholder"), a.get("value")
        text = placeholder if placeholder else value
        if text is None:
            return None
        return {"tag": "input", "content": [{"tag": "text", "content": text}]}
    if tag == "svg":
        return {"tag": "svg", "content": clean_text(sel.get())}
    return None


def handle_base_element(sel):
    if sel is None:
        return []
    tag = _name(sel)
    if tag is None:
        text = clean_text(sel.get())
        return [{"tag": "text", "content": text}] if text else []
    class_ = sel.attrib.get("class")
    if _is_removed(tag, class_):
        return []
    rec = handle_leaf(sel, tag)
    if rec is None:
        return []
    rec["class"] = class_
    return [rec]


def get_element_content(sel):
    if is_base_element(sel):
        return handle_base_element(sel)
    class_ = sel.attrib.get("class")
    name = sel.xpath("name()").get()
    rec = {"tag": "a"} if name == "a" else {"tag": name}
    if name == "a":
        _put(rec, "href", sel.attrib.get("href"))
    rec["class"] = class_
    content = []
    for child in sel.css(":scope::text, :scope > *"):
        content.extend(get_element_content(child))
    rec["content"] = content
    return [rec]


def load(html):
    sel = Selector(text=html)
    md = head_metadata(sel)
    body = get_element_content(sel.css("body"))[0]
    body["content"][0]["metadata"] = md
    return body["content"]


# ---- parser ------------------------------------------------------------------------------------

class NestedElement:
    __slots__ = ("text", "structure", "metadata", "element_id")

    def __init__(self, text, structure, metadata, element_id=0):
        self.text, self.structure, self.metadata, self.element_id = text, structure, metadata, element_id

    def to_element(self):
        md = copy.deepcopy(self.metadata)
        md["element_id"] = self.element_id
        return {"text": self.text, "structure": self.structure, "metadata": md}


def _pipe_cell(cell):
    # line breaks and bars inside a cell would break the pipe table
    return cell.replace("\r\n", "<br>").replace("\r", "<br>").replace("\n", "<br>").replace("|", "\\|")


def print_row(row, col_size=None):
    col_size = col_size or []
    cells = [" " + _pipe_cell(c).ljust(col_size[i] if i < len(col_size) else 0) + " " for i, c in enumerate(row)]
    return "|" + "|".join(cells) + "|\n"


def print_table_separator(row):
    return "|" + "|".join("-" * (w + 2) for w in row) + "|\n"


class Processor:
    def __init__(self):
        self.element_id = 1
        self.result = []

    def process_item(self, item):
        try:
            self.element_id, self.result = 1, []
            page = {k: v for k, v in item[0]["metadata"].items() if k not in WORKING_KEYS}
            if "title" in page:
                self.add_result(NestedElement(page["title"], "title", dict(page)))
            for element in item:
                self.extract_data(element, NestedElement("", "", dict(page)))
            return self.result
        except Exception:  # noqa: BLE001
            return []

    def extract_data(self, current, data):
        tag = current["tag"]
        if tag == "table":
            meta = current["content"][0]["table_meta"]
            if meta == {} and current["content"][0]["table_content"] == []:
                return
            for block in self.handle_table(current, data):
                self.add_result(block)
        elif tag in MEDIA_TAGS:
            self.add_result(self.add_index(self.add_link(self.handle_media(current, data))))
        elif isinstance(current["content"], str):
            if not data.structure:
                data.structure = "paragraph"
            data.text = current["content"]
            self.add_result(self.add_index(self.add_link(data)))
        else:
            data, args = self.handle_current_tag(current, data)
            self.handle_content(current, data, args)

    def handle_current_tag(self, current, data):
        args = {}
        tag = current["tag"]
        md = data.metadata
        if STRUCTURES.get(tag) and not data.structure:
            data.structure = STRUCTURES[tag]
        elif tag in ("ul", "ol"):
            md.setdefault("list_type", []).append(tag)
            md.setdefault("group_id", []).append(str(uuid.uuid4()))
            args["list_number"] = 1
        elif tag == "p" and len(current["content"]) > 1:
            md.setdefault("group_id", []).append(str(uuid.uuid4()))
        elif tag == "a":
            md["link"] = current.get("href")
        return data, args

    def handle_content(self, current, data, args):
        content = current["content"]
        for idx, item in enumerate(content):
            item_data = copy.deepcopy(data)
            md = item_data.metadata
            if "list_number" in args:
                if item.get("tag") == "li":
                    md.setdefault("index", []).append(args["list_number"])
                    args["list_number"] += 1
                else:
                    md["combine_prev"] = True
            if item["tag"] == "br":
                continue
            if idx == 0 and current["tag"] == "li":
                md["is_list_first_item"] = True
            if current["tag"] in ("li", "p") and idx != 0:
                md["combine_prev"] = True
            if idx != 0 and md.get("is_list_first_item") is not None:
                del md["is_list_first_item"]
                md["combine_prev"] = True
            if item["tag"] in FORMATTING_TAGS:
                md.setdefault("formats", []).append(item["tag"])
            if idx > 0 and content[idx - 1]["tag"] == "br":
                if md.get("list_type") is not None:
                    md["line_break"] = True
                else:
                    if md.get("group_id"):
                        md["group_id"].pop()
                    md.pop("combine_prev", None)
            self.extract_data(item, item_data)

    def add_link(self, data):
        if data.metadata.get("link") is not None:
            data.text = "[" + data.text + "](" + str(data.metadata["link"]) + ")"
        return data

    def add_index(self, data):
        md = data.metadata
        if md.get("index") is not None and md.get("list_type") is not None and md.get("is_list_first_item") is not None:
            prefix = "    " * (len(md["index"]) - 1)
            prefix += str(md["index"][-1]) + "." if md["list_type"][-1] == "ol" else "-"
            data.text = prefix + " " + data.text
        return data

    def add_result(self, data):
        md = data.metadata
        if md.get("combine_prev") is not None:
            md["parent_id"] = self.element_id - 1
            del md["combine_prev"]
        if md.get("line_break") is not None:
            del md["line_break"]
            data.text = "\n" + data.text
        data.element_id = self.element_id
        self.element_id += 1
        self.result.append(data.to_element())

    def handle_table(self, current, data):
        data.structure = "table"
        record = current["content"][0]
        rows = record["table_content"]
        types = record["table_meta"]["table_row_type"]
        widths = record["table_meta"]["max_char_count_per_column"]
        blocks, footers, text = [], [], ""
        for idx, t in enumerate(types):
            if idx == 0 and t != "header":
                header = ["Data " + str(i + 1) for i in range(len(rows[0]))]
                for i, h in enumerate(header):
                    widths[i] = max(widths[i], len(h))
                text += print_row(header, widths) + print_table_separator(widths)
            if idx > 0 and t == "header" and types[idx - 1] != "header":
                text += "".join(print_row(r, widths) for r in footers)
                block = copy.deepcopy(data)
                block.text = text
                blocks.append(block)
                footers, text = [], ""
            if idx > 0 and t in ("body", "footer") and types[idx - 1] == "header":
                text += print_table_separator(widths)
            if t == "footer":
                footers.append(rows[idx])
            else:
                text += print_row(rows[idx], widths)
        text += "".join(print_row(r, widths) for r in footers)
        data.text = text
        blocks.append(data)
        return blocks

    def handle_media(self, current, data):
        alt = ""
        source = current.get("src")
        tag = current["tag"]
        data.structure = STRUCTURES.get(tag) or "paragraph"
        if "alt" in current:
            alt = "[alt " + str(current["alt"]) + "]"
        if tag == "svg":
            source = current["content"]
        elif tag in ("audio", "video") and current.get("content") is not None:
            source = current["content"][0].get("src")
        if source is None:
            source = "unknown source"
        data.text = alt + "(" + str(source) + ")"
        return data


def parse(tree):
    return Processor().process_item(tree)
