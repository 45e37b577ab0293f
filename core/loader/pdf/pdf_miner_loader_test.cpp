#include "loader/pdf/pdf_miner_loader.h"

#include <gtest/gtest.h>

#include "loader/pdf/pdf_loader_utils.h"

using namespace orvant;
using namespace orvant::loader::pdf;

TEST(PdfMinerLoader, NormalisesBoxText) {
    EXPECT_EQ(normalise_box_text("one\ntwo\n"), "one two");
    EXPECT_EQ(normalise_box_text("a  \n b\n"), "a  b");  // four spaces become two
    EXPECT_EQ(normalise_box_text("a     b"), "a   b");  // five become three
    EXPECT_EQ(normalise_box_text(" \n\t\n"), "");
    EXPECT_EQ(normalise_box_text("\xc2\xa0x\xe3\x80\x80"), "x");  // no-break and ideographic spaces
}

TEST(PdfMinerLoader, RanksStylesStably) {
    auto r = rank_styles({{{10, "A"}, 5}, {{12, "B"}, 5}});
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], (CharStyle{10, "A"}));
    r = rank_styles({{{12, "B"}, 1}, {{10, "A"}, 2}});
    EXPECT_EQ(r[0], (CharStyle{10, "A"}));
}

TEST(PdfBoxGeometry, MergeOrderKeepsTablesThatAbsorbNothing) {
    auto view = [](int page, Value coords, bool unc = true) { return ElementView{Value(page), std::move(coords), unc}; };
    std::vector<ElementView> earlier{view(1, Value::list({0, 100, 50, 10})), view(1, Value::list({10, 90, 150, 120})),
                                     view(1, Value::list({0, 100, 400, 350}))};
    std::vector<ElementView> news{view(1, Value::list({0, 200, 200, 100})), view(1, Value::list({0, 200, 300, 250}))};
    auto order = merge_order(news, earlier, Value(1));
    ASSERT_EQ(order.size(), 4u);
    EXPECT_FALSE(order[0].is_new);
    EXPECT_TRUE(order[1].is_new && order[1].index == 0);
    EXPECT_TRUE(order[2].is_new && order[2].index == 1);
    EXPECT_FALSE(order[3].is_new);
    EXPECT_EQ(order[3].index, 2u);
}

TEST(PdfBoxGeometry, SharesAndErrors) {
    EXPECT_DOUBLE_EQ(calculate_object_intersection_over_box_area(Value::list({0, 20, 20, 0}), Value::list({0, 10, 10, 0})), 0.25);
    EXPECT_THROW(calculate_object_intersection_over_box_area(Value::list({0, 1, 2}), Value::list({0, 1, 2, 3})),
                 std::out_of_range);
    EXPECT_THROW(bbox_to_coordinates(Value::list({0, "x", 2, 3})), NotANumber);
    EXPECT_EQ(bbox_to_coordinates(Value::list({10.5, 20.5, 30.5, 40.5})), Value::list({10, 30, 40, 20}));
}
