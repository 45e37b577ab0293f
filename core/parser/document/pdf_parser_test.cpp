/*
 * Checks frequency_with_tolerance against a plain count over every pair of random positions, and
 * checks that a non-number tolerance or position raises TypeError only once two positions are
 * actually compared.
 */
#include "parser/document/pdf_parser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace orvant::parser::pdf {
namespace {

// Every position against every other one, as the rule reads.
std::vector<PositionCount> brute_force(const std::vector<PositionCount>& counts, double tol) {
    // Each entry keeps its own count and gains the count of every other entry whose bottom and top
    // both lie within tol; e.g. with tol 1, entries (0,0) count 2 and (1,1) count 3 both end at 5.
    std::vector<PositionCount> out = counts;
    for (size_t i = 0; i < counts.size(); ++i)
        for (size_t j = 0; j < counts.size(); ++j) {
            if (i == j) continue;
            const double db = std::abs(counts[i].bottom.to_double() - counts[j].bottom.to_double());
            const double dt = std::abs(counts[i].top.to_double() - counts[j].top.to_double());
            if (db <= tol && dt <= tol) out[i].count += counts[j].count;
        }
    return out;
}

TEST(PdfParserTolerance, SweepMatchesComparingEveryPair) {
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        std::vector<PositionCount> counts;
        std::uniform_int_distribution<int> coord(0, 40), n(1, 6);
        // Sizes cycle from 1 to 30 over the rounds, so both single-position and crowded cases are
        // swept.
        const int size = 1 + round % 30;
        for (int k = 0; k < size; ++k) {
            const int b = coord(rng), top = coord(rng);
            // Mixed kinds: an int and a float of the same value are the same position.
            const Value bottom = k % 2 ? Value(b) : Value(double(b) + 0.5 * (k % 3 == 0));
            bool seen = false;
            // Repeated positions are skipped, so every entry in counts is distinct.
            for (const auto& c : counts) seen |= c.bottom == bottom && c.top == Value(top);
            if (seen) continue;
            counts.push_back({bottom, Value(top), n(rng)});
        }
        for (double tol : {0.0, 0.5, 1.0, 3.0, -1.0}) {
            const auto got = frequency_with_tolerance(counts, Value(tol));
            // A negative tolerance is expected to leave every count as given.
            const auto want = tol < 0 ? counts : brute_force(counts, tol);
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].count, want[i].count) << "round " << round << " tol " << tol;
        }
    }
}

TEST(PdfParserTolerance, NonNumbersFailOnlyWhenPositionsAreCompared) {
    std::vector<PositionCount> one = {{Value("a"), Value(1), 1}};
    // With a single position nothing is compared, so even a string tolerance passes.
    EXPECT_NO_THROW(frequency_with_tolerance(one, Value("x")));
    std::vector<PositionCount> two = {{Value(1), Value(1), 1}, {Value(2), Value(2), 1}};
    EXPECT_THROW(frequency_with_tolerance(two, Value("x")), TypeError);
    two[1].bottom = Value("b");
    EXPECT_THROW(frequency_with_tolerance(two, Value(1)), TypeError);
}

}  // namespace
}  // namespace orvant::parser::pdf
