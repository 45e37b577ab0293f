#include "platform/pdf/page_model.h"
#include "utils/test_temp_dir.h"

#include <gtest/gtest.h>

#include <tuple>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using namespace orvant::pdf;

namespace {

// A small PDF written by hand; MuPDF rebuilds the missing cross-reference table.
std::string make_pdf(const std::string& content, const std::string& page_extra = "",
                     const std::string& form_content = "BT /F1 10 Tf 300 300 Td (Inside) Tj ET") {
    std::string s = "%PDF-1.4\n";
    s += "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n";
    s += "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n";
    s += "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] " + page_extra +
         " /Resources << /Font << /F1 4 0 R /F2 10 0 R >> /XObject << /X1 6 0 R >> >> /Contents 5 0 R"
         " /Annots [7 0 R] >> endobj\n";
    s += "4 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n";
    s += "5 0 obj << /Length " + std::to_string(content.size()) + " >> stream\n" + content + "\nendstream endobj\n";
    s += "6 0 obj << /Type /XObject /Subtype /Form /BBox [0 0 600 800] /Resources << /Font << /F1 4 0 R >> >>"
         " /Length " + std::to_string(form_content.size()) + " >> stream\n" + form_content + "\nendstream endobj\n";
    s += "7 0 obj << /Type /Annot /Subtype /Link /Rect [100 100 200 120] /A << /S /URI /URI (https://example.org/) >> >> endobj\n";
    // F2: Helvetica whose "a" stands for the two letters "fi".
    const std::string cmap =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Lig def\n"
        "1 begincodespacerange <00> <FF> endcodespacerange\n1 beginbfchar <61> <00660069> endbfchar\n"
        "endcmap CMapName currentdict /CMap defineresource pop end end";
    s += "10 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 11 0 R >> endobj\n";
    s += "11 0 obj << /Length " + std::to_string(cmap.size()) + " >> stream\n" + cmap + "\nendstream endobj\n";
    s += "trailer << /Root 1 0 R >>\n%%EOF\n";
    return s;
}

Page doc_page(const std::string& pdf) { return Document::from_bytes(pdf).page(0); }

std::string text_of(const Page& p, int form_depth = 0) {
    std::string s;
    for (const Char& c : p.chars)
        if ((c.form < 0 ? 0 : p.forms[size_t(c.form)].depth) == form_depth) s += p.text(c);
    return s;
}

}  // namespace

TEST(PdfPageModel, CharactersHaveFontSizeBoxesAndColour) {
    Document doc = Document::from_bytes(make_pdf("BT 1 0 0 rg /F1 12 Tf 72 700 Td (Hi there) Tj ET"));
    ASSERT_EQ(doc.page_count(), 1);
    Page p = doc.page(0);
    EXPECT_EQ(text_of(p), "Hi there");
    const Char& h = p.chars[0];
    EXPECT_EQ(p.font(h)->name, "Helvetica");
    EXPECT_NEAR(h.size(), 12.0, 1e-6);
    EXPECT_EQ(p.style(h).color, 0xFF0000u);
    // Page space: y down from the top-left corner; the baseline at 700 up is 100 down.
    EXPECT_NEAR(h.origin().x, 72, 1e-4);
    EXPECT_NEAR(h.origin().y, 100, 1e-4);
    // pdfminer box, in pdfminer's space (y up): Helvetica's descent is 207/1000 em, its 'H' is
    // 722/1000 em wide.
    EXPECT_NEAR(h.miner_box.y0, 700 - 0.207 * 12, 1e-9);
    EXPECT_NEAR(h.miner_box.y1, 700 - 0.207 * 12 + 12, 1e-9);
    EXPECT_NEAR(h.miner_box.x0, 72, 1e-9);
    EXPECT_NEAR(h.miner_box.width(), 0.722 * 12, 1e-9);
    Rect down = p.page_box(h);  // the same in page space (y down)
    EXPECT_NEAR(down.y1, 100 + 0.207 * 12, 1e-9);
    EXPECT_NEAR(down.x1, 72 + 0.722 * 12, 1e-9);
    EXPECT_TRUE(h.upright);
    // Bottom-up (pdfminer) coordinates.
    Point q = p.to_bottom_up().apply(h.origin());
    EXPECT_NEAR(q.y, 700, 1e-4);
    EXPECT_EQ(p.bottom_up_bbox().x1, 600);
    EXPECT_EQ(p.bottom_up_bbox().y1, 800);
}

