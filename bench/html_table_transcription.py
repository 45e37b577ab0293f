"""A plain-Python transcription of the selector table builder and its pipe text over parsel and
w3lib: the peer of bench/html_bench.py (the reference the native builder is timed against).
It follows the table algorithm step by step, with parsel's queries."""

import re

from w3lib.html import remove_tags

ROW_QUERY = (":scope > tbody > tr:has(td), :scope > tbody > tr:has(th), :scope > thead > tr:has(td), "
             ":scope > thead > tr:has(th), :scope > tfoot > tr:has(td), :scope > tfoot > tr:has(th), "
             ":scope > tr:has(td), :scope > tr:has(th)")


def row_cells(node):
    """The td and th children of a row, and those inside an element that wraps them in the row (a
    form); a table standing in the row is not looked into."""
    cells = []
    for child in node.xpath("./*[not(self::table)]"):
        if child.root.tag in ("td", "th"):
            cells.append(child)
        else:
            cells.extend(row_cells(child))
    return cells


def clean_text(text):
    if text is None:
        return ""
    text = re.sub(r"[\n\r\t]+", " ", text)
    return re.sub(r"\s+", " ", text).strip()


class PeerTableUtils:
    def __init__(self, table_selector):
        self.table_selector = table_selector
        self.colcount = 0
        self.rowspans = {}

    def get_table(self):
        try:
            table = self.extract_table()
            types = [self.get_row_type(r) for r in self.table_selector.css(ROW_QUERY)]
            widths = self.extract_max_char_count(table)
        except Exception as e:
            print("Error in get_table: " + str(e))
            return {"table_meta": {}, "table_content": []}
        return {"table_meta": {"table_row_type": types, "max_char_count_per_column": widths}, "table_content": table}

    def extract_table(self):
        self.colcount = 0
        return self._extract_content(self._create_table_array())

    def update_col_count(self, row_cells, prev_rowspans):
        width = 0
        for c in row_cells[:-1]:
            width += int(c.attrib.get("colspan", 1)) or 1
        if row_cells:
            width += 1
        width += len(prev_rowspans)
        self.colcount = max(self.colcount, width)

    def _create_table_array(self):
        rows = self.table_selector.css(ROW_QUERY)
        n = len(rows)
        pending = []
        for r, row in enumerate(rows):
            cells = row_cells(row)
            self.update_col_count(cells, pending)
            for c in cells:
                rs = int(c.attrib.get("rowspan", 1))
                pending.append(rs if rs != 0 else n - r)
            pending = [p - 1 for p in pending if p > 1]
        return [["" for _ in range(self.colcount)] for _ in range(n)]

    def _cell_text(self, cell):
        parts = []
        for piece in cell.css(":scope > *, :scope::text"):
            try:
                name = piece.xpath("name()").get() or ""
            except Exception:
                name = ""
            if name == "table":
                parts.append(clean_text(piece.get()).strip())
            else:
                parts.append(clean_text(remove_tags(piece.get())).strip())
        return "".join(parts)

    def _extract_content(self, table):
        try:
            self.rowspans = {}
            rows = self.table_selector.css(ROW_QUERY)
            n = len(rows)
            for r, row in enumerate(rows):
                span_offset = 0
                for i, cell in enumerate(row_cells(row)):
                    col = i + span_offset
                    while self.rowspans.get(col, 0):
                        span_offset += 1
                        col += 1
                    rowspan = int(cell.attrib.get("rowspan", 1))
                    if rowspan == 0:
                        rowspan = n - r
                    self.rowspans[col] = rowspan
                    colspan = int(cell.attrib.get("colspan", 1))
                    if colspan == 0:
                        colspan = self.colcount - col
                    span_offset += colspan - 1
                    self._populate_table_cells(table, self._cell_text(cell), r, col, rowspan, colspan)
                self.rowspans = {c: s - 1 for c, s in self.rowspans.items() if s > 1}
        except Exception as e:
            print("Error in _extract_content: " + str(e))
        return table

    def _populate_table_cells(self, table, value, row, col, rowspan, colspan):
        for dr in range(rowspan):
            for dc in range(colspan):
                if row + dr < len(table) and col + dc < len(table[row + dr]):
                    table[row + dr][col + dc] = value
                    self.rowspans[col + dc] = rowspan

    def get_row_type(self, row):
        parent = row.xpath("..").get() or ""
        if parent.startswith("<thead"):
            return "header"
        if parent.startswith("<tfoot"):
            return "footer"
        if all(c.startswith("<th") for c in row.xpath(".//td | .//th").getall()):
            return "header"
        return "body"

    @staticmethod
    def extract_max_char_count(table):
        widths = []
        for row in table:
            for i, cell in enumerate(row):
                if i >= len(widths):
                    widths.append(len(cell))
                else:
                    widths[i] = max(widths[i], len(cell))
        return widths

    @staticmethod
    def convert_to_texts(table):
        meta = table["table_meta"]
        return pipe_texts(table["table_content"], meta["table_row_type"], meta["max_char_count_per_column"])


def _same(cell):
    return cell


def print_row(row, col_size=None, cell=_same):
    col_size = col_size or []
    cells = [" " + cell(c).ljust(col_size[i] if i < len(col_size) else 0) + " " for i, c in enumerate(row)]
    return "|" + "|".join(cells) + "|\n"


def print_table_separator(row):
    return "|" + "|".join("-" * (w + 2) for w in row) + "|\n"


def pipe_texts(grid, types, widths, cell=_same):
    """The pipe-table texts of a table grid: "Data N" labels over a table without a header row, a
    new text at each header row that follows other rows, footer rows at the end of their text.
    `cell` writes a cell's text (the nested parser escapes line breaks and bars)."""
    blocks, block, footers = [], "", []
    for idx, t in enumerate(types):
        if idx == 0 and t != "header":
            labels = ["Data %d" % (i + 1) for i in range(len(grid[0]))]
            for i, label in enumerate(labels):
                widths[i] = max(widths[i], len(label))
            block += print_row(labels, widths, cell) + print_table_separator(widths)
        if idx > 0 and t == "header" and types[idx - 1] != "header":
            block += "".join(print_row(f, widths, cell) for f in footers)
            blocks.append(block)
            block, footers = "", []
        if idx > 0 and t in ("body", "footer") and types[idx - 1] == "header":
            block += print_table_separator(widths)
        if t == "footer":
            footers.append(grid[idx])
        else:
            block += print_row(grid[idx], widths, cell)
    block += "".join(print_row(f, widths, cell) for f in footers)
    blocks.append(block)
    return blocks
