/*
 * Unit tests pin the host rules of host_rules.h to what the host itself does: UTF-8 decoding that
 * keeps surrogates, the strict decoder's refusals and reasons, half-even rounding, float and value
 * repr, white space stripping and splitting, full case mapping, and how values read as sequences.
 * Each test calls the host namespace directly and compares results with the host's known output.
 */
#include "host/host_rules.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orvant;

// The string is 'a' (1 byte), U+00E9 (2), U+D800 (3) and U+1F600 (4): ten bytes, four code points,
// so length is 4. The lone surrogate survives decode and encode byte for byte. slice(1, -1) counts
// code points, so only the middle two characters' five bytes remain.
TEST(HostRules, Utf8RoundTripKeepsSurrogatesAndReplacesBadBytes) {
    std::string s = "a\xC3\xA9\xED\xA0\x80\xF0\x9F\x98\x80";
    std::u32string u = host::decode(s);
    EXPECT_EQ(u, (std::u32string{U'a', 0xE9, 0xD800, 0x1F600}));
    EXPECT_EQ(host::encode(u), s);
    EXPECT_EQ(host::length(s), 4u);
    // A byte that starts no sequence and a sequence cut off at the end each become exactly one
    // U+FFFD.
    EXPECT_EQ(host::decode("\xFF" "a\xC3"), (std::u32string{0xFFFD, U'a', 0xFFFD}));
    EXPECT_EQ(host::slice(s, 1, -1), "\xC3\xA9\xED\xA0\x80");
}

// Each case gives the bytes, whether surrogates are allowed, the sequence length in bytes (0 for a
// refusal), how many bytes the refusal covers, and the strict decoder's reason text.
TEST(HostRules, Utf8SequencesAsTheStrictDecoderReadsThem) {
    struct Case {
        const char* bytes;
        bool surrogates;
        size_t length, bad;
        const char* reason;
    } cases[] = {
        {"\xc3\xa9", false, 2, 0, ""},
        {"\xf0\x9f\x98\x80", false, 4, 0, ""},
        {"\xc0\xaf", false, 0, 1, "invalid start byte"},      // overlong
        {"\xf5\x80\x80\x80", false, 0, 1, "invalid start byte"},  // past U+10FFFF
        {"\x80", false, 0, 1, "invalid start byte"},
        {"\xe0\x80\x80", false, 0, 1, "invalid continuation byte"},  // overlong
        {"\xe2\x82\x28", false, 0, 2, "invalid continuation byte"},
        {"\xf4\x90\x80\x80", false, 0, 1, "invalid continuation byte"},
        {"\xed\xa0\x80", false, 0, 1, "invalid continuation byte"},  // a surrogate
        {"\xed\xa0\x80", true, 3, 0, ""},
        {"\xf0\x9f\x98", false, 0, 3, "unexpected end of data"},
    };
    for (const auto& c : cases) {
        size_t bad = 0;
        const char* reason = "";
        std::string_view s(c.bytes);
        EXPECT_EQ(orvant::host::utf8_sequence(s, 0, bad, reason, c.surrogates), c.length) << c.bytes;
        // bad and reason are only meaningful when utf8_sequence refuses, so they are checked only
        // then.
        if (c.length == 0) {
            EXPECT_EQ(bad, c.bad) << c.bytes;
            EXPECT_STREQ(reason, c.reason) << c.bytes;
        }
        // is_valid_utf8 never accepts surrogates. The surrogate case read with surrogates allowed
        // spans all 3 bytes, yet is still expected invalid.
        EXPECT_EQ(orvant::host::is_valid_utf8(s), c.length == s.size() && !c.surrogates) << c.bytes;
    }
}

// Only exact halves go to the even neighbour: 10.5 to 10, 11.5 to 12, -2.5 to -2. -2.6 rounds to
// nearest. A negative digit count rounds to tens: 25.4 gives 30, the half 25.0 gives 20.
TEST(HostRules, RoundingTakesHalvesToEven) {
    EXPECT_EQ(host::round_half_even(10.5), 10);
    EXPECT_EQ(host::round_half_even(11.5), 12);
    EXPECT_EQ(host::round_half_even(0.5), 0);
    EXPECT_EQ(host::round_half_even(-2.5), -2);
    EXPECT_EQ(host::round_half_even(-2.6), -3);
    EXPECT_DOUBLE_EQ(host::round_half_even(0.125, 2), 0.12);
    EXPECT_DOUBLE_EQ(host::round_half_even(25.4, -1), 30.0);
    EXPECT_DOUBLE_EQ(host::round_half_even(25.0, -1), 20.0);
    EXPECT_THROW(host::round_half_even(std::nan("")), std::domain_error);
}

