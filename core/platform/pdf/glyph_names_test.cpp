#include "platform/pdf/glyph_names.h"

#include <gtest/gtest.h>

#include <string>

using orvant::pdf::glyph_name_has_unicode;

TEST(GlyphNames, NamesPdfminerReadsAndNamesItDoesNot) {
    struct Case {
        const char* name;
        bool text;
    } cases[] = {
        {"A", true},
        {"circlecopyrt", false},   // TeX's names are not in the glyph list
        {"prime", false},
        {"negationslash", false},
        {"minute", true},          // the list's own name for the prime sign
        {"a.sc", true},            // a suffix after "." is dropped
        {".notdef", false},
        {"f_i", true},             // names joined by "_" each give text
        {"f_prime", false},
        {"f__i", false},           // an empty part has no text
        {"uni0041", true},
        {"uni00410042", true},
        {"uni004", false},         // not a whole number of four-digit groups
        {"uniD800", false},        // a surrogate is no character
        {"uni00G1", false},
        {"uni", false},
        {"u1D400", true},          // four to six digits after "u"
        {"u12", false},
        {"u1234567", false},
        {"uDFFF", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(glyph_name_has_unicode(c.name), c.text) << '"' << c.name << '"';
}
