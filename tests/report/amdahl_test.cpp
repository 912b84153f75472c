#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "report/analysis/amdahl.hpp"
#include "report/analysis/metrics.hpp"

namespace {

using namespace report;

// Amdahl's law written as S(t) = t / (f t + 1 - f), the curve's points
// worked as exact fractions (1 / (f + (1 - f)/t), numerator and denominator
// times t). The threads are 1, 2, 4, 8 and 15, the last one not a power of 2.
struct ExactCurve {
  const char* name;
  double serial_fraction;
  std::vector<SpeedupPoint> points;
};

const std::vector<ExactCurve>& exact_curves() {
  static const std::vector<ExactCurve> curves{
      // f = 0: S = t.
      {"none", 0.0, {{1, 1.0}, {2, 2.0}, {4, 4.0}, {8, 8.0}, {15, 15.0}}},
      // f = 1/80 lies between two steps (0.012, 0.013) of the coarse scan:
      // 2/(2/80 + 79/80) = 160/81, 4/(4/80 + 79/80) = 320/83,
      // 8/(8/80 + 79/80) = 640/87, 15/(15/80 + 79/80) = 1200/94 = 600/47.
      {"one_eightieth",
       1.0 / 80,
       {{1, 1.0}, {2, 160.0 / 81}, {4, 320.0 / 83}, {8, 640.0 / 87}, {15, 600.0 / 47}}},
      // f = 1/20: 2/(2/20 + 19/20) = 40/21, 4/(23/20) = 80/23, 8/(27/20) = 160/27,
      // 15/(34/20) = 300/34 = 150/17.
      {"one_twentieth",
       1.0 / 20,
       {{1, 1.0}, {2, 40.0 / 21}, {4, 80.0 / 23}, {8, 160.0 / 27}, {15, 150.0 / 17}}},
      // f = 1/4: 2/(5/4) = 8/5, 4/(7/4) = 16/7, 8/(11/4) = 32/11, 15/(18/4) = 10/3.
      {"one_quarter", 0.25, {{1, 1.0}, {2, 8.0 / 5}, {4, 16.0 / 7}, {8, 32.0 / 11}, {15, 10.0 / 3}}},
      // f = 7/10: 2/(17/10) = 20/17, 4/(31/10) = 40/31, 8/(59/10) = 80/59,
      // 15/(108/10) = 150/108 = 25/18.
      {"seven_tenths",
       0.7,
       {{1, 1.0}, {2, 20.0 / 17}, {4, 40.0 / 31}, {8, 80.0 / 59}, {15, 25.0 / 18}}},
      // f = 1: no speed-up at any t.
      {"all", 1.0, {{1, 1.0}, {2, 1.0}, {4, 1.0}, {8, 1.0}, {15, 1.0}}},
  };
  return curves;
}

// Failures name the curve rather than dump its bytes.
void PrintTo(const ExactCurve& c, std::ostream* os) { *os << c.name; }

class OnAnExactCurve : public ::testing::TestWithParam<ExactCurve> {};

TEST_P(OnAnExactCurve, TheLawGivesTheHandWorkedSpeedups) {
  const ExactCurve& c = GetParam();
  for (const SpeedupPoint& p : c.points) {
    EXPECT_NEAR(amdahl_speedup(c.serial_fraction, p.threads), p.speedup, 1e-12) << "t = " << p.threads;
  }
}

TEST_P(OnAnExactCurve, TheFitRecoversTheSerialFraction) {
  const ExactCurve& c = GetParam();
  const auto fitted = fit_amdahl_serial_fraction(c.points);
  ASSERT_TRUE(fitted);
  // The golden-section search stops at a bracket of 1e-12.
  EXPECT_NEAR(*fitted, c.serial_fraction, 1e-9);
}

// Karp-Flatt's e = (1/S - 1/p) / (1 - 1/p) of a point on an Amdahl curve is
// that curve's f: 1/S = f + (1 - f)/p, so 1/S - 1/p = f (1 - 1/p).
TEST_P(OnAnExactCurve, KarpFlattGivesTheSerialFractionAtEveryTeam) {
  const ExactCurve& c = GetParam();
  for (const SpeedupPoint& p : c.points) {
    if (p.threads == 1) {
      EXPECT_FALSE(karp_flatt(p.speedup, p.threads).has_value());
      continue;
    }
    const auto e = karp_flatt(p.speedup, p.threads);
    ASSERT_TRUE(e) << "t = " << p.threads;
    EXPECT_NEAR(*e, c.serial_fraction, 1e-12) << "t = " << p.threads;
  }
}

INSTANTIATE_TEST_SUITE_P(SerialFractions, OnAnExactCurve, ::testing::ValuesIn(exact_curves()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KarpFlatt, OfSpeedupsOffAnyOneCurve) {
  // S = 3 on 4: (1/3 - 1/4) / (3/4) = (1/12) / (3/4) = 1/9.
  EXPECT_NEAR(*karp_flatt(3.0, 4), 1.0 / 9, 1e-15);
  // S = 5 on 8: (1/5 - 1/8) / (7/8) = (3/40) / (7/8) = 3/35.
  EXPECT_NEAR(*karp_flatt(5.0, 8), 3.0 / 35, 1e-15);
  // Super-linear, S = 2.5 on 2: (0.4 - 0.5) / 0.5 = -0.2.
  EXPECT_NEAR(*karp_flatt(2.5, 2), -0.2, 1e-15);
}

TEST(AmdahlFitOfNoisySpeedups, IsTheLeastSquaresMinimum) {
  // f = 0.1 gives 1/0.55 = 1.818, 1/0.325 = 3.077, 1/0.2125 = 4.706 and
  // 1/0.15625 = 6.4 at t = 2, 4, 8, 16; the measured ones wander around it.
  const std::vector<SpeedupPoint> points{{1, 1.0}, {2, 1.85}, {4, 2.95}, {8, 4.9}, {16, 6.0}};
  const auto fitted = fit_amdahl_serial_fraction(points);
  ASSERT_TRUE(fitted);
  // The minimum of sum (S_i - t_i / (f t_i + 1 - f))^2 over f, found apart
  // from this code by a golden-section search in double precision
  // (Python, to a bracket of 1e-14): f = 0.10671125077.
  EXPECT_NEAR(*fitted, 0.10671125077, 1e-9);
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