TEST(HostRules, FloatReprSwitchesToExponentAtTheHostsBoundaries) {
    EXPECT_EQ(host::repr_float(1e16), "1e+16");
    EXPECT_EQ(host::repr_float(1e15), "1000000000000000.0");
    EXPECT_EQ(host::repr_float(0.0001), "0.0001");
    EXPECT_EQ(host::repr_float(0.00001), "1e-05");
    EXPECT_EQ(host::repr_float(2.5e20), "2.5e+20");
    EXPECT_EQ(host::repr_float(-0.0), "-0.0");
    EXPECT_EQ(host::repr_float(0.1 + 0.2), "0.30000000000000004");
}

// The dict keeps insertion order, a text holding a single quote is quoted with double quotes, and
// a BigInt prints all of its digits.
TEST(HostRules, ReprAndStrOfValues) {
    Dict d;
    d.set("a", Value::list({1, 2.0, Value(), true}));
    d.set(Value(3), Value::tuple({Value("it's")}));
    EXPECT_EQ(host::repr(Value(d)), "{'a': [1, 2.0, None, True], 3: (\"it's\",)}");
    EXPECT_EQ(host::str(Value("plain")), "plain");
    EXPECT_EQ(host::repr(Value("plain")), "'plain'");
    EXPECT_EQ(host::repr(Value(BigInt{"123456789012345678901234567890"})), "123456789012345678901234567890");
}

TEST(HostRules, ReprOfTextThatIsNotUtf8ShowsEachBadByteEscaped) {
    // a lone byte, a sequence cut short, a continuation byte alone; the valid characters beside them
    // as they always show
    EXPECT_EQ(host::repr_str("X-\xFF\r\n\xC3"), "'X-\\xff\\r\\n\\xc3'");
    EXPECT_EQ(host::repr_str("\xE2\x82" "\xC3\xA9" "\x80"), "'\\xe2\\x82\xC3\xA9\\x80'");
    // Even for a truncated four-byte sequence, a lone surrogate and a lone byte, the escaped repr
    // is itself valid UTF-8.
    EXPECT_TRUE(host::is_valid_utf8(host::repr_str("a\xF0\x9F\x98 \xED\xA0\x80 \xFE")));
}

// With no separator, split drops leading and trailing white space and collapses runs. With one,
// empty fields stay. maxsplit 1 leaves the rest, trailing space included, as one field.
TEST(HostRules, WhiteSpaceStripAndSplit) {
    EXPECT_EQ(host::strip("\xE3\x80\x80 a b\x1c\xC2\x85"), "a b");  // U+3000 ... U+001C U+0085
    EXPECT_EQ(host::strip("xyaxy", "yx"), "a");
    EXPECT_EQ(host::split("  a \t b  "), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(host::split("a,,b", ","), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(host::split(" a b c ", 1), (std::vector<std::string>{"a", "b c "}));
    EXPECT_THROW(host::split("a", ""), std::invalid_argument);
    EXPECT_FALSE(host::is_space_text(""));
    EXPECT_TRUE(host::is_space(0x2028));
    EXPECT_FALSE(host::is_space(0x200B));
}

// Case mapping is full: one character may map to several. A capital sigma at the end of a word
// lowers to the final form, while one standing alone lowers to the ordinary form.
TEST(HostRules, CaseMappingIsFullAndKnowsFinalSigma) {
    EXPECT_EQ(host::upper("stra\xC3\x9F" "e"), "STRASSE");
    EXPECT_EQ(host::lower("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");  // ΟΔΟΣ -> οδος
    EXPECT_EQ(host::lower("\xCE\xA3"), "\xCF\x83");
    EXPECT_EQ(host::title("hello wORLD"), "Hello World");
    EXPECT_EQ(host::capitalize("hELLO"), "Hello");
    EXPECT_TRUE(host::is_title_text("Hello World"));
    EXPECT_FALSE(host::is_upper_text("123"));
    EXPECT_TRUE(host::is_digit_text("\xC2\xB2"));     // superscript two
    EXPECT_FALSE(host::is_decimal_text("\xC2\xB2"));
}

// A list and a tuple are sequences as they are (a tuple takes no assignment); none, a text, a
// mapping and a number are none; a host object is asked through the hook, and none without one.
TEST(HostRules, SequencesAreReadAsTheHostReadsThem) {
    auto list = host::as_sequence(Value::list({Value(1), Value(2)}));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->items, (std::vector<Value>{Value(1), Value(2)}));
    EXPECT_TRUE(list->assignable);
    auto tuple = host::as_sequence(Value(Tuple{{Value(3)}}));
    ASSERT_TRUE(tuple);
    EXPECT_EQ(tuple->items, std::vector<Value>{Value(3)});
    EXPECT_FALSE(tuple->assignable);
    for (const Value& v : {Value(), Value("ab"), Value(Dict{}), Value(4), Value(Opaque{std::make_shared<int>(1)})})
        EXPECT_FALSE(host::as_sequence(v)) << host::type_name(v);
}
