"""The pages every local PDF loader reads from a page tree: a sound tree gives every page its page
tree leads to, however deep below the root (up to the 256 levels the README bounds), with the
attributes its nodes hand down (here /MediaBox and /Resources, set on the root only), as
pdfminer.six reads them; and a page whose object MuPDF can no longer read once it rebuilt the file
(the kept fuzz input) is skipped with a warning naming it, the other pages keeping their numbers,
the same from every loader."""

import logging
import os
import shutil
import sys

import fitz
import pytest
from pdfminer.pdfpage import PDFPage

from orvant.loader.pdf import (PDFMinerLoader, PDFMinerWordLoader, PDFPlumberLoader, PyMuPDFLoader,
                               PyMuPDFSpanLoader, TabulaLoader, TextInjectPDFPlumberLoader)

_TESTS = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(_TESTS, "fixtures"))
import gen_pdf_page_tree as gen  # noqa: E402

TEXT_LOADERS = [PDFMinerLoader, PDFMinerWordLoader, PyMuPDFLoader, PyMuPDFSpanLoader]
TABLE_LOADERS = [PDFPlumberLoader, TextInjectPDFPlumberLoader, TabulaLoader]

# Found by a mutation fuzz: two damaged bytes, after which MuPDF rebuilds the file while its first
# page is read, and the rebuilt file no longer holds the second page's object.
DAMAGED = os.path.join(_TESTS, "fuzz_regressions", "pdf_loader_fuzz", "44117434a3da2d8a.pdf")


def pdfminer_page_count(path):
    with open(path, "rb") as f:
        return len(list(PDFPage.get_pages(f)))


def pages_of(records):
    return sorted({r["metadata"]["page_number"] for r in records})


# (nodes in the chain, the pages read: None for the pages pdfminer.six reads, whether the kids
# past the depth bound are told of)
CHAINS = [
    (100, None, False),
    (120, None, False),
    (256, None, False),
    (257, None, False),
    (300, None, False),
]


@pytest.mark.parametrize("depth,pages,told", CHAINS, ids=[str(c[0]) for c in CHAINS])
def test_every_page_of_a_deep_chain_is_read(tmp_path, caplog, depth, pages, told):
    path = str(tmp_path / ("chain_%d.pdf" % depth))
    with open(path, "wb") as f:
        f.write(gen.chain_tree(depth))
    if pages is None:
        pages = pdfminer_page_count(path)
        assert pages == depth + 1
    expected = list(range(1, pages + 1))
    for loader in TEXT_LOADERS:
        caplog.clear()
        with caplog.at_level(logging.WARNING):
            records = loader().load(path)
        assert pages_of(records) == expected, loader.__name__
        # Each page's text, in the font its page inherits from the root.
        if loader is PDFMinerLoader:
            assert [r["text"] for r in records if r["text"].startswith("page text")] == \
                [gen.page_text(k) for k in expected]
        warned = [r.getMessage() for r in caplog.records]
        assert any("nested more than 256 deep" in w for w in warned) == told, (loader.__name__, warned)
        assert not any("Cannot read page" in w for w in warned), (loader.__name__, warned)
    # The ruled table is on the deepest page, which only the shallower chains keep.
    for loader in TABLE_LOADERS:
        records = loader().load(path)
        assert pages_of(records) == ([depth + 1] if depth + 1 <= pages else []), loader.__name__


@pytest.mark.parametrize("depth", [257, 300, 1000])
def test_a_deep_chain_over_two_pages_gives_both(tmp_path, caplog, depth):
    path = str(tmp_path / ("bare_chain_%d.pdf" % depth))
    with open(path, "wb") as f:
        f.write(gen.chain_tree(depth, pages_on_the_way=False))
    # pdfminer.six walks the tree by recursion: past a depth near Python's limit it fails.
    if depth < 400:
        assert pdfminer_page_count(path) == 2
    for loader in TEXT_LOADERS:
        caplog.clear()
        with caplog.at_level(logging.WARNING):
            records = loader().load(path)
        assert pages_of(records) == [1, 2], loader.__name__
        assert not caplog.records, (loader.__name__, [r.getMessage() for r in caplog.records])
    for loader in TABLE_LOADERS:
        assert pages_of(loader().load(path)) == [2], loader.__name__


@pytest.mark.parametrize("loader", TEXT_LOADERS + TABLE_LOADERS, ids=lambda c: c.__name__)
def test_a_page_object_lost_to_a_rebuild_loses_only_its_page(tmp_path, caplog, loader):
    path = str(tmp_path / "damaged.pdf")
    shutil.copyfile(DAMAGED, path)
    with caplog.at_level(logging.WARNING):
        records = loader().load(path)
    warned = [r.getMessage() for r in caplog.records if "Cannot read page" in r.getMessage()]
    # (The text-inject loader reads the pages twice, for its words and for its tables.)
    assert warned and all("Cannot read page 2:" in w for w in warned), warned
    # The damaged font leaves the text as characters outside any line: the text-box and PyMuPDF
    # loaders read them, pages 1 and 3; the word loader makes words of lines only, and the file
    # has no table.
    if loader in (PDFMinerLoader, PyMuPDFLoader, PyMuPDFSpanLoader):
        texts = {page: "".join(r["text"] for r in records if r["metadata"]["page_number"] == page).replace(" ", "")
                 for page in (1, 3)}
        assert pages_of(records) == [1, 3]
        assert texts == {1: "pageone", 3: "pagethreetypeless"}
    else:
        assert records == []


