"""Document-analysis answers built to blow up: spanned cells repeated into every slot they cover,
and many tables and paragraphs on one page to merge. Each case runs in a child under a memory and
time bound."""

import pytest

from hostile_harness import resident_allowance, run_code

BUILD = r'''
import logging
logging.basicConfig(level=logging.WARNING)
from orvant.loader.pdf import AzureAIDocumentIntelligenceLoader

def region(page, left, top, right, bottom):
    return [{"pageNumber": page, "polygon": [left, top, right, top, right, bottom, left, bottom]}]

def spanned(text, rows, cols, page=1):
    return {"rowCount": rows, "columnCount": cols, "boundingRegions": region(page, 0.5, 0.5, 8, 10),
            "cells": [{"rowIndex": 0, "columnIndex": 0, "rowSpan": rows, "columnSpan": cols, "content": text}]}

def load(answer):
    return AzureAIDocumentIntelligenceLoader("http://127.0.0.1:9", "k").load("a.pdf", raw_output=answer)
'''

CASES = {
    # a 100 KB cell spanning 100 x 100 slots (1.02 G characters if repeated everywhere)
    "100 KB cell over 100 x 100": ("result = load({'tables': [spanned('x' * 100_000, 100, 100)]})", 1, 400, 30),
    "100 KB cell over 300 x 300": ("result = load({'tables': [spanned('x' * 100_000, 300, 300)]})", 1, 500, 30),
    # many smaller spanned cells, each within the bound alone
    "2,000 tables of a 10 KB cell over 10 x 10": (
        "result = load({'tables': [spanned('y' * 10_000, 10, 10, page=p) for p in range(2000)]})", 2000, 900, 60),
    # 10,000 tables, each over one paragraph of one page, merged
    "10,000 tables and paragraphs on a page": (
        "rows = [(0.5 + i * 0.1, 0.58 + i * 0.1) for i in range(10_000)]\n"
        "result = load({'paragraphs': [{'content': f'p{i}', 'boundingRegions': region(1, 1, t + 0.02, 2, b - 0.02)}"
        " for i, (t, b) in enumerate(rows)],"
        " 'tables': [{'rowCount': 1, 'columnCount': 1, 'boundingRegions': region(1, 0.5, t, 8, b),"
        " 'cells': [{'rowIndex': 0, 'columnIndex': 0, 'content': f'c{i}'}]} for i, (t, b) in enumerate(rows)]})",
        10_000, 900, 60),
    # 20,000 tables in one box over 20,000 paragraphs inside it: the first table takes every
    # paragraph's place, the others follow it on the page
    "20,000 tables and paragraphs in one box": (
        "result = load({'paragraphs': [{'content': f'p{i}', 'boundingRegions': region(1, 1, 1 + i * 4e-4, 2,"
        " 1.0002 + i * 4e-4)} for i in range(20_000)],"
        " 'tables': [{'rowCount': 1, 'columnCount': 1, 'boundingRegions': region(1, 0.5, 0.5, 8, 10),"
        " 'cells': [{'rowIndex': 0, 'columnIndex': 0, 'content': f'c{i}'}]} for i in range(20_000)]})",
        20_000, 900, 10),
    # 20,000 tables and no paragraph: every table placed on its page by its top edge
    "20,000 tables alone on a page": (
        "result = load({'tables': [{'rowCount': 1, 'columnCount': 1,"
        " 'boundingRegions': region(1, 0.5, 0.5 + i * 0.1, 8, 0.58 + i * 0.1),"
        " 'cells': [{'rowIndex': 0, 'columnIndex': 0, 'content': f'c{i}'}]} for i in range(20_000)]})",
        20_000, 900, 60),
}


@pytest.mark.parametrize("name", sorted(CASES))
def test_document_analysis_answer_is_bounded(name, tmp_path):
    code, count, memory_mb, seconds = CASES[name]
    outcome = run_code(BUILD + code, tmp_path / "none", memory_mb=memory_mb + 600, seconds=seconds)
    assert outcome.status == "result", outcome.message
    assert outcome.result_count == count
    assert outcome.peak_mb < resident_allowance(memory_mb)
