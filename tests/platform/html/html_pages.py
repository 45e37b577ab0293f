"""Generated HTML pages for the document-layer tests and benchmarks: deterministic for a seed,
with the things pages hold in the wild (head meta tags, titles, tables with spans and sections,
nested tables, entities, comments, scripts, unclosed and misnested tags, non-ASCII text)."""

import random

WORDS = ["alpha", "Beta", "café", "naïve", "日本語", "x&y", "a<b", "Ω", "tab\there", "line\nbreak", "  padded  ",
         "", "\u00a0nbsp\u00a0", "“quoted”", "emoji 🙂", "amp &amp; ref", "&lt;tag&gt;", "&#233;t&#xE9;"]


def _text(rng):
    return " ".join(rng.choice(WORDS) for _ in range(rng.randint(0, 3)))


def _inline(rng, depth=0):
    kind = rng.randint(0, 9)
    t = _text(rng)
    if depth > 2 or kind < 4:
        return t
    tag = rng.choice(["b", "i", "span", "a", "em", "code", "br", "img", "sup"])
    if tag == "br":
        return t + "<br>"
    if tag == "img":
        return f'<img src="i {rng.randint(0, 9)}.png" alt="{t}">'
    attrs = ""
    if tag == "a":
        attrs = f' href="/p?q={rng.randint(0, 99)}&amp;r=1 2" title=\'t "{t}"\''
    if rng.random() < 0.2:
        attrs += ' class="c%d x"' % rng.randint(0, 3)
    return f"<{tag}{attrs}>{t}{_inline(rng, depth + 1)}</{tag}>{_text(rng)}"


def _span(rng):
    r = rng.random()
    if r < 0.7:
        return ""
    if r < 0.8:
        return f' rowspan="{rng.randint(0, 3)}"'
    if r < 0.9:
        return f' colspan="{rng.randint(0, 3)}"'
    return f' rowspan="{rng.randint(1, 3)}" colspan="{rng.randint(1, 3)}"'


def _table(rng, depth=0):
    parts = ["<table>"]
    if rng.random() < 0.2:
        parts.append(f"<caption>{_text(rng)}</caption>")
    sections = rng.choice([[None], ["thead", "tbody"], ["thead", "tbody", "tfoot"], ["tbody", "tfoot"], ["thead", "tfoot", "tbody"]])
    for sec in sections:
        if sec:
            parts.append(f"<{sec}>")
        for _ in range(rng.randint(0, 4)):
            parts.append("<tr>")
            for _ in range(rng.randint(0, 4)):
                cell = "th" if (sec == "thead" or rng.random() < 0.2) else "td"
                inner = _inline(rng)
                if depth < 1 and rng.random() < 0.08:
                    inner += _table(rng, depth + 1)
                if depth < 1 and rng.random() < 0.05:
                    inner += "<div>" + _table(rng, depth + 1) + "</div>"
                if rng.random() < 0.1:
                    inner += "<!-- note -->"
                close = f"</{cell}>" if rng.random() < 0.8 else ""
                parts.append(f"<{cell}{_span(rng)}>{inner}{close}")
            parts.append("</tr>" if rng.random() < 0.9 else "")
        if sec:
            parts.append(f"</{sec}>")
    parts.append("</table>")
    return "".join(parts)


def page(seed):
    """One page for a seed."""
    rng = random.Random(seed)
    head = []
    if rng.random() < 0.9:
        head.append(f"<title>{_text(rng)}</title>")
    for _ in range(rng.randint(0, 5)):
        kind = rng.randint(0, 5)
        if kind == 0:
            head.append('<meta charset="utf-8">')
        elif kind == 1:
            head.append(f'<meta property="og:{rng.choice(["title", "type"])}" content="{_text(rng)}">')
        elif kind == 2:
            head.append(f'<meta name="{rng.choice(["description", "author", "title", "source"])}" content="{_text(rng)}">')
        elif kind == 3:
            head.append('<meta http-equiv="Content-Type" content="text/html; charset=utf-8">')
        elif kind == 4:
            head.append('<meta name="keywords">')
        else:
            head.append('<link rel="stylesheet" href="s.css"><style>p { color: red }</style>')
    body = []
    for _ in range(rng.randint(1, 8)):
        kind = rng.randint(0, 7)
        if kind < 3:
            body.append(f"<p>{_inline(rng)}</p>")
        elif kind == 3:
            body.append(_table(rng))
        elif kind == 4:
            body.append("<ul>" + "".join(f"<li>{_inline(rng)}" for _ in range(rng.randint(1, 3))) + "</ul>")
        elif kind == 5:
            body.append(f"<div class='box'><h2>{_text(rng)}</h2>{_inline(rng)}<script>if (a < b) x = '&amp;';</script></div>")
        elif kind == 6:
            body.append(f"<meta name='in-body' content='{_text(rng)}'><!-- comment -->{_text(rng)}")
        else:
            body.append(f"<div><p>{_text(rng)}<div>{_inline(rng)}</p></div>")
    doctype = "<!DOCTYPE html>\n" if rng.random() < 0.5 else ""
    return f"{doctype}<html><head>{''.join(head)}</head><body>{''.join(body)}</body></html>\n"


def table_page(seed, tables=20, rows=30, cols=8):
    """A table-heavy page: many tables with sections, spans and inline markup."""
    rng = random.Random(seed)
    out = ["<html><head><title>Tables</title></head><body>"]
    for t in range(tables):
        out.append("<table><thead><tr>" + "".join(f"<th>Col {c}</th>" for c in range(cols)) + "</tr></thead><tbody>")
        for r in range(rows):
            out.append("<tr>")
            c = 0
            while c < cols:
                span = rng.choice([1, 1, 1, 1, 2])
                span = min(span, cols - c)
                attr = f' colspan="{span}"' if span > 1 else ""
                if rng.random() < 0.05:
                    attr += ' rowspan="2"'
                out.append(f"<td{attr}>{rng.choice(WORDS)} <b>{r}.{c}</b></td>")
                c += span
            out.append("</tr>")
        out.append("</tbody><tfoot><tr>" + "".join(f"<td>f{c}</td>" for c in range(cols)) + "</tr></tfoot></table>")
        out.append(f"<p>Between tables {t}</p>")
    out.append("</body></html>")
    return "".join(out)
