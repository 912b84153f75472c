#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "report/analysis/mann_whitney.hpp"

namespace {

using namespace report;

struct KnownTest {
  const char* name;
  std::vector<double> x, y;
  double u;
  double p;
  bool exact;
};

class MannWhitneyU : public ::testing::TestWithParam<KnownTest> {};

TEST_P(MannWhitneyU, MatchesHandComputedUAndP) {
  const KnownTest& k = GetParam();
  const auto result = mann_whitney_u(k.x, k.y);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->u, k.u);
  EXPECT_EQ(result->exact, k.exact);
  EXPECT_NEAR(result->p_value, k.p, 1e-12);
  // The test is two-sided: swapping the samples gives U' = m n - U and the same p.
  const auto swapped = mann_whitney_u(k.y, k.x);
  ASSERT_TRUE(swapped);
  EXPECT_EQ(swapped->u, static_cast<double>(k.x.size() * k.y.size()) - k.u);
  EXPECT_NEAR(swapped->p_value, k.p, 1e-12);
}

// Exact cases: of the C(m + n, m) equally likely orders, count those with U
// at least as far from m n / 2 on either side.
//  - {1,2,3} all below {4,5,6}: U = 0, 1 order of 20 per tail, p = 2/20.
//  - {1..5} below {6..10}: U = 0, p = 2/252.
//  - {1,3,5} against {2,4,6}: U = 0 + 1 + 2 = 3; the frequencies of U = 0..9
//    for 3 and 3 are 1,1,2,3,3,3,3,2,1,1, so P(U <= 3) = 7/20 and p = 0.7.
//  - {10,20} against {15}: U = 1 (20 > 15), m n / 2 = 1, p = 1.
// Ties: {1,2,2} against {2,3}: U = 0 + 0.5 + 0.5 = 1, mean 3; the tie of
// three 2s makes the variance 6/12 (6 - 24/20) = 2.4; with the continuity
// correction z = (2 - 0.5)/sqrt(2.4) = 0.968246, p = erfc(z / sqrt 2) = 0.33292.
INSTANTIATE_TEST_SUITE_P(
    Samples, MannWhitneyU,
    ::testing::Values(
        KnownTest{"disjoint_3_3", {1, 2, 3}, {4, 5, 6}, 0.0, 0.1, true},
        KnownTest{"disjoint_5_5", {5, 3, 1, 4, 2}, {6, 7, 8, 9, 10}, 0.0, 2.0 / 252.0, true},
        KnownTest{"interleaved", {1, 3, 5}, {2, 4, 6}, 3.0, 0.7, true},
        KnownTest{"centre", {10, 20}, {15}, 1.0, 1.0, true},
        KnownTest{"ties", {1, 2, 2}, {2, 3}, 1.0, std::erfc(1.5 / std::sqrt(2.4) / std::sqrt(2.0)),
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MannWhitneyTies, NormalApproximationAgreesWithATableValue) {
  const auto result = mann_whitney_u(std::vector<double>{1, 2, 2}, std::vector<double>{2, 3});
  ASSERT_TRUE(result);
  // Phi(0.968246) = 0.83354 by interpolation in a normal table.
  EXPECT_NEAR(result->p_value, 0.33292, 1e-5);
}

TEST(MannWhitneyTies, AllEqualValuesTellNothingApart) {
  const auto result = mann_whitney_u(std::vector<double>{2, 2, 2}, std::vector<double>{2, 2});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->u, 3.0);
  EXPECT_EQ(result->p_value, 1.0);
}

TEST(MannWhitneyLarge, UsesTheNormalApproximationAboveTheExactLimit) {
  std::vector<double> x;
  std::vector<double> y;
  for (int i = 0; i < kExactMannWhitneyLimit + 1; ++i) {
    x.push_back(i);
    y.push_back(i + 1000);
  }
  const auto result = mann_whitney_u(x, y);
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->exact);
  EXPECT_EQ(result->u, 0.0);
  EXPECT_LT(result->p_value, 1e-6);
}

TEST(MannWhitneyLimits, SmallestPOfSampleSizes) {
  EXPECT_DOUBLE_EQ(smallest_mann_whitney_p(3, 3), 0.1);
  EXPECT_DOUBLE_EQ(smallest_mann_whitney_p(4, 4), 2.0 / 70.0);
  EXPECT_DOUBLE_EQ(smallest_mann_whitney_p(5, 3), 2.0 / 56.0);
  EXPECT_EQ(smallest_mann_whitney_p(1, 1), 1.0);
  EXPECT_FALSE(mann_whitney_u(std::vector<double>{}, std::vector<double>{1.0}));
}

}  // namespace