DAMAGED_PAGES = [(k, how) for k in (1, 2) for how in ("word", "header")]


@pytest.mark.parametrize("damaged,how", DAMAGED_PAGES, ids=["page%d-%s" % c for c in DAMAGED_PAGES])
def test_a_damaged_page_object_keeps_its_place(tmp_path, caplog, damaged, how):
    data = gen.damaged_page(damaged, how)
    path = str(tmp_path / "damaged.pdf")
    with open(path, "wb") as f:
        f.write(data)
    # PyMuPDF and pdfminer.six both count the damaged page as one.
    with fitz.open(stream=data, filetype="pdf") as doc:
        assert doc.page_count == 3
    assert pdfminer_page_count(path) == 3
    readable = [k for k in (1, 2, 3) if k != damaged]
    for loader in TEXT_LOADERS + TABLE_LOADERS:
        caplog.clear()
        with caplog.at_level(logging.WARNING):
            records = loader().load(path)
        warned = [r.getMessage() for r in caplog.records if "Cannot read page" in r.getMessage()]
        assert warned and all("Cannot read page %d:" % damaged in w for w in warned), (loader.__name__, warned)
        if loader in TABLE_LOADERS:
            # The ruled table is on the third page.
            assert pages_of(records) == [3], loader.__name__
            continue
        assert pages_of(records) == readable, loader.__name__
        for k in readable:
            text = " ".join(r["text"] for r in records if r["metadata"]["page_number"] == k)
            assert gen.page_text(k) in " ".join(text.split()), (loader.__name__, k)


PYMUPDF_STYLE = [PyMuPDFLoader, PyMuPDFSpanLoader]
PDFMINER_STYLE = [PDFMinerLoader, PDFMinerWordLoader]


def test_each_road_inherits_page_attributes_as_its_peer(tmp_path):
    data = gen.parent_elsewhere()
    path = str(tmp_path / "parent_elsewhere.pdf")
    with open(path, "wb") as f:
        f.write(data)
    # PyMuPDF sizes the page by the node its /Parent names; pdfminer.six by the node its walk met
    # it under.
    with fitz.open(stream=data, filetype="pdf") as doc:
        rect = doc[0].rect
        peers = {"pymupdf": (round(rect.width), round(rect.height))}
    with open(path, "rb") as f:
        page = next(PDFPage.get_pages(f))
        peers["pdfminer"] = (round(page.mediabox[2] - page.mediabox[0]), round(page.mediabox[3] - page.mediabox[1]))
    assert peers == {"pymupdf": (600, 800), "pdfminer": (200, 200)}
    for loader in PYMUPDF_STYLE + PDFMINER_STYLE:
        records = loader().load(path)
        assert records, loader.__name__
        sizes = {(r["metadata"]["layout_width"], r["metadata"]["layout_height"]) for r in records}
        assert sizes == {peers["pymupdf" if loader in PYMUPDF_STYLE else "pdfminer"]}, loader.__name__


@pytest.mark.parametrize("how", sorted(gen.NO_MEDIA_BOX))
def test_a_page_without_a_usable_media_box_is_read_at_pymupdfs_size(tmp_path, caplog, how):
    data = gen.no_media_box(how)
    path = str(tmp_path / "no_media_box.pdf")
    with open(path, "wb") as f:
        f.write(data)
    with fitz.open(stream=data, filetype="pdf") as doc:
        size = (round(doc[0].rect.width), round(doc[0].rect.height))
    assert size == (612, 792)
    for loader in PYMUPDF_STYLE + PDFMINER_STYLE:
        caplog.clear()
        with caplog.at_level(logging.WARNING):
            records = loader().load(path)
        assert " ".join(r["text"] for r in records) == gen.page_text(1), loader.__name__
        for r in records:
            md = r["metadata"]
            assert (md["layout_width"], md["layout_height"]) == size, loader.__name__
            # The text at (72, 700) from the bottom: near the top of the page, well inside it.
            left, right, bottom, top = md["coordinates"]
            assert 70 <= left < right < 300 and 60 < top < bottom < 120, (loader.__name__, md["coordinates"])
        warned = [r.getMessage() for r in caplog.records]
        assert len(warned) == 1 and "no usable /MediaBox" in warned[0] and "612 x 792" in warned[0], \
            (loader.__name__, warned)
