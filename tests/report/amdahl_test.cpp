#include <gtest/gtest.h>

#include <vector>

#include "report/analysis/amdahl.hpp"

namespace {

using namespace report;

std::vector<SpeedupPoint> exact_speedups(double serial_fraction, const std::vector<int>& teams) {
  std::vector<SpeedupPoint> points;
  for (const int t : teams) {
    points.push_back(SpeedupPoint{t, amdahl_speedup(serial_fraction, t)});
  }
  return points;
}

class AmdahlFit : public ::testing::TestWithParam<double> {};

TEST_P(AmdahlFit, RecoversTheSerialFractionOfExactSpeedups) {
  const double f = GetParam();
  const auto fitted = fit_amdahl_serial_fraction(exact_speedups(f, {1, 2, 4, 8, 15}));
  ASSERT_TRUE(fitted);
  // The golden-section search stops at a bracket of 1e-12.
  EXPECT_NEAR(*fitted, f, 1e-9);
}

// Both ends of [0, 1] and values between, one of them between two steps of
// the coarse scan.
INSTANTIATE_TEST_SUITE_P(SerialFractions, AmdahlFit,
                         ::testing::Values(0.0, 0.0123456, 0.05, 0.25, 0.7, 1.0));

TEST(AmdahlFitOfNoisySpeedups, IsTheLeastSquaresMinimum) {
  // f = 0.1 gives 1.818, 3.077, 4.706, 6.25; the measured ones wander around it.
  const std::vector<SpeedupPoint> points{{1, 1.0}, {2, 1.85}, {4, 2.95}, {8, 4.9}, {16, 6.0}};
  const auto fitted = fit_amdahl_serial_fraction(points);
  ASSERT_TRUE(fitted);
  EXPECT_NEAR(*fitted, 0.1, 0.02);
  const auto residuals = [&points](double f) {
    double sum = 0.0;
    for (const auto& p : points) {
      const double r = p.speedup - amdahl_speedup(f, p.threads);
      sum += r * r;
    }
    return sum;
  };
  EXPECT_LT(residuals(*fitted), residuals(*fitted - 1e-4));
  EXPECT_LT(residuals(*fitted), residuals(*fitted + 1e-4));
}

TEST(AmdahlFitOfNoisySpeedups, ClampsAboveIdealToNoSerialPart) {
  // Super-linear speed-ups (caches) lie above every Amdahl curve: f = 0 is nearest.
  const std::vector<SpeedupPoint> points{{2, 2.2}, {4, 4.5}};
  EXPECT_EQ(fit_amdahl_serial_fraction(points), 0.0);
}

TEST(AmdahlFitOfNoisySpeedups, NeedsAPointAboveOneThread) {
  EXPECT_FALSE(fit_amdahl_serial_fraction(std::vector<SpeedupPoint>{}));
  EXPECT_FALSE(fit_amdahl_serial_fraction(std::vector<SpeedupPoint>{{1, 1.0}}));
}

}  // namespace
