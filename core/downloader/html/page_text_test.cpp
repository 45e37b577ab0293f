/*
 * Checks decode_page and decode_declared against tables of cases, each giving body bytes, a
 * declaration and the exact UTF-8 expected. The cases cover dropped invalid bytes, bytes turned
 * away by strict decoding, labels read from the header or from a meta tag, unknown labels, and
 * byte-order marks.
 */
#include "downloader/html/page_text.h"

#include <gtest/gtest.h>

#include <string>

using orvant::downloader::decode_declared;
using orvant::downloader::decode_page;

namespace {

// content_type is a whole Content-Type header value handed to decode_page. expected holds the
// exact output bytes.
struct Case {
    const char* name;
    std::string body;
    std::string content_type;
    std::string expected;
};

// Example: in "latin-1 from the header", 0xE9 becomes C3 A9, and the UTF-16LE mark FF FE stays in
// the text as U+FEFF, written EF BB BF.
TEST(PageText, DecodesWithTheDeclaredCharacterSet) {
    const Case cases[] = {
        {"plain utf-8", "caf\xC3\xA9", "", "caf\xC3\xA9"},
        {"astral kept", "\xF0\x9F\x98\x80!", "text/html", "\xF0\x9F\x98\x80!"},
        {"invalid bytes dropped", "a\xFF" "b\xC3" "c\xE2\x82" "d", "", "abcd"},
        {"overlong dropped", "x\xC0\xAFy", "", "xy"},
        {"surrogate dropped", "x\xED\xA0\x80y", "", "xy"},
        {"past U+10FFFF dropped", "x\xF4\x90\x80\x80y", "", "xy"},
        {"cut at the end", "ok\xF0\x9F\x98", "", "ok"},
        {"latin-1 from the header", "caf\xE9", "text/html; charset=ISO-8859-1", "caf\xC3\xA9"},
        {"latin-1 from a meta tag", "<meta charset=\"latin-1\">\xE9", "text/html", "<meta charset=\"latin-1\">\xC3\xA9"},
        {"windows-1252 quotes", "\x93q\x94", "text/html; charset=windows-1252", "\xE2\x80\x9Cq\xE2\x80\x9D"},
        {"unknown charset read as utf-8", "\xC3\xA9\xFF", "text/html; charset=x-nonsense", "\xC3\xA9"},
        {"utf-8 BOM kept as in the page", "\xEF\xBB\xBFhi", "", "\xEF\xBB\xBFhi"},
        {"utf-16le BOM", std::string("\xFF\xFEh\0i\0", 6), "", "\xEF\xBB\xBFhi"},
        {"header wins over meta", "<meta charset=\"latin-1\">\xC3\xA9", "text/html; charset=utf-8",
         "<meta charset=\"latin-1\">\xC3\xA9"},
        {"empty body", "", "text/html", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_page(c.body, c.content_type), c.expected) << c.name;
    }
}

// The order tested is this: a byte-order mark overrides the declared charset, the declared charset
// overrides a <meta>, and an unknown declared label counts as none.
TEST(PageText, TheMarkComesFirstThenTheDeclaredCharsetThenTheMeta) {
    const std::string meta_latin1 = "<meta charset=\"latin-1\">";
    const struct {
        const char* name;
        std::string body;
        std::string declared;
        std::string expected;
    } cases[] = {
        {"declared over a contradicting meta", meta_latin1 + "\xC3\xA9", "utf-8", meta_latin1 + "\xC3\xA9"},
        {"declared latin-1, no meta", "caf\xE9", "iso-8859-1", "caf\xC3\xA9"},
        {"nothing declared: the meta", meta_latin1 + "\xE9", "", meta_latin1 + "\xC3\xA9"},
        {"nothing declared: the byte-order mark", std::string("\xFE\xFF\0h", 4), "", "\xEF\xBB\xBFh"},
        {"the UTF-8 mark over a declared windows-1252", "\xEF\xBB\xBF" "caf\xC3\xA9", "windows-1252",
         "\xEF\xBB\xBF" "caf\xC3\xA9"},
        {"the UTF-16LE mark over a declared utf-8", std::string("\xFF\xFEh\0\xE9\0", 6), "utf-8", "\xEF\xBB\xBFh\xC3\xA9"},
        {"unknown declared: the meta", meta_latin1 + "\xE9\xC3\xA9", "x-nonsense",
         meta_latin1 + "\xC3\xA9\xC3\x83\xC2\xA9"},
        {"unknown declared, no meta: utf-8", "\xE9\xC3\xA9", "x-nonsense", "\xC3\xA9"},
    };
    // Streaming c.name labels each failing case.
    for (const auto& c : cases) EXPECT_EQ(decode_declared(c.body, c.declared), c.expected) << c.name;
}

// A byte with no character in the chosen encoding, or a cut-off unit at the end, is dropped, and
// the text around it is kept.
TEST(PageText, InvalidBytesInADeclaredCharsetAreDroppedNotFatal) {
    // 0x81 has no character in windows-1252; the text around it stays.
    EXPECT_EQ(decode_declared("a\x81" "b", "windows-1252"), "ab");
    // A cut-off UTF-16 unit at the end.
    EXPECT_EQ(decode_declared(std::string("h\0i", 3), "utf-16le"), "h");
}

}  // namespace
