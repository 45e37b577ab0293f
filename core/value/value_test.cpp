#include "value/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "host/host_rules.h"
#include "utils/json.h"

using orvant::BigInt;
using orvant::Dict;
using orvant::Value;

// Three equal keys make one pair: the first key set stays, while each later set replaces the
// value, so the int key keeps the last value "bool".
TEST(Value, HostNumberEqualityMakesOneKey) {
    Dict d;
    d.set(Value(1), Value("int"));
    d.set(Value(1.0), Value("float"));
    d.set(Value(true), Value("bool"));
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d.items()[0].first, Value(1));
    EXPECT_TRUE(d.items()[0].first.is_int());  // first key kept, value replaced
    EXPECT_EQ(d.items()[0].second, Value("bool"));
}

// A host object held as Opaque: one that is a number with an exact value is that number to
// equality, hashing and truth; one without is equal to no plain number, and among its kind the
// host's equality decides, with the host's hash; any other object is only itself.
TEST(Value, AHostNumberIsItsExactValue) {
    // Sets only `exact`, so hash stays 0 and `equal` stays null; equality then rests on the exact
    // value alone.
    auto number = [](Value exact) {
        auto n = std::make_shared<orvant::HostNumber>();
        n->exact = std::move(exact);
        return n;
    };
    // Each call wraps a new int object, so no two held values share an identity.
    auto held = [](std::shared_ptr<const orvant::HostNumber> number) {
        return Value(orvant::Opaque{std::make_shared<int>(0), std::move(number)});
    };
    const Value twelve = held(number(12.0));
    const Value other_twelve = held(number(12));
    const Value object = held(nullptr);
    EXPECT_EQ(twelve, Value(12));
    EXPECT_EQ(Value(12.0), twelve);
    EXPECT_EQ(twelve, other_twelve);
    EXPECT_EQ(twelve.hash(), Value(12).hash());
    // numeric() hands back the exact value stored in the HostNumber itself, which the address
    // comparison checks.
    EXPECT_EQ(&twelve.numeric(), &twelve.as_opaque().number->exact);
    EXPECT_NE(twelve, Value(12.5));
    EXPECT_NE(twelve, object);
    EXPECT_EQ(object, object);
    // Two objects without a number are never equal, even when made the same way.
    EXPECT_NE(object, held(nullptr));
    EXPECT_EQ(&object.numeric(), &object);
    Dict d;
    d.set(twelve, Value("first"));
    d.set(Value(12), Value("plain"));
    d.set(other_twelve, Value("other"));
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d.items()[0].second, Value("other"));
    // Truth follows the exact value, so a held 0.0 is false.
    EXPECT_FALSE(held(number(0.0)).truthy());
    EXPECT_TRUE(twelve.truthy());
    EXPECT_TRUE(object.truthy());
    // Goes through the exact NaN, so even one object is unequal to itself.
    const Value nan = held(number(std::nan("")));
    EXPECT_NE(nan, nan);  // as a NaN float is
}

TEST(Value, AHostNumberWithoutExactValueIsTheHostsToCompare) {
    // The "host" here: numbers that are equal when their objects hold the same int.
    auto inexact = [](int tenths) {
        auto n = std::make_shared<orvant::HostNumber>();
        // The hash is the held int, so equal objects hash equal as the host's would.
        n->hash = static_cast<size_t>(tenths);
        n->equal = [](const orvant::Opaque& a, const orvant::Opaque& b) {
            return *static_cast<const int*>(a.id()) == *static_cast<const int*>(b.id());
        };
        return Value(orvant::Opaque{std::make_shared<int>(tenths), std::move(n)});
    };
    // tenth and other_tenth are distinct objects holding 1, which the `equal` above deems equal.
    const Value tenth = inexact(1), other_tenth = inexact(1), fifth = inexact(2);
    EXPECT_EQ(tenth, other_tenth);
    EXPECT_EQ(tenth.hash(), other_tenth.hash());
    EXPECT_NE(tenth, fifth);
    EXPECT_EQ(tenth, tenth);
    EXPECT_NE(tenth, Value(0.1));
    EXPECT_NE(Value(0.1), tenth);
    EXPECT_EQ(&tenth.numeric(), &tenth);
    EXPECT_TRUE(tenth.truthy());
    Dict d;
    d.set(tenth, Value("a"));
    d.set(Value(0.1), Value("plain"));
    d.set(other_tenth, Value("b"));
    // tenth and other_tenth share one key, while plain 0.1 stays a second key since an inexact
    // number equals no plain one.
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d.items()[0].second, Value("b"));
}

TEST(Value, AnIntPastTheDoubleRangeRefusesToBeOne) {
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it rounds to 2^53.
    EXPECT_EQ(Value(BigInt{"9007199254740993"}).to_double(), 9007199254740992.0);  // rounded as float() does
    EXPECT_EQ(Value(BigInt{"-1" + std::string(300, '0')}).to_double(), -1e300);
    // A 1 followed by 400 zeros is 1e400, past the largest double, so it throws instead of giving
    // infinity.
    EXPECT_THROW(Value(BigInt{"1" + std::string(400, '0')}).to_double(), std::overflow_error);
}

