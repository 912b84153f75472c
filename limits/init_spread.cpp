// limits-init-spread: when each rank left MPI_Init, and what rank-total's
// pattern of messages costs once the ranks start together, as one JSON
// document from rank 0. Started by an MPI launcher with the world size of
// rank-total's largest run, the same way as rank-total.

#include <cstdint>
#include <cstring>
#include <iostream>
#include <span>
#include <vector>

#include <CLI/CLI.hpp>
#include <mpi.h>
#include <nlohmann/json.hpp>

#include "bench-common.hpp"
#include "limits-core.hpp"
#include "mpi_arguments.hpp"

namespace {

// rank-total's message: one 64-bit integer with tag 0.
constexpr int kTag = 0;

// One round of rank-total's exchange after a barrier: every rank but 0
// sends one message to rank 0 and times its send as rank-total does; rank 0
// takes them in rank order, naming each source. The barrier lines the ranks
// up, so the sends show the pattern's own cost apart from when each rank
// reached it. Returns this rank's send in seconds (0 on rank 0).
double ordered_round(int rank, int world_size) {
  long long message = rank;
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank != 0) {
    const timespec start = bench::monotonic_now();
    MPI_Send(&message, 1, MPI_LONG_LONG_INT, 0, kTag, MPI_COMM_WORLD);
    const timespec end = bench::monotonic_now();
    return bench::elapsed_seconds(start, end);
  }
  for (int source = 1; source < world_size; ++source) {
    MPI_Recv(&message, 1, MPI_LONG_LONG_INT, source, kTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  }
  return 0.0;
}

// Whether every rank runs on rank 0's host, by the names MPI gives the
// processors: only then does one clock stand behind every reading.
bool on_one_host(int rank, int world_size) {
  char name[MPI_MAX_PROCESSOR_NAME] = {};
  int length = 0;
  MPI_Get_processor_name(name, &length);
  std::vector<char> names(rank == 0 ? static_cast<std::size_t>(world_size) * MPI_MAX_PROCESSOR_NAME
                                    : 0);
  MPI_Gather(name, MPI_MAX_PROCESSOR_NAME, MPI_CHAR, names.data(), MPI_MAX_PROCESSOR_NAME,
             MPI_CHAR, 0, MPI_COMM_WORLD);
  bool same = true;
  for (int r = 1; rank == 0 && r < world_size; ++r) {
    same = same && std::strncmp(names.data(), names.data() + static_cast<std::size_t>(r) *
                                                                 MPI_MAX_PROCESSOR_NAME,
                                MPI_MAX_PROCESSOR_NAME) == 0;
  }
  return same;
}

// Every rank's `value`, by rank, on rank 0 (empty elsewhere).
std::vector<double> gathered(double value, int rank, int world_size) {
  std::vector<double> values(rank == 0 ? static_cast<std::size_t>(world_size) : 0);
  MPI_Gather(&value, 1, MPI_DOUBLE, values.data(), 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  return values;
}

}  // namespace

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  // The first thing after MPI_Init, before any other call, so that the
  // reading is the rank's departure.
  const timespec departure = bench::monotonic_now();
  int rank = 0;
  int size = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);

  CLI::App app{"When each MPI rank left MPI_Init (CLOCK_MONOTONIC, one host), and the sends of "
               "every rank but 0 into rank 0 taking them in rank order, after a barrier. One "
               "departure per run: MPI_Init runs once per process."};
  // Every rank parses the same arguments and ends the same way; only rank 0
  // speaks.
  if (const auto status = limits::parse_on_every_rank(app, argc, argv, rank)) {
    MPI_Finalize();
    return *status;
  }
  if (size < 2) {
    if (rank == 0) {
      std::cerr << "limits-init-spread: needs at least 2 ranks, has " << size << '\n';
    }
    MPI_Finalize();
    return 1;
  }

  // The two rounds come before any other message, so that the first is
  // each sender's first message to rank 0 but for what the barrier itself
  // exchanged; the readings are gathered only after them.
  const double first_send = ordered_round(rank, size);
  const double warm_send = ordered_round(rank, size);

  const bool same_host = on_one_host(rank, size);
  const std::int64_t reading = limits::nanoseconds_of(departure);
  std::vector<std::int64_t> readings(rank == 0 ? static_cast<std::size_t>(size) : 0);
  MPI_Gather(&reading, 1, MPI_INT64_T, readings.data(), 1, MPI_INT64_T, 0, MPI_COMM_WORLD);
  const std::vector<double> first_sends = gathered(first_send, rank, size);
  const std::vector<double> warm_sends = gathered(warm_send, rank, size);

  if (rank == 0) {
    // Rank 0 sends nothing: the sends are those of ranks 1 .. P-1.
    const limits::InitSpreadResult result = limits::init_spread_result(
        readings, same_host, std::span(first_sends).subspan(1), std::span(warm_sends).subspan(1));
    std::cout << nlohmann::json(result).dump(2) << '\n';
  }
  MPI_Finalize();
  return 0;
}
