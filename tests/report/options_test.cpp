// The command line's numbers: read strictly, and refused in one line that
// says what was wrong and what is allowed, quoting at most the start of the
// value.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "program_output.hpp"
#include "report/cli/options.hpp"

namespace {

using namespace report;
namespace fs = std::filesystem;

// One text for parse_count_list. The text is a std::string because one row builds its digits, and
// the error is compared whole, not in part.
struct ListCase {
  const char* name;
  std::string text;
  std::optional<std::vector<int>> counts;
  std::string error;
};

// Has to stand above kLists: objects in one file are initialised in the order they are defined,
// and the rows there are built from this string.
const std::string kAllowed = "allowed: whole numbers from 1 to 4096, separated by commas";

// A text of the wrong form is told what is allowed; a number beyond the limits is told only the
// limits. In a list of several entries the message names the bad one and then the list, as in "'x'
// in '1,x,2'". Seventy nines do not fit a long long, yet they are reported as out of range and not
// as something other than a number.
const ListCase kLists[] = {
    {"one", "4", std::vector<int>{4}, ""},
    {"several", "1,2,8", std::vector<int>{1, 2, 8}, ""},
    {"largest", "4096", std::vector<int>{4096}, ""},
    // A sign or a point of no fraction still writes the number in digits.
    {"plus_sign", "+2", std::vector<int>{2}, ""},
    {"whole_with_point", "4.0", std::vector<int>{4}, ""},
    {"letters", "abc", std::nullopt, "'abc' is not a number; " + kAllowed},
    {"hexadecimal", "0x2", std::nullopt, "'0x2' is not written in plain digits; " + kAllowed},
    {"exponent", "1e3", std::nullopt, "'1e3' is not written in plain digits; " + kAllowed},
    {"fraction", "2.5", std::nullopt, "2.5 is not a whole number; " + kAllowed},
    // A negative number is a number, below the range.
    {"negative", "-5", std::nullopt, "-5 is outside 1 to 4096"},
    {"zero", "0", std::nullopt, "0 is outside 1 to 4096"},
    {"too_large", "4097", std::nullopt, "4097 is outside 1 to 4096"},
    {"past_long_long", std::string(70, '9'), std::nullopt,
     std::string(60, '9') + "... (70 characters) is outside 1 to 4096"},
    {"empty_entry", "1,,2", std::nullopt, "'1,,2' has an empty entry; " + kAllowed},
    {"trailing_comma", "4,", std::nullopt, "'4,' has an empty entry; " + kAllowed},
    {"empty", "", std::nullopt, "'' has an empty entry; " + kAllowed},
    {"bad_entry", "1,x,2", std::nullopt, "'x' in '1,x,2' is not a number; " + kAllowed},
    {"entry_out_of_range", "2,9000", std::nullopt, "9000 in '2,9000' is outside 1 to 4096"},
};

class CountLists : public ::testing::TestWithParam<ListCase> {};

TEST_P(CountLists, AreReadStrictly) {
  const ListCase& c = GetParam();
  std::string error;
  // The limits are repeated in kAllowed and in the messages, so a change here has to be made there
  // too.
  EXPECT_EQ(parse_count_list(c.text, 1, 4096, error), c.counts);
  // Also holds for accepted rows, where the error must still be empty.
  EXPECT_EQ(error, c.error);
}

INSTANTIATE_TEST_SUITE_P(Texts, CountLists, ::testing::ValuesIn(kLists),
                         [](const auto& info) { return std::string(info.param.name); });

// A count that also takes a word (-r auto) says so in either form.
TEST(Count, NamesTheWordItAlsoTakes) {
  struct Case {
    const char* text;
    std::optional<long long> count;
    std::string error;
  };
  // The word changes both kinds of message: "or auto" joins what is allowed, and "and is not auto"
  // follows the range.
  const std::vector<Case> cases = {
      {"7", 7, ""},
      {"abc", std::nullopt, "'abc' is not a number; allowed: 1 to 1000, or auto"},
      {"0", std::nullopt, "0 is outside 1 to 1000, and is not auto"},
      {"1.5", std::nullopt, "1.5 is not a whole number; allowed: 1 to 1000, or auto"},
  };
  for (const auto& c : cases) {
    std::string error;
    // The last argument is the word to mention. The text itself is printed on failure, since these
    // rows have no names.
    EXPECT_EQ(parse_count(c.text, 1, 1000, error, "auto"), c.count) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

// Has no name member, so the tests are told apart by their index alone.
struct PercentCase {
  const char* text;
  std::optional<double> percent;
  std::string error;
};

class Percentages : public ::testing::TestWithParam<PercentCase> {};

TEST_P(Percentages, AreFiniteAndInRange) {
  const PercentCase& c = GetParam();
  std::string error;
  // Only the upper limit is passed; the lower one is 0, as the messages show.
  EXPECT_EQ(parse_percentage(c.text, 10000, error), c.percent);
  EXPECT_EQ(error, c.error);
}

// "-0" is accepted because negative zero compares equal to 0 and so is not below the range, while
// "-5" is. "nan" and "inf" are refused as no numbers at all, though the standard conversions would
// read both.
INSTANTIATE_TEST_SUITE_P(
    Texts, Percentages,
    ::testing::Values(
        PercentCase{"10", 10.0, ""}, PercentCase{"2.5", 2.5, ""}, PercentCase{"0", 0.0, ""},
        PercentCase{"-0", 0.0, ""},
        PercentCase{"nan", std::nullopt,
                    "'nan' is not a number; allowed: a percentage from 0 to 10000"},
        PercentCase{"inf", std::nullopt,
                    "'inf' is not a number; allowed: a percentage from 0 to 10000"},
        PercentCase{"-5", std::nullopt, "-5 is outside 0 to 10000"},
        PercentCase{"1.2.3", std::nullopt,
                    "'1.2.3' is not a number; allowed: a percentage from 0 to 10000"},
        PercentCase{"20000", std::nullopt, "20000 is outside 0 to 10000"}));

// Every other decimal option: no text may stand for a number that passes
// every comparison with its limits, and the limits read as written.
TEST(Decimal, IsAFiniteNumberWithinItsLimits) {
  struct Case {
    std::string text;
    std::optional<double> value;
    std::string error;
  };
  const std::string allowed = "allowed: 0.01 to 100";
  // "1e2" is worth 100, which is within the limits, but is refused for its form. Four hundred
  // nines are beyond the largest double, about 1.8e308, and must still be called out of range.
  // Both limits belong to the range: "0.01" and "100" pass.
  const std::vector<Case> cases = {
      {"2", 2.0, ""},
      {"0.01", 0.01, ""},
      {"100", 100.0, ""},
      {".5", 0.5, ""},
      {"nan", std::nullopt, "'nan' is not a number; " + allowed},
      {"inf", std::nullopt, "'inf' is not a number; " + allowed},
      {"-inf", std::nullopt, "'-inf' is not a number; " + allowed},
      {"1e2", std::nullopt, "'1e2' is not written in plain digits; " + allowed},
      {"-1", std::nullopt, "-1 is outside 0.01 to 100"},
      {"0", std::nullopt, "0 is outside 0.01 to 100"},
      {"100.5", std::nullopt, "100.5 is outside 0.01 to 100"},
      {std::string(400, '9'), std::nullopt,
       std::string(60, '9') + "... (400 characters) is outside 0.01 to 100"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(parse_decimal(c.text, 0.01, 100.0, error), c.value) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  // The largest limits print as digits, not as a page of them or an exponent.
  std::string error;
  // The upper limit of 1e6 must be written 1000000 in the message.
  EXPECT_FALSE(parse_decimal("-1", 0.0, 1e6, error));
  EXPECT_EQ(error, "-1 is outside 0 to 1000000");
}

// A value in a message: recognisable, on one line, and short whatever was
// given.
TEST(QuotedInput, IsCutAndKeptOnOneLine) {
  struct Case {
    std::string text;
    std::string quoted;
    std::string shown;
  };
  const std::string sixty(60, 'a');
  // Sixty characters are kept whole; the sixty-first brings the cut, and the number in parentheses
  // is the length of the full text. The dots stand inside the closing quote in the quoted form.
  // Control characters come out as visible escapes, so a newline turns into a backslash and an n.
  const std::vector<Case> cases = {
      {"abc", "'abc'", "abc"},
      {sixty, "'" + sixty + "'", sixty},
      {sixty + "b", "'" + sixty + "...' (61 characters)", sixty + "... (61 characters)"},
      {std::string(100000, 'x'), "'" + std::string(60, 'x') + "...' (100000 characters)",
       std::string(60, 'x') + "... (100000 characters)"},
      {"a\nb\x1b[31m", "'a\\nb\\x1b[31m'", "a\\nb\\x1b[31m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoted_input(c.text), c.quoted);
    EXPECT_EQ(shown_input(c.text), c.shown);
  }
}

TEST(PathFault, RefusesOnlyAPathNoSystemCallTakes) {
  // Tests either side of the limit: 4095 characters pass and 4096 do not. Linux allows 4096 bytes
  // for a path including its terminating null, which leaves 4095.
  EXPECT_EQ(path_fault("results/run"), "");
  EXPECT_EQ(path_fault(std::string(4095, 'p')), "");
  EXPECT_EQ(path_fault(std::string(4096, 'p')),
            "'" + std::string(60, 'p') +
                "...' (4096 characters) is longer than a path may be (4095 characters)");
}

// What stands in the way of --out, in the system's words where it has them.
TEST(OutRootFault, NamesTheLinkThatCannotBeFollowed) {
  const ScratchDir scratch;
  const fs::path dangling = scratch.path() / "dangling";
  const fs::path loop = scratch.path() / "loop";
  const fs::path good = scratch.path() / "good";
  // The target is not created, which create_symlink permits, so the link exists but leads nowhere.
  fs::create_symlink(scratch.path() / "nowhere", dangling);
  // A link to itself: following it cannot end, and the system reports too many levels.
  fs::create_symlink(loop, loop);
  fs::create_symlink(scratch.path(), good);

  // A path that does not exist yet is no fault, unlike a link whose target is missing. A link to
  // an existing folder is fine as well.
  EXPECT_EQ(out_root_fault(scratch.path() / "new"), "");
  EXPECT_EQ(out_root_fault(good), "");
  EXPECT_EQ(out_root_fault(""),
            "an empty path; give the folder for the result folders (default bench-results)");
  const std::string missing = out_root_fault(dangling);
  // The message holds the scratch folder's path, which the test does not spell out, so its middle
  // and its end are checked separately.
  EXPECT_NE(missing.find(" is a symbolic link to "), std::string::npos) << missing;
  EXPECT_TRUE(missing.ends_with("nowhere, which does not exist; create it or give another folder"))
      << missing;
  const std::string looped = out_root_fault(loop);
  // The words in the middle are the system's own text for ELOOP, as Linux gives it in English.
  EXPECT_TRUE(looped.ends_with(" cannot be followed: Too many levels of symbolic links; give "
                               "another folder"))
      << looped;
}

}  // namespace