TEST(Value, KindsStayDistinct) {
    EXPECT_NE(Value::list({1, 2}), Value::tuple({1, 2}));
    EXPECT_NE(Value("1"), Value(1));
    EXPECT_NE(Value(), Value(false));
    // 1e20 is exactly 10^20 as a double, so the BigInt equals it and hashes alike; one more does
    // not.
    EXPECT_EQ(Value(BigInt{"100000000000000000000"}), Value(1e20));
    EXPECT_NE(Value(BigInt{"100000000000000000001"}), Value(1e20));
    EXPECT_EQ(Value(BigInt{"100000000000000000000"}).hash(), Value(1e20).hash());
    EXPECT_NE(Value(0.5), Value(0));
}

TEST(Value, DictOrderAndEquality) {
    Dict a{{"x", 1}, {"y", 2}};
    Dict b{{"y", 2}, {"x", 1}};
    EXPECT_EQ(Value(a), Value(b));
    a.set("x", 5);
    EXPECT_EQ(a.items()[0].first, Value("x"));  // replacing keeps place
    a.erase("x");
    a.set("x", 6);
    EXPECT_EQ(a.items()[1].first, Value("x"));  // re-added goes last
}

TEST(Value, LargeDictIndexSurvivesCopiesAndEdits) {
    Dict d;
    // 1000 keys make a large dict, whose lookups go through the hash index.
    for (int i = 0; i < 1000; ++i) d.set(Value(i), Value(i * 2));
    // The copy rebuilds its own index, so growing c and erasing from d leave each other's lookups
    // intact.
    Dict c = d;
    for (int i = 1000; i < 1100; ++i) c.set(Value(i), Value(0));
    d.erase(Value(5));
    EXPECT_EQ(d.size(), 999u);
    EXPECT_EQ(c.size(), 1100u);
    EXPECT_EQ(d.find(Value(5)), nullptr);
    ASSERT_NE(c.find(Value(5)), nullptr);
    EXPECT_EQ(*c.find(Value(1050.0)), Value(0));
    EXPECT_EQ(*d.find(Value(999)), Value(1998));
    // A float key finds the int key 1050, the same stored pair.
    EXPECT_EQ(c.find(Value(1050)), c.find(Value(1050.0)));
}

TEST(Value, Truthiness) {
    EXPECT_FALSE(Value().truthy());
    EXPECT_FALSE(Value(0.0).truthy());
    EXPECT_FALSE(Value("").truthy());
    EXPECT_FALSE(Value(Dict{}).truthy());
    // Only emptiness counts, so a list holding one None is true.
    EXPECT_TRUE(Value::list({Value()}).truthy());
}

// A grid stands for the list of lists of str it holds: the host cannot tell them apart.
TEST(Value, AGridIsTheListOfRowsItHolds) {
    using orvant::TextGrid;
    // Includes an empty row, an empty cell, a '|' and a non-ASCII text with a newline, so
    // equality, repr and JSON must keep each exactly.
    const Value grid(TextGrid{{"a", "b|c"}, {}, {"é\n", ""}});
    const Value list = Value::list({Value::list({"a", "b|c"}), Value::list({}), Value::list({"é\n", ""})});
    EXPECT_TRUE(grid.is_grid());
    EXPECT_FALSE(grid.is_list());
    EXPECT_EQ(grid, list);
    EXPECT_EQ(list, grid);
    EXPECT_EQ(grid.hash(), list.hash());
    EXPECT_EQ(grid, Value(TextGrid{{"a", "b|c"}, {}, {"é\n", ""}}));
    EXPECT_EQ(orvant::host::repr(grid), orvant::host::repr(list));
    EXPECT_EQ(orvant::json::dumps(grid), orvant::json::dumps(list));
    // Indented JSON output must match as well as the compact form.
    EXPECT_EQ(orvant::json::dumps(grid, 2, false), orvant::json::dumps(list, 2, false));
    EXPECT_STREQ(grid.type_name(), "list");
    EXPECT_TRUE(grid.truthy());
    EXPECT_FALSE(Value(TextGrid{}).truthy());
    // not equal to a list that differs anywhere, or holds another kind where a text stands
    for (const Value& other : {Value::list({Value::list({"a", "b|c"}), Value::list({}), Value::list({"é\n"})}),
                               Value::list({Value::list({"a", "b|c"}), Value::list({}), Value::list({"é\n", 1})}),
                               Value::list({Value::list({"a", "b|c"}), Value::tuple({}), Value::list({"é\n", ""})}),
                               Value::list({Value::list({"a", "b|c"}), Value::list({})}), Value::tuple({})})
        EXPECT_NE(grid, other) << orvant::host::repr(other);
}
