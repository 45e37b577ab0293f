import os

from orvant.loader.pdf.pdf_miner_word_loader import PDFMinerWordLoader


def words(pdf_dir, name):
    return PDFMinerWordLoader().load(os.path.join(pdf_dir, name))


def test_drawn_and_inserted_spaces_split_words_alike(pdf_dir):
    recs = words(pdf_dir, "pdf_words.pdf")
    assert [r["text"] for r in recs] == ["Hello", "world", "Hello", "world", "many", "spaces"]
    for r in recs:
        left, right, bottom, top = r["metadata"]["coordinates"]
        assert right > left and bottom > top
        assert r["metadata"]["sorted_element_format"] == [(12, "Helvetica")]
        assert r["metadata"]["font_size"] == 12


def test_punctuation_stays_and_no_word_crosses_a_line(pdf_dir):
    t = [r["text"] for r in words(pdf_dir, "pdf_fonts.pdf")]
    assert "co-operate" in t and "end." in t
    i = t.index("exam-")
    assert t[i + 1] == "ple"


def test_word_box_is_union_of_character_boxes(pdf_dir):
    recs = words(pdf_dir, "pdf_words.pdf")
    hello, world = recs[0], recs[1]
    assert hello["metadata"]["coordinates"][1] < world["metadata"]["coordinates"][0]
    assert hello["metadata"]["coordinates"][2:] == world["metadata"]["coordinates"][2:]


def test_blank_page_keeps_later_page_numbers(pdf_dir):
    recs = words(pdf_dir, "pdf_report.pdf")
    pages = {r["metadata"]["page_number"] for r in recs}
    assert pages == {1, 3}
    assert all(r["metadata"]["layout_height"] == 792 for r in recs)


def test_mixed_style_word(pdf_dir):
    recs = words(pdf_dir, "pdf_fonts.pdf")
    mixed = next(r for r in recs if r["text"] == "AAAAABBBBB")
    assert mixed["metadata"]["sorted_element_format"] == [(10, "Helvetica"), (12, "Times-Bold")]
