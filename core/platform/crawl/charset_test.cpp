#include "platform/crawl/charset.h"

#include <gtest/gtest.h>

#include <string>

using orvant::crawl::body_charset;
using orvant::crawl::charset_for_label;

namespace {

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
            ASSERT_NE(got, nullptr) << c.label;
            EXPECT_STREQ(got->name, c.name) << c.label;
        }
    }
}

TEST(Charset, WhatABodyIsReadWith) {
    const struct {
        const char* name;
        std::string content_type;
        std::string body;
        std::string expected;
    } cases[] = {
        {"the header first", "text/html; charset=ISO-8859-1", "<meta charset=\"utf-8\">", "iso-8859-1"},
        {"the mark next", "text/html", "\xFF\xFE<", "utf-16-le"},
        {"the meta last", "text/html", "<meta charset=\"shift_jis\">", "shift_jis"},
        {"a meta saying UTF-16 without the mark", "", "<meta charset=\"UTF-16\">x", "utf-8"},
        {"a meta saying UTF-16BE without the mark", "", "<meta charset=\"utf-16be\">x", "utf-8"},
        {"a meta saying x-user-defined", "", "<meta charset=\"x-user-defined\">", "windows-1252"},
        {"a header saying UTF-16 stands", "text/html; charset=utf-16", "x", "utf-16"},
        {"nothing", "text/html", "<p>x</p>", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(body_charset(c.content_type, c.body, true), c.expected) << c.name;
}

}  // namespace
