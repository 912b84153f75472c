// P processes each sum their own block of 1,000,000 consecutive ints; ranks
// 1 .. P-1 send their sums to rank 0, which prints the total of 0 .. P *
// 1,000,000 - 1. Each rank reports its computation time, the senders also the
// time of their one send.

#include <mpi.h>

#include <cstdio>

#include "bench-common.hpp"
#include "rank-block.hpp"
#include "suite/programs.hpp"

int main(int argc, char** argv) {
  // Taken before MPI starts. A rank that cannot have it ends with status 1
  // before MPI_Init; mpirun then ends the whole job, so rank 0 is not left
  // waiting for that rank's sum.
  bench::HeapArray<int> block = distributed::allocate_rank_block();
  if (!block) {
    bench::report_allocation_failure();
    std::fflush(stdout);
    return bench::finish_output(1);
  }

  MPI_Init(&argc, &argv);
  int rank = 0;
  int world_size = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &world_size);

  // Every rank knows the world size, so every rank refuses a world too large
  // on its own, with no message between them, and the job ends non-zero.
  if (!suite::world_size_fits(world_size)) {
    if (rank == 0) {
      distributed::report_world_too_large(world_size);
    }
    block.reset();
    MPI_Finalize();
    return bench::finish_output(1);
  }

  distributed::fill_rank_block(block.get(), rank);

  const timespec compute_start = bench::monotonic_now();
  long long partial_sum = distributed::sum_rank_block(block.get());
  const timespec compute_end = bench::monotonic_now();
  const double compute_seconds = bench::elapsed_seconds(compute_start, compute_end);

  // Each line is flushed as it is printed, so that what a rank has said
  // reaches mpirun even when another rank's failure ends the job.
  std::printf(suite::formats::computation, rank, compute_seconds);
  std::fflush(stdout);

  if (rank != 0) {
    const timespec send_start = bench::monotonic_now();
    MPI_Send(&partial_sum, 1, MPI_LONG_LONG_INT, 0, 0, MPI_COMM_WORLD);
    const timespec send_end = bench::monotonic_now();
    const double send_seconds = bench::elapsed_seconds(send_start, send_end);
    std::printf(suite::formats::communication, rank, send_seconds);
    std::fflush(stdout);
  } else {
    // Sources named one by one in rank order, never a wildcard, whatever
    // order the senders reach their sends in.
    long long received = 0;
    for (int source = 1; source < world_size; ++source) {
      MPI_Recv(&received, 1, MPI_LONG_LONG_INT, source, 0, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      partial_sum += received;
    }
    std::printf(suite::formats::total_sum, partial_sum);
    std::fflush(stdout);
  }

  // The block is released before MPI ends, as it was taken before it began.
  block.reset();
  MPI_Finalize();
  return bench::finish_output(0);
}
