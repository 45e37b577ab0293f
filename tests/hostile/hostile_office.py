"""Generators of hostile DOCX and XLSX inputs: small files that cost a naive reader a lot.

Each function writes one package, its XML written here as text (no office library), and returns
its path.
"""

import zipfile

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
S = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006"


def _zip(path, parts):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in parts.items():
            z.writestr(name, text)
    return path


def docx(path, body):
    return _zip(path, {
        "[Content_Types].xml": f'<Types xmlns="{PKG}/content-types"><Default Extension="xml" '
                               'ContentType="application/xml"/><Override PartName="/word/document.xml" '
                               'ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.'
                               'document.main+xml"/></Types>',
        "word/document.xml": f'<w:document xmlns:w="{W}"><w:body>{body}</w:body></w:document>',
    })


def docx_merged_grid(path, text_chars=20_000, span=1000, rows=3000):
    """One cell of `text_chars` characters merged over `span` columns and `rows` rows: about 2 KB
    on disk, text_chars * span * rows bytes once every covered position repeats it."""
    first = (f'<w:tr><w:tc><w:tcPr><w:gridSpan w:val="{span}"/><w:vMerge w:val="restart"/></w:tcPr>'
             f'<w:p><w:r><w:t>{"m" * text_chars}</w:t></w:r></w:p></w:tc>'
             '<w:tc><w:p><w:r><w:t>b</w:t></w:r></w:p></w:tc></w:tr>')
    more = (f'<w:tr><w:tc><w:tcPr><w:gridSpan w:val="{span}"/><w:vMerge/></w:tcPr><w:p/></w:tc>'
            '<w:tc><w:p/></w:tc></w:tr>')
    return docx(path, "<w:tbl>" + first + more * rows + "</w:tbl>")


def docx_tiny_paragraphs(path, count):
    """`count` one-letter paragraphs: a document part of 34 bytes per paragraph."""
    return docx(path, "<w:p><w:r><w:t>a</w:t></w:r></w:p>" * count)


def xlsx(path, sheet_data):
    return _zip(path, {
        "[Content_Types].xml": f'<Types xmlns="{PKG}/content-types"><Override PartName="/xl/workbook.xml" '
                               'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.'
                               'main+xml"/></Types>',
        "xl/workbook.xml": f'<workbook xmlns="{S}" xmlns:r="{R}"><sheets><sheet name="S" sheetId="1" '
                           'r:id="rId1"/></sheets></workbook>',
        "xl/_rels/workbook.xml.rels": f'<Relationships xmlns="{PKG}/relationships"><Relationship Id="rId1" '
                                      f'Type="{R}/worksheet" Target="worksheets/sheet1.xml"/></Relationships>',
        "xl/worksheets/sheet1.xml": f'<worksheet xmlns="{S}"><sheetData>{sheet_data}</sheetData></worksheet>',
    })


def xlsx_far_corners(path):
    """Only A1 and Z1000000: a 1 KB workbook whose grid spans 26 million cells."""
    return xlsx(path, '<row r="1"><c r="A1"><v>1</v></c></row>'
                      '<row r="1000000"><c r="Z1000000"><v>2</v></c></row>')


def xlsx_large_sheet(path, rows, columns=5):
    """`rows` full rows of numbers and inline strings."""
    cells = []
    for r in range(1, rows + 1):
        row = "".join(f'<c r="{chr(65 + c)}{r}"><v>{r * 7 + c}.5</v></c>' if c % 2 else
                      f'<c r="{chr(65 + c)}{r}" t="inlineStr"><is><t>name {r % 997} {c}</t></is></c>'
                      for c in range(columns))
        cells.append(f'<row r="{r}">{row}</row>')
    return xlsx(path, "".join(cells))
