"""The reference reading of a workbook: python3-openpyxl (load_workbook with data_only=True), each
sheet's rows as iter_rows yields them, merged cells resolved to the value of the top-left cell of
the first merged range (in stored order) that holds them, every value as str() writes it and an
absent value as "". A chartsheet, which has no cells, gives no rows."""

import warnings

import openpyxl
from openpyxl.cell.cell import Cell


def _merged_parent(cell):
    sheet = cell.parent
    for rng in sheet.merged_cells.ranges:
        if cell.coordinate in rng:
            return rng.start_cell.coordinate
    return None


def _value(cell):
    if isinstance(cell, Cell):
        return cell.value
    coordinate = _merged_parent(cell)
    return None if coordinate is None else cell.parent[coordinate].value


def reference_tables(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        wb = openpyxl.load_workbook(filename=path, data_only=True)
    out = []
    for name in wb.sheetnames:
        sheet = wb[name]
        rows = []
        if hasattr(sheet, "iter_rows"):
            for row in sheet.iter_rows():
                rows.append(["" if (v := _value(cell)) is None else str(v) for cell in row])
        out.append((sheet.title, rows))
    return out