TEST(PdfPageModel, PathsAreClassifiedAsLinesRectsAndCurves) {
    Document doc = Document::from_bytes(
        make_pdf("2 w 10 10 m 200 10 l S 50 50 100 20 re f 300 300 m 310 320 330 320 340 300 c S"));
    Page p = doc.page(0);
    ASSERT_EQ(p.paths.size(), 3u);
    EXPECT_EQ(p.paths[0].shape, Path::LineShape);
    EXPECT_TRUE(p.paths[0].stroke);
    EXPECT_NEAR(p.paths[0].line_width, 2, 1e-6);
    EXPECT_NEAR(p.paths[0].bbox.y0, 790, 1e-4);
    EXPECT_EQ(p.paths[1].shape, Path::RectShape);
    EXPECT_TRUE(p.paths[1].fill);
    EXPECT_NEAR(p.paths[1].bbox.x0, 50, 1e-4);
    EXPECT_NEAR(p.paths[1].bbox.y0, 730, 1e-4);
    EXPECT_NEAR(p.paths[1].bbox.y1, 750, 1e-4);
    EXPECT_EQ(p.paths[2].shape, Path::CurveShape);
}

TEST(PdfPageModel, FormContentIsMarkedAndLinksRead) {
    Document doc = Document::from_bytes(make_pdf("BT /F1 10 Tf 72 700 Td (Out) Tj ET /X1 Do"));
    Page p = doc.page(0);
    EXPECT_EQ(text_of(p, 0), "Out");
    EXPECT_EQ(text_of(p, 1), "Inside");
    ASSERT_EQ(p.forms.size(), 1u);
    EXPECT_EQ(p.chars.back().form, 0);
    EXPECT_GT(p.forms[0].bbox.width(), 0);
    ASSERT_EQ(p.links.size(), 1u);
    EXPECT_EQ(p.links[0].uri, "https://example.org/");
    EXPECT_NEAR(p.links[0].rect.y0, 680, 1e-3);
}

TEST(PdfPageModel, APageReadWithoutLinksDiffersOnlyByItsLinks) {
    // Rotated, cropped and inherited boxes all reach the page through the same page dictionary.
    const std::string extras[] = {"", "/Rotate 90", "/CropBox [50 60 500 700]", "/Rotate 270 /CropBox [0 0 300 400]"};
    for (const std::string& extra : extras) {
        Document doc = Document::from_bytes(make_pdf("BT /F1 10 Tf 72 700 Td (Out) Tj ET /X1 Do", extra));
        Page with = doc.page(0);
        PageOptions options;
        options.links = false;
        Page without = doc.page(0, options);
        EXPECT_EQ(with.links.size(), 1u) << extra;
        EXPECT_TRUE(without.links.empty()) << extra;
        EXPECT_EQ(text_of(without, 0), text_of(with, 0)) << extra;
        EXPECT_EQ(text_of(without, 1), text_of(with, 1)) << extra;
        EXPECT_EQ(without.rotation, with.rotation) << extra;
        auto same_rect = [&](const Rect& a, const Rect& b) {
            EXPECT_DOUBLE_EQ(a.x0, b.x0) << extra;
            EXPECT_DOUBLE_EQ(a.y0, b.y0) << extra;
            EXPECT_DOUBLE_EQ(a.x1, b.x1) << extra;
            EXPECT_DOUBLE_EQ(a.y1, b.y1) << extra;
        };
        same_rect(without.bound, with.bound);
        same_rect(without.media_box, with.media_box);
        same_rect(without.crop_box, with.crop_box);
        ASSERT_EQ(without.chars.size(), with.chars.size()) << extra;
        for (size_t i = 0; i < with.chars.size(); ++i) same_rect(without.chars[i].miner_box, with.chars[i].miner_box);
        ASSERT_EQ(without.forms.size(), with.forms.size()) << extra;
    }
}

