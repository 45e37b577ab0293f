#include "value/value.h"

#include <gtest/gtest.h>

#include "host/host_rules.h"
#include "utils/json.h"

using orvant::BigInt;
using orvant::Dict;
using orvant::Value;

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

TEST(Value, KindsStayDistinct) {
    EXPECT_NE(Value::list({1, 2}), Value::tuple({1, 2}));
    EXPECT_NE(Value("1"), Value(1));
    EXPECT_NE(Value(), Value(false));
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
    for (int i = 0; i < 1000; ++i) d.set(Value(i), Value(i * 2));
    Dict c = d;
    for (int i = 1000; i < 1100; ++i) c.set(Value(i), Value(0));
    d.erase(Value(5));
    EXPECT_EQ(d.size(), 999u);
    EXPECT_EQ(c.size(), 1100u);
    EXPECT_EQ(d.find(Value(5)), nullptr);
    ASSERT_NE(c.find(Value(5)), nullptr);
    EXPECT_EQ(*c.find(Value(1050.0)), Value(0));
    EXPECT_EQ(*d.find(Value(999)), Value(1998));
    EXPECT_EQ(c.find(Value(1050)), c.find(Value(1050.0)));
}

TEST(Value, Truthiness) {
    EXPECT_FALSE(Value().truthy());
    EXPECT_FALSE(Value(0.0).truthy());
    EXPECT_FALSE(Value("").truthy());
    EXPECT_FALSE(Value(Dict{}).truthy());
    EXPECT_TRUE(Value::list({Value()}).truthy());
}

// A grid stands for the list of lists of str it holds: the host cannot tell them apart.
TEST(Value, AGridIsTheListOfRowsItHolds) {
    using orvant::TextGrid;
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
