/*
 * Checks the two charset lookups. The first maps a label to its encoding entry, ignoring case and
 * surrounding whitespace, and returns null for a label it does not know. The second decides the
 * body's encoding: a byte-order mark decides first, then the declared label, then a `<meta>` (only
 * in HTML), and UTF-8 when none of these gives one.
 */
#include "platform/crawl/charset.h"

#include <gtest/gtest.h>

#include <string>

using orvant::crawl::body_charset;
using orvant::crawl::charset_for_label;

namespace {

// Each alias resolves to the encoding a browser would use, so several labels can share one entry
// (the latin-1 family all gives windows-1252). The empty label, iso-2022-kr and utf-7 resolve to
// nothing.
TEST(Charset, LabelsNameTheEncodingsBrowsersUse) {
    const struct {
        const char* label;
        const char* name;  // null: no entry
    } cases[] = {
        {"iso-8859-1", "windows-1252"}, {"LATIN1", "windows-1252"}, {" us-ascii\t", "windows-1252"},
        {"ascii", "windows-1252"},      {"l1", "windows-1252"},     {"latin-1", "windows-1252"},
        {"iso_8859_1", "windows-1252"}, {"shift_jis", "Shift_JIS"}, {"x-sjis", "Shift_JIS"},
        {"gb2312", "GBK"},              {"GB_2312-80", "GBK"},      {"gb18030", "gb18030"},
        {"euc-kr", "EUC-KR"},           {"korean", "EUC-KR"},       {"big5-hkscs", "Big5"},
        {"utf8", "UTF-8"},              {"unicode-1-1-utf-8", "UTF-8"}, {"utf-16", "UTF-16LE"},
        {"utf-16-le", "UTF-16LE"},      {"unicodefffe", "UTF-16BE"}, {"tis-620", "windows-874"},
        {"iso-8859-9", "windows-1254"}, {"koi8", "KOI8-R"},         {"x-user-defined", "x-user-defined"},
        {"x-nonsense", nullptr},        {"", nullptr},              {"iso-2022-kr", nullptr},
        {"utf-7", nullptr},
    };
    for (const auto& c : cases) {
        const auto* got = charset_for_label(c.label);
        if (c.name == nullptr) {
            EXPECT_EQ(got, nullptr) << c.label;
        } else {
            // ASSERT rather than EXPECT stops this test at a missing entry, so the next line never
            // dereferences a null result.
            ASSERT_NE(got, nullptr) << c.label;
            EXPECT_STREQ(got->name, c.name) << c.label;
        }
    }
}

TEST(Charset, WhatABodyIsReadWith) {
    const struct {
        const char* name;
        std::string declared;
        std::string body;
        const char* expected;
        // The length of the byte-order mark that decided the encoding: for example, 3 for
        // "\xEF\xBB\xBF" and 2 for either UTF-16 mark. It is 0 whenever a label or the UTF-8
        // fallback decided.
        size_t bom;
    } cases[] = {
        {"the declared label before the meta", "ISO-8859-1", "<meta charset=\"utf-8\">", "windows-1252", 0},
        {"the UTF-16LE mark", "", "\xFF\xFE<", "UTF-16LE", 2},
        {"the meta last", "", "<meta charset=\"shift_jis\">", "Shift_JIS", 0},
        {"a meta saying UTF-16 without the mark", "", "<meta charset=\"UTF-16\">x", "UTF-8", 0},
        {"a meta saying UTF-16BE without the mark", "", "<meta charset=\"utf-16be\">x", "UTF-8", 0},
        {"a meta saying x-user-defined", "", "<meta charset=\"x-user-defined\">", "windows-1252", 0},
        {"a declared UTF-16 stands", "utf-16", "x", "UTF-16LE", 0},
        {"nothing", "", "<p>x</p>", "UTF-8", 0},
        // A byte-order mark outranks every label.
        {"the UTF-8 mark before a declared label", "windows-1252", "\xEF\xBB\xBF" "caf\xC3\xA9", "UTF-8", 3},
        {"the UTF-16LE mark before a declared label", "utf-8", "\xFF\xFE<\0", "UTF-16LE", 2},
        {"the UTF-16BE mark before a meta", "", "\xFE\xFF\0<meta charset=\"utf-8\">", "UTF-16BE", 2},
        {"a mark that is no mark (one byte)", "koi8-r", "\xFF", "KOI8-R", 0},
        // A label the table does not know is no label.
        {"an unknown declared label leaves the meta", "bogus", "<meta charset=\"windows-1252\">", "windows-1252", 0},
        {"an unknown declared label and no meta", "bogus", "<p>x</p>", "UTF-8", 0},
        {"an unknown meta label", "", "<meta charset=\"bogus\">", "UTF-8", 0},
    };
    for (const auto& c : cases) {
        // Passing true treats the body as HTML, so its `<meta>` counts. A meta naming UTF-16
        // without a mark is read as UTF-8, and one naming x-user-defined as windows-1252.
        auto got = body_charset(c.declared, c.body, true);
        // Every case expects an encoding, since an unknown label falls through to the next source
        // and finally to UTF-8.
        ASSERT_NE(got.charset, nullptr) << c.name;
        EXPECT_STREQ(got.charset->name, c.expected) << c.name;
        EXPECT_EQ(got.bom, c.bom) << c.name;
    }
    // Outside HTML a <meta> is no declaration.
    EXPECT_STREQ(body_charset("", "<meta charset=\"koi8-r\">", false).charset->name, "UTF-8");
}

}  // namespace
