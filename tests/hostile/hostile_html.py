"""Generators of hostile HTML pages: texts that cost a naive loader a lot. Each function returns
the page as a str; `write(path, text)` stores one."""


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def page(body, head=""):
    return f"<html><head>{head}</head><body>{body}</body></html>"


def plain_table(rows, columns):
    """A table of rows x columns short cells and no span (about 12 bytes of markup per cell)."""
    row = "<tr>" + "".join(f"<td>{c % 1000}</td>" for c in range(columns)) + "</tr>"
    return page("<table>" + row * rows + "</table>")


def span_blowup(rows, cells=3):
    """A row of a thousand columns per big cell, then a few big cells spanning every row below and
    a thousand columns each, over `rows` one-cell rows: a grid hundreds of times larger than the
    cells written."""
    columns = "<tr>" + "<td>c</td>" * (1000 * cells) + "</tr>"
    top = "<tr>" + "".join(f'<td rowspan="0" colspan="1000">big {i}</td>' for i in range(cells)) + "</tr>"
    rest = "".join(f"<tr><td>r{i}</td></tr>" for i in range(rows))
    return page('<table id="spans">' + columns + top + rest + "</table>")


def wide_row(columns):
    """A table of one row of `columns` short cells and no span (about 12 bytes of markup per cell)."""
    return page("<table><tr>" + "".join(f"<td>{c % 1000}</td>" for c in range(columns)) + "</tr></table>")


def long_cell_table(rows, cell):
    """A heading and two paragraphs around a table of `rows` short rows of two cells, one of them
    `cell` characters long: padded to it, every row of its column would be as long."""
    table = ("<table><tr><th>k</th><th>v</th></tr><tr><td>long</td><td>" + "x" * cell + "</td></tr>"
             + "".join(f"<tr><td>r{i}</td><td>v{i}</td></tr>" for i in range(rows - 2)) + "</table>")
    return page("<h1>Heading</h1><p>Before the table.</p>" + table + "<p>After the table.</p>")


def long_cell_tables(tables, rows, cell):
    """A paragraph before and after `tables` tables of `rows` short rows, each with one cell of `cell`
    characters: each table padded stays within a bound of its own, all of them together do not."""
    table = ("<table><tr><th>k</th><th>v</th></tr><tr><td>long</td><td>" + "x" * cell + "</td></tr>"
             + "".join(f"<tr><td>r{i}</td><td>v{i}</td></tr>" for i in range(rows - 2)) + "</table>")
    return page("<p>Before the tables.</p>" + table * tables + "<p>After the tables.</p>")


def meta_copies(meta_bytes, paragraphs):
    """One head meta entry of `meta_bytes` characters and `paragraphs` short paragraphs."""
    head = f'<meta name="description" content="{"m" * meta_bytes}">'
    return page("".join(f"<p>p{i}</p>" for i in range(paragraphs)), head)


def deep_lists(depth, items):
    """`items` list items in the innermost of `depth` nested lists (each level an item of the one
    around it)."""
    return page("<ul><li>a" * depth + "<ul>" + "<li>x</li>" * items + "</ul>" + "</li></ul>" * depth)


def deep_links(depth, size):
    """A text of about `size` bytes inside `depth` links nested one in another (each in a span of the
    one around it): every link joins the whole text."""
    return page('<a href="x"><span>' * depth + "word " * (size // 5) + "</span></a>" * depth)


def too_deep(depth):
    """Elements nested `depth` levels below the body."""
    return page("<div>" * depth + "x" + "</div>" * depth)
