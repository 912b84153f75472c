// limits-ring: one-way latency of an 8-byte message over a ring of ranks,
// each rank to the next and the last back to the first, as one JSON
// document from rank 0. Started by an MPI launcher with one rank per node,
// so that each link is a pair of nodes and one slow link stands out beside
// the others. Links are timed one at a time while every other rank waits.

#include <algorithm>
#include <array>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <mpi.h>
#include <nlohmann/json.hpp>

#include "limits-core.hpp"
#include "mpi_arguments.hpp"

namespace {

constexpr int kPingTag = 0;
constexpr int kTimesTag = 1;
// The ping that ends a link: the echoing rank leaves without answering.
constexpr long long kStopPing = -1;
constexpr int kMaxRoundTrips = 1'000'000'000;
constexpr int kMaxTrials = 1'000'000;
// A median of fewer trials says little about the link.
constexpr int kMinTrials = 3;

// The default suits links of microseconds; --quick is for a look at every
// link of an allocation in about a second, a slow link of tens of
// milliseconds included.
struct RingSettings {
  int warmup = 1000;
  std::int64_t iterations = 100;
  int repetitions = 0;
  limits::TrialPlan plan;
  bool quick = false;
};
constexpr int kQuickWarmup = 100;
constexpr std::int64_t kQuickIterations = 10;
constexpr int kQuickWindow = 3;
constexpr double kQuickBudgetSeconds = 0.15;

void round_trip(int partner, long long& message) {
  MPI_Send(&message, 1, MPI_LONG_LONG_INT, partner, kPingTag, MPI_COMM_WORLD);
  MPI_Recv(&message, 1, MPI_LONG_LONG_INT, partner, kPingTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
}

// The echoing side of a link: answers every ping until the stop.
void echo_until_stopped(int partner) {
  for (;;) {
    long long message = 0;
    MPI_Recv(&message, 1, MPI_LONG_LONG_INT, partner, kPingTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    if (message == kStopPing) {
      return;
    }
    ++message;
    MPI_Send(&message, 1, MPI_LONG_LONG_INT, partner, kPingTag, MPI_COMM_WORLD);
  }
}

// The starting side of a link: the first round trip alone, then the
// warm-up (`warmup` round trips, or fewer once the plan's budget of seconds
// has gone, so that a slow link does not spend minutes warming), then the
// trials. Returns the seconds of the first round trip followed by those of
// each trial.
std::vector<double> time_link(int partner, const RingSettings& settings,
                              const limits::TrialPlan& plan) {
  long long message = 0;
  std::vector<double> times;
  const double first_start = MPI_Wtime();
  round_trip(partner, message);
  times.push_back(MPI_Wtime() - first_start);
  const double warmup_start = MPI_Wtime();
  for (int i = 0; i < settings.warmup && MPI_Wtime() - warmup_start < plan.budget_seconds; ++i) {
    round_trip(partner, message);
  }
  const limits::TrialSeries series = limits::run_trials(
      [&] {
        const double start = MPI_Wtime();
        for (std::int64_t i = 0; i < settings.iterations; ++i) {
          round_trip(partner, message);
        }
        return MPI_Wtime() - start;
      },
      plan);
  message = kStopPing;
  MPI_Send(&message, 1, MPI_LONG_LONG_INT, partner, kPingTag, MPI_COMM_WORLD);
  times.insert(times.end(), series.seconds.begin(), series.seconds.end());
  return times;
}

// Rank 0's copy of what `from_rank` timed.
std::vector<double> times_at_rank_zero(int rank, int from_rank, std::vector<double> times) {
  if (from_rank == 0) {
    return times;
  }
  if (rank == from_rank) {
    MPI_Send(times.data(), static_cast<int>(times.size()), MPI_DOUBLE, 0, kTimesTag,
             MPI_COMM_WORLD);
  } else if (rank == 0) {
    MPI_Status status;
    MPI_Probe(from_rank, kTimesTag, MPI_COMM_WORLD, &status);
    int count = 0;
    MPI_Get_count(&status, MPI_DOUBLE, &count);
    times.resize(static_cast<std::size_t>(count));
    MPI_Recv(times.data(), count, MPI_DOUBLE, from_rank, kTimesTag, MPI_COMM_WORLD,
             MPI_STATUS_IGNORE);
  }
  return times;
}

// Every rank's processor name, on rank 0 (empty elsewhere).
std::vector<std::string> node_names(int rank, int size) {
  std::array<char, MPI_MAX_PROCESSOR_NAME> own{};
  int length = 0;
  MPI_Get_processor_name(own.data(), &length);
  std::vector<char> all(rank == 0 ? own.size() * static_cast<std::size_t>(size) : 0);
  MPI_Gather(own.data(), static_cast<int>(own.size()), MPI_CHAR, all.data(),
             static_cast<int>(own.size()), MPI_CHAR, 0, MPI_COMM_WORLD);
  std::vector<std::string> names;
  for (std::size_t offset = 0; offset < all.size(); offset += own.size()) {
    const char* name = all.data() + offset;
    names.emplace_back(name, std::find(name, name + own.size(), '\0'));
  }
  return names;
}

// Each link in ring order; rank 0 returns the document, the others an
// empty one. A barrier before each link holds every rank until the last
// link, and its times, are done.
limits::RingDocument measure_ring(int rank, int size, const RingSettings& settings) {
  const std::vector<std::string> names = node_names(rank, size);
  const limits::TrialPlan plan = limits::with_exact_trials(settings.plan, settings.repetitions);
  limits::RingDocument document;
  document.ranks = size;
  for (const limits::RingPair& pair : limits::ring_pairs(size)) {
    MPI_Barrier(MPI_COMM_WORLD);
    std::vector<double> times;
    if (rank == pair.from_rank) {
      times = time_link(pair.to_rank, settings, plan);
    } else if (rank == pair.to_rank) {
      echo_until_stopped(pair.from_rank);
    }
    times = times_at_rank_zero(rank, pair.from_rank, std::move(times));
    if (rank == 0 && !times.empty()) {
      const std::vector<double> trials(times.begin() + 1, times.end());
      document.links.push_back(limits::ring_link(pair, names[pair.from_rank],
                                                 names[pair.to_rank], times.front(),
                                                 settings.iterations, trials));
    }
  }
  return document;
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0;
  int size = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);

  RingSettings settings;
  settings.plan.min_trials = kMinTrials;
  CLI::App app{"One-way latency of an 8-byte message over a ring of MPI ranks (one per node): "
               "each rank to the next, one link at a time, the median of each link's trials."};
  CLI::Option* warmup =
      app.add_option("--warmup", settings.warmup,
                     "Untimed round trips per link first, fewer once the budget has gone "
                     "(default 1000, 100 with --quick)")
          ->check(CLI::Range(0, kMaxRoundTrips));
  CLI::Option* iterations =
      app.add_option("--iterations", settings.iterations,
                     "Timed round trips per trial (default 100, 10 with --quick)")
          ->check(CLI::Range(std::int64_t{1}, std::int64_t{kMaxRoundTrips}));
  app.add_option("--repetitions", settings.repetitions,
                 "Exactly this many trials per link, in place of the stopping rule")
      ->check(CLI::Range(1, kMaxTrials));
  CLI::Option* window =
      app.add_option("--window", settings.plan.rule.window,
                     "Stop a link once its last N trials lowered the best by no more than 1% "
                     "(default 10, 3 with --quick)")
          ->check(CLI::Range(1, kMaxTrials));
  CLI::Option* budget =
      app.add_option("--budget", settings.plan.budget_seconds,
                     "Seconds per link at most of warm-up, and again of trials (at least three "
                     "whatever it says) (default 0.75, 0.15 with --quick)")
          ->check(CLI::Range(0.0, 3600.0));
  app.add_flag("--quick", settings.quick,
               "Fewer round trips, a shorter stopping window and budget");
  if (const auto status = limits::parse_or_refuse_on_every_rank(app, argc, argv, rank, limits::kRingProgram)) {
    MPI_Finalize();
    return *status;
  }
  if (settings.quick) {
    if (warmup->count() == 0) settings.warmup = kQuickWarmup;
    if (iterations->count() == 0) settings.iterations = kQuickIterations;
    if (window->count() == 0) settings.plan.rule.window = kQuickWindow;
    if (budget->count() == 0) settings.plan.budget_seconds = kQuickBudgetSeconds;
  }

  const limits::RingDocument document = measure_ring(rank, size, settings);
  if (rank == 0) {
    std::cout << limits::ring_document_json(document).dump() << '\n';
  }
  MPI_Finalize();
  return 0;
}
