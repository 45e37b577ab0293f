/*
 * Checks the core JSON writer and reader against the host json module's text: layout under
 * indents, how keys are converted, refused values, repeated keys, big integers and where decode
 * errors point.
 */
#include "utils/json.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orvant;

TEST(Json, IndentedTextHasTheHostsLayout) {
    Dict meta;
    meta.set("source", Value("a.pdf"));
    meta.set("page_number", Value(3));
    // 1e16 is written in exponent form, as the host writes that float.
    meta.set("ratio", Value(1e16));
    Dict rec;
    // Non-ASCII text is escaped by default, and a character past U+FFFF is escaped as a surrogate
    // pair.
    rec.set("text", Value("caf\xC3\xA9 \xF0\x9F\x98\x80"));
    rec.set("metadata", Value(meta));
    rec.set("empty", Value(List{}));
    EXPECT_EQ(json::dumps(Value::list({Value(rec)}), 4),
              "[\n    {\n        \"text\": \"caf\\u00e9 \\ud83d\\ude00\",\n        \"metadata\": {\n"
              "            \"source\": \"a.pdf\",\n            \"page_number\": 3,\n            \"ratio\": 1e+16\n"
              "        },\n        \"empty\": []\n    }\n]");
    // A negative indent gives one line with ", " between items, and a tuple is written as a list.
    EXPECT_EQ(json::dumps(Value::list({1, Value::tuple({})}), -1), "[1, []]");
    EXPECT_EQ(json::dumps(Value(List{})), "[]");
}

TEST(Json, KeysAndErrors) {
    Dict d;
    d.set(Value(2.5), Value(true));
    d.set(Value(), Value(std::nan("")));
    // A float key is written as its text and a None key as null; NaN passes unless allow_nan is
    // off.
    EXPECT_EQ(json::dumps(Value(d)), "{\"2.5\": true, \"null\": NaN}");
    Dict bad;
    bad.set(Value::tuple({1}), Value(1));
    EXPECT_THROW(json::dumps(Value(bad)), json::TypeError);
    json::DumpOptions strict;
    strict.allow_nan = false;
    EXPECT_THROW(json::dumps(Value(HUGE_VAL), strict), json::ValueError);
}

TEST(Json, ReaderKeepsFirstPositionOfRepeatedKeysAndBigIntegers) {
    Value v = json::loads("{\"a\": 1, \"b\": [1.5, 99999999999999999999], \"a\": 3}");
    const Dict& d = v.as_dict();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d.items()[0].first, Value("a"));
    EXPECT_EQ(d.items()[0].second, Value(3));
    EXPECT_TRUE(d.at("b").items()[1].is_bigint());
}

TEST(Json, DecodeErrorsCountCodePoints) {
    try {
        json::loads("[\"\xC3\xA9\",\n \xC3\xA9]");
        FAIL();
    } catch (const json::DecodeError& e) {
        EXPECT_EQ(e.msg, "Expecting value");
        EXPECT_EQ(e.pos, 7u);
        EXPECT_EQ(e.lineno, 2u);
        EXPECT_EQ(e.colno, 2u);
        EXPECT_STREQ(e.what(), "Expecting value: line 2 column 2 (char 7)");
    }
    EXPECT_THROW(json::loads(std::string(5000, '[')), json::DepthError);
}
