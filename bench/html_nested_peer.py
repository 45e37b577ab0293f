"""The nested HTML road written in plain Python over parsel (lxml and cssselect underneath): the
peer of orvant's HTMLNestedLoader + HTMLNestedParser in bench/html_nested_road.py.

The loader is the loaders' own transcription (tests/loader/html/html_parsel_transcription.py) with
the table builder's transcription (bench/html_table_transcription.py) for the table records; the
parser below follows the processor's rules: the depth-first flattening with a deep copy of the
working record per child, list numbering, group ids (uuid4), link and list-marker decoration, line
breaks, table blocks, media texts and the running element id.
"""
import copy
import os
import sys
import uuid

_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(_ROOT, "tests", "loader", "html"), os.path.dirname(os.path.abspath(__file__))]

import html_parsel_transcription as transcription  # noqa: E402
from html_table_transcription import PeerTableUtils, pipe_texts  # noqa: E402

MEDIA_TAGS = ("img", "video", "svg", "audio", "iframe", "embed")
FORMATTING_TAGS = ("strong", "cite", "var", "em", "mark", "dfn", "q", "b", "code", "kbd", "sub", "sup", "s",
                   "del", "samp", "blockquote")
STRUCTURES = {"h1": "heading 1", "h2": "heading 2", "h3": "heading 3", "h4": "heading 4", "h5": "heading 5",
              "h6": "heading 6", "audio": "audio", "video": "video", "footer": "footer", "header": "header",
              "title": "title", "table": "table", "img": "image", "svg": "image"}
WORKING_KEYS = {"list_type", "group_id", "index", "is_list_first_item", "formats", "link", "combine_prev",
                "line_break", "parent_id", "element_id", "html_tags"}


# ---- loader: the loaders' own transcription, with the table builder's transcription for tables ----

_nested_leaf = transcription.nested_leaf


def _nested_leaf_with_tables(sel):
    out = _nested_leaf(sel)
    if out and out[0].get("tag") == "table" and out[0].get("content") == [transcription.TABLE_MARK]:
        out[0]["content"] = [PeerTableUtils(sel).get_table()]
    return out


transcription.nested_leaf = _nested_leaf_with_tables


def load(html):
    return transcription.nested_load(html)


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
        meta = record["table_meta"]
        texts = pipe_texts(record["table_content"], meta["table_row_type"], meta["max_char_count_per_column"],
                           cell=_pipe_cell)
        blocks = []
        for text in texts[:-1]:
            block = copy.deepcopy(data)
            block.text = text
            blocks.append(block)
        data.text = texts[-1]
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
