// limits-pingpong: one-way latency of an 8-byte message between ranks 0 and
// 1, as one JSON document from rank 0. Started by an MPI launcher with two
// ranks, the same way as rank-total.

#include <cstdint>
#include <iostream>

#include <CLI/CLI.hpp>
#include <mpi.h>
#include <nlohmann/json.hpp>

#include "limits-core.hpp"

namespace {

// The message of rank-total: one 64-bit integer.
constexpr int kTag = 0;
constexpr int kMaxRoundTrips = 1'000'000'000;

// Rank 0 sends and waits for the echo; rank 1 echoes. Returns rank 0's
// seconds for the `iterations` round trips after `warmup` untimed ones.
double ping_pong(int rank, int warmup, std::int64_t iterations) {
  long long message = 0;
  double start = 0.0;
  const std::int64_t total = warmup + iterations;
  // Both ranks leave the barrier together, so the first timed send does not
  // wait for a late partner.
  MPI_Barrier(MPI_COMM_WORLD);
  for (std::int64_t i = 0; i < total; ++i) {
    if (i == warmup) {
      start = MPI_Wtime();
    }
    if (rank == 0) {
      MPI_Send(&message, 1, MPI_LONG_LONG_INT, 1, kTag, MPI_COMM_WORLD);
      MPI_Recv(&message, 1, MPI_LONG_LONG_INT, 1, kTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    } else {
      MPI_Recv(&message, 1, MPI_LONG_LONG_INT, 0, kTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      ++message;
      MPI_Send(&message, 1, MPI_LONG_LONG_INT, 0, kTag, MPI_COMM_WORLD);
    }
  }
  return MPI_Wtime() - start;
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0;
  int size = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);

  // OSU's defaults for small messages.
  int warmup = 1000;
  std::int64_t iterations = 10000;
  CLI::App app{"One-way latency of an 8-byte message between two MPI ranks (ping-pong)."};
  app.add_option("--warmup", warmup, "Untimed round trips first (default 1000)")
      ->check(CLI::Range(0, kMaxRoundTrips));
  app.add_option("--iterations", iterations, "Timed round trips (default 10000)")
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{kMaxRoundTrips}));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // Every rank parses the same arguments and ends the same way; only
    // rank 0 speaks.
    const int status = rank == 0 ? app.exit(error) : (error.get_exit_code() == 0 ? 0 : 1);
    MPI_Finalize();
    return status;
  }
  if (size != 2) {
    if (rank == 0) {
      std::cerr << "limits-pingpong: needs exactly 2 ranks, has " << size << '\n';
    }
    MPI_Finalize();
    return 1;
  }

  const double seconds = ping_pong(rank, warmup, iterations);
  if (rank == 0) {
    std::cout << nlohmann::json(limits::latency_result(warmup, iterations, seconds)).dump(2)
              << '\n';
  }
  MPI_Finalize();
  return 0;
}