TEST(PdfPageModel, FontsSharedByPagesGiveEachPageTheBoxesItHasAlone) {
    // Three pages drawing with the same two font objects: a base-14 font (widths from its
    // program) and one with its own /Widths; the file is read page after page through one
    // document, then each page from a document of its own.
    std::string s = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                    "2 0 obj << /Type /Pages /Kids [10 0 R 12 0 R 14 0 R] /Count 3 >> endobj\n"
                    "3 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n"
                    "4 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Plain /FirstChar 65 /LastChar 67"
                    " /Widths [300 700 1100] >> endobj\n";
    const char* contents[] = {"BT /F1 12 Tf 72 700 Td (AB) Tj /F2 10 Tf (ABC) Tj ET",
                              "BT /F2 20 Tf 10 10 Td (CCA) Tj ET",
                              "BT /F2 8 Tf 5 500 Td [(A) -500 (B)] TJ /F1 9 Tf (BA) Tj ET"};
    for (int i = 0; i < 3; ++i) {
        const std::string c = contents[i];
        s += std::to_string(10 + 2 * i) + " 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800]"
             " /Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> /Contents " + std::to_string(11 + 2 * i) +
             " 0 R >> endobj\n";
        s += std::to_string(11 + 2 * i) + " 0 obj << /Length " + std::to_string(c.size()) + " >> stream\n" + c +
             "\nendstream endobj\n";
    }
    s += "trailer << /Root 1 0 R >>\n%%EOF\n";
    Document walked = Document::from_bytes(s);
    for (int i = 0; i < 3; ++i) {
        Page in_turn = walked.page(i);
        Page alone = Document::from_bytes(s).page(i);
        ASSERT_EQ(in_turn.chars.size(), alone.chars.size()) << i;
        ASSERT_FALSE(alone.chars.empty()) << i;
        for (size_t k = 0; k < alone.chars.size(); ++k) {
            const Rect& a = in_turn.chars[k].miner_box;
            const Rect& b = alone.chars[k].miner_box;
            EXPECT_EQ(std::tie(a.x0, a.y0, a.x1, a.y1), std::tie(b.x0, b.y0, b.x1, b.y1)) << i << " " << k;
        }
    }
}

