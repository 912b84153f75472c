// limits-pingpong: one-way latency of an 8-byte message between ranks 0 and
// 1, as one JSON document from rank 0. Started by an MPI launcher with two
// ranks, the same way as rank-total.

#include <cstdint>
#include <iostream>

#include <CLI/CLI.hpp>
#include <mpi.h>
#include <nlohmann/json.hpp>

#include "limits-core.hpp"
#include "mpi_arguments.hpp"

namespace {

// The message of rank-total: one 64-bit integer.
constexpr int kTag = 0;
constexpr int kMaxRoundTrips = 1'000'000'000;
constexpr int kMaxTrials = 1'000'000;

// One round trip of `message`: rank 0 sends and waits for the echo; rank 1
// echoes.
void round_trip(int rank, long long& message) {
  if (rank == 0) {
    MPI_Send(&message, 1, MPI_LONG_LONG_INT, 1, kTag, MPI_COMM_WORLD);
    MPI_Recv(&message, 1, MPI_LONG_LONG_INT, 1, kTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  } else {
    MPI_Recv(&message, 1, MPI_LONG_LONG_INT, 0, kTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    ++message;
    MPI_Send(&message, 1, MPI_LONG_LONG_INT, 0, kTag, MPI_COMM_WORLD);
  }
}

struct PingPongTimes {
  double first_round_trip = 0.0;  // the pair's first exchange, alone
  limits::TrialSeries trials;     // rank 0's: seconds of each trial's round trips
};

// The pair's first round trip alone, `warmup` untimed ones, then trials of
// `iterations` round trips each by `plan`. Rank 0 times them and runs the
// stopping rule; before each trial it tells rank 1 whether one follows.
PingPongTimes ping_pong(int rank, int warmup, std::int64_t iterations,
                        const limits::TrialPlan& plan) {
  long long message = 0;
  PingPongTimes times;
  // Both ranks leave the barrier together, so the first timed send does not
  // wait for a late partner.
  MPI_Barrier(MPI_COMM_WORLD);
  const double first_start = MPI_Wtime();
  round_trip(rank, message);
  times.first_round_trip = MPI_Wtime() - first_start;
  for (int i = 0; i < warmup; ++i) {
    round_trip(rank, message);
  }
  const auto round_trips = [&] {
    const double start = MPI_Wtime();
    for (std::int64_t i = 0; i < iterations; ++i) {
      round_trip(rank, message);
    }
    return MPI_Wtime() - start;
  };
  int another = 1;
  if (rank == 0) {
    times.trials = limits::run_trials(
        [&] {
          MPI_Bcast(&another, 1, MPI_INT, 0, MPI_COMM_WORLD);
          return round_trips();
        },
        plan);
    another = 0;
    MPI_Bcast(&another, 1, MPI_INT, 0, MPI_COMM_WORLD);
  } else {
    for (;;) {
      MPI_Bcast(&another, 1, MPI_INT, 0, MPI_COMM_WORLD);
      if (another == 0) {
        break;
      }
      round_trips();
    }
  }
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0;
  int size = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);

  // OSU's warm-up for small messages; trials of a tenth of its timed loop.
  int warmup = 1000;
  std::int64_t iterations = 1000;
  int repetitions = 0;
  limits::TrialPlan plan;
  CLI::App app{"One-way latency of an 8-byte message between two MPI ranks (ping-pong): the "
               "best of trials, which stop once the best has settled."};
  app.add_option("--warmup", warmup, "Untimed round trips first (default 1000)")
      ->check(CLI::Range(0, kMaxRoundTrips));
  app.add_option("--iterations", iterations, "Timed round trips per trial (default 1000)")
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{kMaxRoundTrips}));
  app.add_option("--repetitions", repetitions,
                 "Exactly this many trials, in place of the stopping rule")
      ->check(CLI::Range(1, kMaxTrials));
  app.add_option("--window", plan.rule.window,
                 "Stop once the last N trials lowered the best by no more than 1% (default 10)")
      ->check(CLI::Range(1, kMaxTrials));
  app.add_option("--budget", plan.budget_seconds,
                 "Seconds of trials at most, whether or not the best has settled (default 0.75)")
      ->check(CLI::Range(0.0, 3600.0));
  // Every rank parses the same arguments and ends the same way; only rank 0
  // speaks.
  if (const auto status = limits::parse_on_every_rank(app, argc, argv, rank)) {
    MPI_Finalize();
    return *status;
  }
  if (size != 2) {
    if (rank == 0) {
      std::cerr << "limits-pingpong: needs exactly 2 ranks, has " << size << '\n';
    }
    MPI_Finalize();
    return 1;
  }

  const PingPongTimes times =
      ping_pong(rank, warmup, iterations, limits::with_exact_trials(plan, repetitions));
  if (rank == 0) {
    limits::LatencyResult result = limits::latency_result(warmup, iterations, times.trials);
    result.first_round_trip_seconds = times.first_round_trip;
    std::cout << nlohmann::json(result).dump(2) << '\n';
  }
  MPI_Finalize();
  return 0;
}
