"""Nested tag trees written by hand, and readers of the nested parser's output."""

import re

PAGE = {"source": "result", "source_type": "html", "loaded_datetime": "2026-12-12 10:00:00", "title": "Page",
        "charset": "utf-8"}
UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


def text(content):
    return {"tag": "text", "content": content}


def br():
    return {"tag": "br", "content": "\n", "class": None}


def node(tag, *children, **attrs):
    rec = {"tag": tag}
    rec.update(attrs)
    rec["class"] = None
    rec["content"] = list(children)
    return rec


def table(rows, types, widths):
    return {"tag": "table", "content": [{"table_meta": {"table_row_type": types, "max_char_count_per_column": widths},
                                         "table_content": rows}], "class": None}


def page(*records, metadata=PAGE):
    records = list(records)
    if metadata is not None:
        records[0]["metadata"] = dict(metadata)
    return records


def labelled(records):
    """The records with their group ids replaced by g1, g2, ... in order of first appearance,
    after checking that every id is a version-4 UUID text."""
    names = {}
    out = []
    for r in records:
        md = dict(r["metadata"])
        if "group_id" in md:
            ids = []
            for gid in md["group_id"]:
                assert UUID4.match(gid), gid
                ids.append(names.setdefault(gid, "g%d" % (len(names) + 1)))
            md["group_id"] = ids
        out.append({**r, "metadata": md})
    return out


def context(records):
    """(text, structure, metadata without the page keys) per record."""
    return [(r["text"], r["structure"], {k: v for k, v in r["metadata"].items() if k not in PAGE})
            for r in labelled(records)]
