// The command line's numbers: read strictly, and refused in one line that
// says what was wrong and what is allowed.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "report/cli/options.hpp"

namespace {

using namespace report;

struct ListCase {
  const char* name;
  std::string text;
  std::optional<std::vector<int>> counts;
  std::string error;
};

const std::string kAllowed = "allowed: whole numbers from 1 to 4096, separated by commas";

const ListCase kLists[] = {
    {"one", "4", std::vector<int>{4}, ""},
    {"several", "1,2,8", std::vector<int>{1, 2, 8}, ""},
    {"largest", "4096", std::vector<int>{4096}, ""},
    {"letters", "abc", std::nullopt, "'abc' is not a whole number; " + kAllowed},
    {"hexadecimal", "0x2", std::nullopt, "'0x2' is not a whole number; " + kAllowed},
    {"sign", "+2", std::nullopt, "'+2' is not a whole number; " + kAllowed},
    {"exponent", "1e3", std::nullopt, "'1e3' is not a whole number; " + kAllowed},
    {"zero", "0", std::nullopt, "'0' is out of range; " + kAllowed},
    {"too_large", "4097", std::nullopt, "'4097' is out of range; " + kAllowed},
    {"past_long_long", std::string(30, '9'), std::nullopt,
     "'999999999999999999999999...' (30 characters) is out of range; " + kAllowed},
    {"empty_entry", "1,,2", std::nullopt, "'1,,2' has an empty entry; " + kAllowed},
    {"trailing_comma", "4,", std::nullopt, "'4,' has an empty entry; " + kAllowed},
    {"empty", "", std::nullopt, "'' has an empty entry; " + kAllowed},
    {"bad_entry", "1,x,2", std::nullopt, "'x' in '1,x,2': not a whole number; " + kAllowed},
    {"entry_out_of_range", "2,9000", std::nullopt,
     "'9000' in '2,9000': out of range; " + kAllowed},
};

class CountLists : public ::testing::TestWithParam<ListCase> {};

TEST_P(CountLists, AreReadStrictly) {
  const ListCase& c = GetParam();
  std::string error;
  EXPECT_EQ(parse_count_list(c.text, 1, 4096, error), c.counts);
  EXPECT_EQ(error, c.error);
}

INSTANTIATE_TEST_SUITE_P(Texts, CountLists, ::testing::ValuesIn(kLists),
                         [](const auto& info) { return std::string(info.param.name); });

struct PercentCase {
  const char* text;
  std::optional<double> percent;
  std::string error;
};

class Percentages : public ::testing::TestWithParam<PercentCase> {};

TEST_P(Percentages, AreFiniteAndInRange) {
  const PercentCase& c = GetParam();
  std::string error;
  EXPECT_EQ(parse_percentage(c.text, 10000, error), c.percent);
  EXPECT_EQ(error, c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Percentages,
    ::testing::Values(
        PercentCase{"10", 10.0, ""}, PercentCase{"2.5", 2.5, ""}, PercentCase{"0", 0.0, ""},
        PercentCase{"nan", std::nullopt,
                    "'nan' is not a number; allowed: a percentage from 0 to 10000"},
        PercentCase{"inf", std::nullopt,
                    "'inf' is not a number; allowed: a percentage from 0 to 10000"},
        PercentCase{"-5", std::nullopt,
                    "'-5' is not a number; allowed: a percentage from 0 to 10000"},
        PercentCase{"1.2.3", std::nullopt,
                    "'1.2.3' is not a number; allowed: a percentage from 0 to 10000"},
        PercentCase{"20000", std::nullopt,
                    "'20000' is out of range; allowed: a percentage from 0 to 10000"}));

// Every other decimal option: no text may stand for a number that passes
// every comparison with its limits.
TEST(Decimal, IsAFiniteNumberWithinItsLimits) {
  struct Case {
    std::string text;
    std::optional<double> value;
    std::string error;
  };
  const std::string allowed = "allowed: 0.01 to 100";
  const std::vector<Case> cases = {
      {"2", 2.0, ""},
      {"0.01", 0.01, ""},
      {"100", 100.0, ""},
      {"nan", std::nullopt, "'nan' is not a number; " + allowed},
      {"inf", std::nullopt, "'inf' is not a number; " + allowed},
      {"1e2", std::nullopt, "'1e2' is not a number; " + allowed},
      {"-1", std::nullopt, "'-1' is not a number; " + allowed},
      {"0", std::nullopt, "'0' is out of range; " + allowed},
      {"100.5", std::nullopt, "'100.5' is out of range; " + allowed},
      {std::string(400, '9'), std::nullopt,
       "'999999999999999999999999...' (400 characters) is out of range; " + allowed},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(parse_decimal(c.text, 0.01, 100.0, error), c.value) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

}  // namespace
