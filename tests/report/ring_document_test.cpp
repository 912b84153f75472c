/*
 * Checks that the reader of ring documents agrees with the probe's own writer, and that it refuses
 * anything else with an exact message. Good documents are built by ring_of, turned into text by
 * the writer and parsed again. Bad ones start from the same builder, are spoilt by one table entry
 * and go through the same parser. That parser hands back an optional and fills an error string, so
 * the tests look at both. The last test leaves documents aside and checks in which folder the
 * probe programs are looked up.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "limits/records.hpp"
#include "program_output.hpp"
#include "report/records/ring_document.hpp"
#include "report/run/probes.hpp"

namespace {

using nlohmann::json;

// The figures hang together: for a median of 10 the first time is 30 and the trials are 10, 5 and
// 20, whose middle value is again 10. Trials are left unsorted, so a reader that reordered them
// would be caught.
limits::RingLink link_of(int from_rank, int to_rank, double median_us) {
  return {"h" + std::to_string(from_rank + 1), "h" + std::to_string(to_rank + 1), from_rank,
          to_rank, 3.0 * median_us, {median_us, 0.5 * median_us, 2.0 * median_us}, median_us};
}

// A ring of `ranks` as limits-ring writes it, with distinct figures per link.
limits::RingDocument ring_of(int ranks) {
  limits::RingDocument document{ranks, {}};
  // Pairs come from the probe's own ring_pairs, so the links stand in the order the parser insists
  // on. The sender's rank goes into the median (10 for rank 0, 11 for rank 1), which makes
  // mixed-up links show.
  for (const limits::RingPair& pair : limits::ring_pairs(ranks)) {
    document.links.push_back(link_of(pair.from_rank, pair.to_rank, 10.0 + pair.from_rank));
  }
  return document;
}

class RingDocumentWorlds : public ::testing::TestWithParam<int> {};

// What limits-ring writes reads back link for link, names and figures.
TEST_P(RingDocumentWorlds, ReadsBackWhatTheProbeWrites) {
  const limits::RingDocument written = ring_of(GetParam());
  // Filled beforehand so that the check for an empty string proves a successful parse clears an
  // old message.
  std::string error = "left from before";
  const auto ring = report::parse_ring_document(limits::ring_document_json(written).dump(), error);
  ASSERT_TRUE(ring.has_value()) << error;
  EXPECT_EQ(error, "");
  EXPECT_EQ(ring->failure, "");
  // Must stop the test on a mismatch, as the loop below indexes both lists by the written length.
  ASSERT_EQ(ring->links.size(), written.links.size());
  for (std::size_t i = 0; i < written.links.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ring->links[i].from, written.links[i].from);
    EXPECT_EQ(ring->links[i].to, written.links[i].to);
    EXPECT_EQ(ring->links[i].first_one_way_us, written.links[i].first_one_way_us);
    EXPECT_EQ(ring->links[i].trial_one_way_us, written.links[i].trial_one_way_us);
    EXPECT_EQ(ring->links[i].median_one_way_us, written.links[i].median_one_way_us);
  }
}

// One rank has no link and two ranks share a single one; from three on the ring closes, with the
// last rank linked back to rank 0.
INSTANTIATE_TEST_SUITE_P(Ranks, RingDocumentWorlds, ::testing::Values(1, 2, 3, 4));

// The exact line of a one-rank world, and a hand-written two-rank one
// spaced and ordered differently, are read alike.
TEST(RingDocument, ReadsAnyLayoutOfTheSameKeys) {
  std::string error;
  const auto lone = report::parse_ring_document(
      R"({"probe":"ring","ranks":1,"message_bytes":8,"links":[]})", error);
  ASSERT_TRUE(lone.has_value()) << error;
  EXPECT_TRUE(lone->links.empty());

  // The trials' middle value is 10.1 but the stated median is 10.2, so the check below shows that
  // the median is taken as written and not worked out again. The last trial, a bare 10, must still
  // read as a floating-point number.
  const auto pair = report::parse_ring_document(R"(
    { "links": [ { "median_one_way_us": 10.2, "trial_one_way_us": [10.1, 10.3, 10],
                   "first_one_way_us": 31.2, "to_rank": 1, "from_rank": 0,
                   "to": "n018", "from": "n017" } ],
      "message_bytes": 8, "ranks": 2, "probe": "ring" }
  )", error);
  ASSERT_TRUE(pair.has_value()) << error;
  ASSERT_EQ(pair->links.size(), 1u);
  EXPECT_EQ(pair->links[0].from, "n017");
  EXPECT_EQ(pair->links[0].to, "n018");
  EXPECT_EQ(pair->links[0].first_one_way_us, 31.2);
  EXPECT_EQ(pair->links[0].trial_one_way_us, (std::vector<double>{10.1, 10.3, 10.0}));
  EXPECT_EQ(pair->links[0].median_one_way_us, 10.2);
}

// One way to break a good document. The message is compared whole, so rewording it in the parser
// means changing the table too.
struct Fault {
  const char* name;
  std::function<void(json&)> spoil;  // applied to a good three-rank document
  const char* error;                 // what the message must say
};

class RingDocumentFaults : public ::testing::TestWithParam<Fault> {};

// A spoilt document is refused, and the message names the key and link.
TEST_P(RingDocumentFaults, AreRefusedWithTheirPlace) {
  // Parsing the dumped text gives a plain json value that spoil can edit in place. Three ranks
  // give links 0 to 2, the indexes the table uses.
  json document = json::parse(limits::ring_document_json(ring_of(3)).dump());
  GetParam().spoil(document);
  std::string error;
  const auto ring = report::parse_ring_document(document.dump(), error);
  EXPECT_FALSE(ring.has_value());
  EXPECT_EQ(error, GetParam().error);
}

// Indexes in the messages count from 0. Where a count is wrong, the message gives both sides:
// setting ranks to 2 leaves three links in place, hence "3 links for 2 ranks, where the ring has
// 1".
INSTANTIATE_TEST_SUITE_P(
    Keys, RingDocumentFaults,
    ::testing::Values(
        Fault{"NotAnObject", [](json& d) { d = json::array({d}); }, "not a JSON object"},
        Fault{"NoProbe", [](json& d) { d.erase("probe"); }, "\"probe\" is missing"},
        Fault{"OtherProbe", [](json& d) { d["probe"] = "pingpong"; },
              "\"probe\" is \"pingpong\", not \"ring\""},
        Fault{"RanksAsText", [](json& d) { d["ranks"] = "3"; },
              "\"ranks\" is not a whole number of at least 0"},
        Fault{"RanksWithAFraction", [](json& d) { d["ranks"] = 3.5; },
              "\"ranks\" is not a whole number of at least 0"},
        Fault{"NoRanks", [](json& d) { d["ranks"] = 0; }, "\"ranks\" is 0"},
        Fault{"NoMessageBytes", [](json& d) { d.erase("message_bytes"); },
              "\"message_bytes\" is missing"},
        Fault{"NoLinks", [](json& d) { d.erase("links"); }, "\"links\" is missing"},
        Fault{"LinksAsObject", [](json& d) { d["links"] = json::object(); },
              "\"links\" is not a list"},
        Fault{"ALinkShort", [](json& d) { d["links"].erase(2); },
              "2 links for 3 ranks, where the ring has 3"},
        Fault{"TwoRanksBothWays", [](json& d) { d["ranks"] = 2; },
              "3 links for 2 ranks, where the ring has 1"},
        Fault{"LinkNotAnObject", [](json& d) { d["links"][1] = 12; },
              "links[1]: is not an object"},
        Fault{"NoMedian", [](json& d) { d["links"][2].erase("median_one_way_us"); },
              "links[2]: \"median_one_way_us\" is missing"},
        Fault{"MedianAsText", [](json& d) { d["links"][0]["median_one_way_us"] = "10.2"; },
              "links[0]: \"median_one_way_us\" is not a number of microseconds"},
        Fault{"FirstNull", [](json& d) { d["links"][1]["first_one_way_us"] = nullptr; },
              "links[1]: \"first_one_way_us\" is not a number of microseconds"},
        Fault{"NegativeFirst", [](json& d) { d["links"][1]["first_one_way_us"] = -1.0; },
              "links[1]: \"first_one_way_us\" is not a number of microseconds"},
        Fault{"NoTrials", [](json& d) { d["links"][0]["trial_one_way_us"] = json::array(); },
              "links[0]: \"trial_one_way_us\" is not a non-empty list"},
        Fault{"TrialAsText", [](json& d) { d["links"][2]["trial_one_way_us"][1] = "x"; },
              "links[2]: \"trial_one_way_us\" holds \"x\", not a number of microseconds"},
        Fault{"NoFrom", [](json& d) { d["links"][1].erase("from"); },
              "links[1]: \"from\" is missing"},
        Fault{"EmptyTo", [](json& d) { d["links"][1]["to"] = ""; },
              "links[1]: \"to\" is not a non-empty string"},
        Fault{"RankAsText", [](json& d) { d["links"][0]["to_rank"] = "1"; },
              "links[0]: \"to_rank\" is not a whole number of at least 0"},
        Fault{"OutOfRingOrder",
              [](json& d) { std::swap(d["links"][0], d["links"][1]); },
              "links[0]: ranks 1 to 2 where the ring has 0 to 1"},
        Fault{"BackwardsLink", [](json& d) {
                // Turns the closing link from 2 to 0 into 0 to 2. The count and the two ranks
                // involved stay right, so only a check of the direction can refuse it.
                d["links"][2]["from_rank"] = 0;
                d["links"][2]["to_rank"] = 2;
              },
              "links[2]: ranks 0 to 2 where the ring has 2 to 0"}),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

// Text that is not JSON at all: empty, cut short, a launcher's message.
TEST(RingDocument, RefusesTextThatIsNotJson) {
  for (const char* text : {"", "{\"probe\":\"ring\",\"ranks\":1,", "mpirun: not enough slots"}) {
    // Fresh for each text, so a message from the round before cannot satisfy the check.
    std::string error;
    EXPECT_FALSE(report::parse_ring_document(text, error).has_value()) << text;
    EXPECT_EQ(error, "not a JSON document") << text;
  }
}

// limits-ring is found as the other probes are: in the build tree's
// limits/ folder when it is there, else beside bench-report as installed.
TEST(RingProbePath, IsFoundWhereTheOtherProbesAre) {
  const ScratchDir bin;
  const std::filesystem::path installed = bin.path() / "limits-ring";
  // Nothing has been put in the scratch folder yet, so the installed place is the answer even when
  // no program is there.
  EXPECT_EQ(report::ring_probe_path(bin.path()), installed);
  EXPECT_EQ(report::probe_path(bin.path(), report::Probe::pingpong),
            bin.path() / "limits-pingpong");

  // Has to come after the checks above: the same calls must now give the other folder.
  std::filesystem::create_directory(bin.path() / "limits");
  for (const char* name : {"limits-ring", "limits-pingpong"}) {
    // The unnamed stream closes at the end of the statement, so the file exists before the
    // lookups. It gets no execute permission, so the lookup must not depend on one.
    std::ofstream(bin.path() / "limits" / name) << "#!/bin/sh\n";
  }
  EXPECT_EQ(report::ring_probe_path(bin.path()), bin.path() / "limits" / "limits-ring");
  EXPECT_EQ(report::probe_path(bin.path(), report::Probe::pingpong),
            bin.path() / "limits" / "limits-pingpong");
}

}  // namespace