// A file read from disk gives what its bytes give in memory: a file of several windows of the
// reader, its objects far from where they are named (pages after their contents, in reverse
// order), once with a cross-reference table and once without one (MuPDF then scans the whole file).
TEST(PdfPageModel, AFileReadFromDiskGivesWhatItsBytesGive) {
    const int pages = 40, lines = 250;
    std::vector<std::string> bodies(size_t(3 + 2 * pages));
    bodies[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
    bodies[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    for (int i = 0; i < pages; ++i) {
        std::string c = "BT /F1 9 Tf 20 780 Td 11 TL";
        for (int line = 0; line < lines; ++line) c += " (page " + std::to_string(i) + " line " + std::to_string(line) + ") '";
        c += " ET";
        bodies[size_t(3 + 2 * i)] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Resources << /Font << /F1 " +
                                    std::to_string(3 + 2 * pages) + " 0 R >> >> /Contents " +
                                    std::to_string(4 + 2 * i) + " 0 R >>";
        bodies[size_t(4 + 2 * i)] = "<< /Length " + std::to_string(c.size()) + " >> stream\n" + c + "\nendstream";
    }
    bodies.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
    for (bool with_xref : {true, false}) {
        std::string s = "%PDF-1.4\n";
        std::vector<size_t> offsets(bodies.size(), 0);
        for (size_t n = bodies.size() - 1; n >= 1; --n) {  // the last objects first
            offsets[n] = s.size();
            s += std::to_string(n) + " 0 obj " + bodies[n] + " endobj\n";
        }
        if (with_xref) {
            const size_t xref = s.size();
            s += "xref\n0 " + std::to_string(bodies.size()) + "\n0000000000 65535 f \n";
            for (size_t n = 1; n < bodies.size(); ++n) {
                char entry[24];
                std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offsets[n]);
                s += entry;
            }
            s += "trailer << /Size " + std::to_string(bodies.size()) + " /Root 1 0 R >>\nstartxref\n" +
                 std::to_string(xref) + "\n%%EOF\n";
        } else {
            s += "trailer << /Root 1 0 R >>\n%%EOF\n";
        }
        ASSERT_GT(s.size(), size_t(3) << 16);
        orvant::test_support::TempDir dir("page_model_test");
        const std::string path = dir.file("file.pdf");
        std::ofstream(path, std::ios::binary) << s;
        Document on_disk{path};
        Document in_memory = Document::from_bytes(s);
        ASSERT_EQ(on_disk.page_count(), pages);
        ASSERT_EQ(in_memory.page_count(), pages);
        for (int i : {pages - 1, 0, pages / 2, 1}) {
            Page a = on_disk.page(i), b = in_memory.page(i);
            EXPECT_EQ(text_of(a), text_of(b)) << with_xref << " " << i;
            EXPECT_NE(text_of(a).find("page " + std::to_string(i) + " line " + std::to_string(lines - 1)), std::string::npos) << with_xref << " " << i;
            ASSERT_EQ(a.chars.size(), b.chars.size());
            for (size_t k = 0; k < a.chars.size(); ++k)
                EXPECT_EQ(a.chars[k].miner_box.x0, b.chars[k].miner_box.x0) << with_xref << " " << i << " " << k;
        }
    }
}

TEST(PdfPageModel, InvisibleTextIsKeptAndMarked) {
    Document doc = Document::from_bytes(make_pdf("BT 3 Tr /F1 10 Tf 72 700 Td (Ghost) Tj ET"));
    Page p = doc.page(0);
    ASSERT_EQ(text_of(p), "Ghost");
    EXPECT_EQ(p.style(p.chars[0]).mode, TextMode::Invisible);
}

TEST(PdfPageModel, RotatedPageKeepsOneConvention) {
    Document doc = Document::from_bytes(make_pdf("BT /F1 10 Tf 72 700 Td (R) Tj ET", "/Rotate 90"));
    Page p = doc.page(0);
    EXPECT_EQ(p.rotation, 90);
    EXPECT_NEAR(p.bound.width(), 800, 1e-4);
    EXPECT_NEAR(p.bound.height(), 600, 1e-4);
    // pdfminer maps (x, y) on a page rotated by 90 to (y - y0, x1 - x): (72, 700) -> (700, 528).
    Point q = p.to_bottom_up().apply(p.chars[0].origin());
    EXPECT_NEAR(q.x, 700, 1e-3);
    EXPECT_NEAR(q.y, 528, 1e-3);
    EXPECT_NEAR(p.bottom_up_bbox().x1, 800, 1e-4);
}

TEST(PdfPageModel, ErrorsAreTyped) {
    EXPECT_THROW(Document("/nonexistent/file.pdf"), FileNotFound);
    EXPECT_THROW(Document::from_bytes("this is not a pdf at all"), DamagedFile);
    Document doc = Document::from_bytes(make_pdf("BT /F1 10 Tf 72 700 Td (x) Tj ET"));
    EXPECT_THROW(doc.page(1), std::out_of_range);
    orvant::test_support::TempDir dir("page_model_test");
    const std::string empty = dir.file("empty.pdf");
    std::ofstream(empty, std::ios::binary) << "";
    EXPECT_THROW(Document{empty}, DamagedFile);  // empty file
}

TEST(PdfPageModel, EncryptedNeedsPassword) {
    // RC4 40-bit encryption dictionary with user password "user" (made with qpdf-like values is
    // too long to inline); MuPDF asks for a password as soon as /Encrypt is present and valid.
    std::string s = make_pdf("BT /F1 10 Tf 72 700 Td (x) Tj ET");
    s.replace(s.find("trailer << /Root 1 0 R >>"), 25,
              "8 0 obj << /Filter /Standard /V 1 /R 2 /O <" + std::string(64, 'a') + "> /U <" +
                  std::string(64, 'b') + "> /P -4 >> endobj\ntrailer << /Root 1 0 R /Encrypt 8 0 R /ID [<00> <00>] >>");
    EXPECT_THROW(Document::from_bytes(s), PasswordRequired);
}

TEST(PdfPageModel, GlyphStandingForSeveralCharactersKeepsAllTheirText) {
    Document doc = Document::from_bytes(make_pdf("BT /F2 12 Tf 72 700 Td (a) Tj /F1 12 Tf (z) Tj ET"));
    Page p = doc.page(0);
    ASSERT_EQ(p.chars.size(), 2u);
    EXPECT_EQ(p.text(p.chars[0]), "fi");
    EXPECT_EQ(p.text(p.chars[1]), "z");
}

TEST(PdfPageModel, RunsDrawnAlikeShareOneStyle) {
    // (content, glyphs, distinct styles)
    const struct {
        const char* content;
        size_t glyphs, styles;
    } cases[] = {
        {"BT /F1 12 Tf 72 700 Td (abc) Tj ET", 3, 1},
        {"BT /F1 12 Tf 72 700 Td (ab) Tj 0 20 Td (cd) Tj ET", 4, 1},
        {"BT /F1 12 Tf 72 700 Td (ab) Tj 0 1 0 rg (cd) Tj ET", 4, 2},
        {"BT /F1 12 Tf 72 700 Td (ab) Tj /F1 14 Tf (cd) Tj ET", 4, 2},
        {"BT /F1 12 Tf 72 700 Td (ab) Tj 3 Tr (cd) Tj ET", 4, 2},
        {"BT /F1 12 Tf 72 700 Td (ab) Tj 0 1 -1 0 300 400 Tm (cd) Tj ET", 4, 2},
        {"BT /F1 12 Tf 72 700 Td (ab) Tj 0 1 0 rg (cd) Tj 0 g (ef) Tj ET", 6, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        Document doc = Document::from_bytes(make_pdf(c.content));  // owns the fonts
        Page p = doc.page(0);
        ASSERT_EQ(p.chars.size(), c.glyphs);
        EXPECT_EQ(p.styles.size(), c.styles);
        for (const Char& ch : p.chars) {
            ASSERT_LT(ch.style, p.styles.size());
            EXPECT_EQ(p.font(ch)->name, "Helvetica");
        }
    }
}

TEST(PdfPageModel, GlyphMatrixIsTheRunsLinearPartAtTheGlyphsOrigin) {
    // Text turned a quarter left: each glyph's x axis points up the page (y down in page space),
    // its y axis to the left.
    Document doc = Document::from_bytes(make_pdf("BT /F1 10 Tf 0 1 -1 0 300 400 Tm (AB) Tj ET"));
    Page p = doc.page(0);
    ASSERT_EQ(p.chars.size(), 2u);
    const Char &a = p.chars[0], &b = p.chars[1];
    EXPECT_EQ(a.style, b.style);
    Matrix m = p.matrix(a);
    Point o = m.apply({0, 0}), x = m.apply({1, 0}), y = m.apply({0, 1});
    EXPECT_NEAR(o.x, 300, 1e-3);
    EXPECT_NEAR(o.y, 400, 1e-3);
    EXPECT_NEAR(x.x, 300, 1e-3);
    EXPECT_NEAR(x.y, 390, 1e-3);
    EXPECT_NEAR(y.x, 290, 1e-3);
    EXPECT_NEAR(y.y, 400, 1e-3);
    EXPECT_LT(b.origin().y, a.origin().y);  // the next glyph sits higher up
    EXPECT_NEAR(b.origin().x, 300, 1e-3);
    EXPECT_FALSE(a.upright);
    // The MuPDF-style box spans the font's descender (to the right) to its ascender (to the left)
    // across the line, and the advance along it.
    Rect g = p.glyph_box(a);
    EXPECT_LT(g.x0, 295);
    EXPECT_GT(g.x1, 300);
    EXPECT_NEAR(g.y1, 400, 1e-3);
    EXPECT_LT(g.y0, 395);
}

TEST(PdfPageModel, GlyphsWhoseTextStateIsNotFollowedKeepMuPDFsBoxAndTheOthersStayExact) {
    // The form sets no font: MuPDF draws its text with the font set before, pdfminer (whose forms
    // start from a fresh text state) shows nothing, so those glyphs keep MuPDF's box. The page's
    // text drawn after them keeps the boxes worked out from the operators.
    Page p = doc_page(make_pdf("BT /F1 12 Tf ET /X1 Do BT /F1 12 Tf 72.5 600.25 Td (Hi) Tj ET", "",
                               "BT 300 300 Td (in) Tj ET"));
    EXPECT_EQ(text_of(p, 1), "in");
    EXPECT_EQ(text_of(p), "Hi");
    ASSERT_EQ(p.chars.size(), 4u);
    // MuPDF's box for the form's glyphs, mapped to pdfminer's space all the same.
    EXPECT_NEAR(p.chars[0].miner_box.x0, 300, 1e-3);
    EXPECT_NEAR(p.chars[0].miner_box.y0, 300 - 0.207 * 12, 1e-3);
    // Helvetica: descent 207/1000 em; "H" 722/1000 em wide, "i" 222/1000.
    EXPECT_NEAR(p.chars[2].miner_box.x0, 72.5, 1e-12);
    EXPECT_NEAR(p.chars[3].miner_box.x0, 72.5 + 0.722 * 12, 1e-12);
    EXPECT_NEAR(p.chars[3].miner_box.x1, 72.5 + 0.944 * 12, 1e-12);
    EXPECT_NEAR(p.chars[3].miner_box.y0, 600.25 - 0.207 * 12, 1e-12);
}

TEST(PdfPageModel, TextDrawnSeveralTimesOrOnlyAsAClipIsOneGlyphEach) {
    // Fill and stroke, clip only, stroke and clip, invisible: MuPDF draws the first and third
    // twice and the second only as a clip.
    Document doc = Document::from_bytes(make_pdf(
        "BT /F1 10 Tf 72 700 Td 2 Tr (ab) Tj 0 -14 Td 7 Tr (cd) Tj 0 -14 Td 5 Tr (ef) Tj 0 -14 Td 3 Tr (gh) Tj ET"));
    Page p = doc.page(0);
    EXPECT_EQ(text_of(p), "abcdefgh");
    TextMode modes[] = {TextMode::Fill, TextMode::Clip, TextMode::Stroke, TextMode::Invisible};
    for (size_t k = 0; k < p.chars.size() && k / 2 < 4; ++k) EXPECT_EQ(p.style(p.chars[k]).mode, modes[k / 2]) << k;
}
