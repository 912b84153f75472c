// bench-limits-peers: the bandwidth probe beside peer loops written the way
// STREAM and a plain OpenMP program write them, run in the same rounds on
// the same machine, so that a probe that reads slower than a peer shows.
// A benchmark to run by hand; its figures are timings and assert nothing.
//
// Bytes are counted as STREAM counts them: the bytes the loop names, 8 per
// array element read or written (copy and scale 16, add and triad 24 per
// element). A store that misses the cache also reads its line first (the
// write-allocate), which STREAM does not count, so the memory moves more
// than copy and triad claim. Only the read-only loops move exactly what
// they count, and they are the ones to hold the probe against.

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "bench-common.hpp"
#include "limits-core.hpp"

namespace {

// Aligned as STREAM's static arrays are, rounded up for aligned_alloc.
bench::HeapArray<double> allocate(std::size_t elements) {
  constexpr std::size_t kAlignment = 64;
  const std::size_t bytes = (elements * sizeof(double) + kAlignment - 1) / kAlignment * kAlignment;
  return bench::HeapArray<double>(static_cast<double*>(std::aligned_alloc(kAlignment, bytes)));
}

struct Arrays {
  double* a;
  double* b;
  double* c;
  std::int64_t n;
};

// The value STREAM's loops keep unchanged in magnitude.
constexpr double kScalar = 3.0;

// The result of each read-only loop lands here and is printed, so no loop
// can be dropped.
struct Sink {
  double total = 0.0;
};

void first_touch(const Arrays& x, int threads) {
#pragma omp parallel for schedule(static) num_threads(threads)
  for (std::int64_t i = 0; i < x.n; ++i) {
    x.a[i] = 1.0;
    x.b[i] = 2.0;
    x.c[i] = 0.0;
  }
}

void copy(const Arrays& x, int threads) {
#pragma omp parallel for schedule(static) num_threads(threads)
  for (std::int64_t i = 0; i < x.n; ++i) {
    x.c[i] = x.a[i];
  }
}

void scale(const Arrays& x, int threads) {
#pragma omp parallel for schedule(static) num_threads(threads)
  for (std::int64_t i = 0; i < x.n; ++i) {
    x.b[i] = kScalar * x.c[i];
  }
}

void add(const Arrays& x, int threads) {
#pragma omp parallel for schedule(static) num_threads(threads)
  for (std::int64_t i = 0; i < x.n; ++i) {
    x.c[i] = x.a[i] + x.b[i];
  }
}

void triad(const Arrays& x, int threads) {
#pragma omp parallel for schedule(static) num_threads(threads)
  for (std::int64_t i = 0; i < x.n; ++i) {
    x.a[i] = x.b[i] + kScalar * x.c[i];
  }
}

// The plain read-only sum: one OpenMP reduction, one chain per thread.
double read_sum(const Arrays& x, int threads) {
  double sum = 0.0;
#pragma omp parallel for schedule(static) num_threads(threads) reduction(+ : sum)
  for (std::int64_t i = 0; i < x.n; ++i) {
    sum += x.a[i];
  }
  return sum;
}

// Read-only over two streams at once: each thread's iteration reads one
// element from each half of the array, into two chains.
double read_sum_two_streams(const Arrays& x, int threads) {
  const std::int64_t half = x.n / 2;
  double first = 0.0;
  double second = 0.0;
#pragma omp parallel for schedule(static) num_threads(threads) reduction(+ : first, second)
  for (std::int64_t i = 0; i < half; ++i) {
    first += x.a[i];
    second += x.a[half + i];
  }
  return first + second + (x.n % 2 != 0 ? x.a[x.n - 1] : 0.0);
}

// Read-only with four interleaved chains per thread, unrolled by hand.
double read_sum_four_chains(const Arrays& x, int threads) {
  const std::int64_t groups = x.n / 4;
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
#pragma omp parallel for schedule(static) num_threads(threads) reduction(+ : s0, s1, s2, s3)
  for (std::int64_t g = 0; g < groups; ++g) {
    s0 += x.a[4 * g];
    s1 += x.a[4 * g + 1];
    s2 += x.a[4 * g + 2];
    s3 += x.a[4 * g + 3];
  }
  double tail = 0.0;
  for (std::int64_t i = groups * 4; i < x.n; ++i) {
    tail += x.a[i];
  }
  return (s0 + s1) + (s2 + s3) + tail;
}

// The same sums with OpenMP's simd reduction, which lets the compiler
// vectorise the chain (reassociating it) without any fast-math flag: the
// strongest plain OpenMP read a program can ask for.
double read_sum_simd(const Arrays& x, int threads) {
  double sum = 0.0;
#pragma omp parallel for simd schedule(static) num_threads(threads) reduction(+ : sum)
  for (std::int64_t i = 0; i < x.n; ++i) {
    sum += x.a[i];
  }
  return sum;
}

double read_sum_simd_two_streams(const Arrays& x, int threads) {
  const std::int64_t half = x.n / 2;
  double first = 0.0;
  double second = 0.0;
#pragma omp parallel for simd schedule(static) num_threads(threads) reduction(+ : first, second)
  for (std::int64_t i = 0; i < half; ++i) {
    first += x.a[i];
    second += x.a[half + i];
  }
  return first + second + (x.n % 2 != 0 ? x.a[x.n - 1] : 0.0);
}

// The machine's load average, as the kernel reports it, so that a reader
// of the figures knows what else ran.
std::string load_average() {
  std::FILE* file = std::fopen("/proc/loadavg", "r");
  if (file == nullptr) {
    return "unknown";
  }
  char line[128] = {};
  const bool read = std::fgets(line, sizeof line, file) != nullptr;
  std::fclose(file);
  std::string text = read ? line : "unknown";
  while (!text.empty() && (text.back() == '\n')) {
    text.pop_back();
  }
  return text;
}

struct Loop {
  std::string name;
  int bytes_per_element;  // as STREAM counts them
  bool read_only;
  std::function<void(const Arrays&, int, Sink&)> run;
  double best_seconds = 0.0;
};

double seconds_of(const std::function<void()>& work) {
  const timespec start = bench::monotonic_now();
  work();
  return bench::elapsed_seconds(start, bench::monotonic_now());
}

std::vector<Loop> loops_beside(const std::vector<limits::ReadKernel>& kernels) {
  std::vector<Loop> loops;
  // The probe as bench-limits runs it: every kernel the CPU supports, the
  // best of them counts.
  for (const limits::ReadKernel& kernel : kernels) {
    loops.push_back({std::string("probe ") + kernel.name, 8, true,
                     [kernel](const Arrays& x, int t, Sink& sink) {
                       sink.total += limits::team_read_sum(kernel, x.a,
                                                           static_cast<std::size_t>(x.n), t);
                     }});
  }
  loops.push_back({"read sum", 8, true,
                   [](const Arrays& x, int t, Sink& sink) { sink.total += read_sum(x, t); }});
  loops.push_back({"read sum, 2 streams", 8, true, [](const Arrays& x, int t, Sink& sink) {
                     sink.total += read_sum_two_streams(x, t);
                   }});
  loops.push_back({"read sum, 4 chains", 8, true, [](const Arrays& x, int t, Sink& sink) {
                     sink.total += read_sum_four_chains(x, t);
                   }});
  loops.push_back({"read sum, simd", 8, true,
                   [](const Arrays& x, int t, Sink& sink) { sink.total += read_sum_simd(x, t); }});
  loops.push_back({"read sum, simd, 2 str.", 8, true, [](const Arrays& x, int t, Sink& sink) {
                     sink.total += read_sum_simd_two_streams(x, t);
                   }});
  loops.push_back({"STREAM copy", 16, false, [](const Arrays& x, int t, Sink&) { copy(x, t); }});
  loops.push_back({"STREAM scale", 16, false, [](const Arrays& x, int t, Sink&) { scale(x, t); }});
  loops.push_back({"STREAM add", 24, false, [](const Arrays& x, int t, Sink&) { add(x, t); }});
  loops.push_back({"STREAM triad", 24, false, [](const Arrays& x, int t, Sink&) { triad(x, t); }});
  return loops;
}

double gb_per_s_of(const Loop& loop, std::int64_t n) {
  return limits::gb_per_s(static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(loop.bytes_per_element),
                          loop.best_seconds);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> teams{1, 2, 4, 8, 15};
  std::int64_t elements = 100'000'000;
  int rounds = 10;
  CLI::App app{"The bandwidth probe's read kernels beside STREAM-style copy, scale, add, triad "
               "and plain read-only sums, best of the same rounds at each team size."};
  app.add_option("--threads", teams, "Team sizes (default 1,2,4,8,15)")
      ->delimiter(',')
      ->check(CLI::Range(1, 4096));
  app.add_option("--elements", elements, "Doubles per array, three arrays (default 10^8)")
      ->check(CLI::Range(std::int64_t{1000}, std::int64_t{1} << 32));
  app.add_option("--rounds", rounds, "Rounds; each runs every loop once (default 10)")
      ->check(CLI::Range(2, 100'000));
  CLI11_PARSE(app, argc, argv);

  const std::vector<limits::ReadKernel> kernels = limits::read_kernels();
  std::printf("load average before: %s\n\n", load_average().c_str());
  Sink sink;
  int worst_team = 0;
  double worst_ratio = 0.0;
  for (const int threads : teams) {
    const bench::HeapArray<double> a = allocate(static_cast<std::size_t>(elements));
    const bench::HeapArray<double> b = allocate(static_cast<std::size_t>(elements));
    const bench::HeapArray<double> c = allocate(static_cast<std::size_t>(elements));
    if (!a || !b || !c) {
      std::fprintf(stderr, "bench-limits-peers: cannot allocate three arrays of %lld doubles\n",
                   static_cast<long long>(elements));
      return 1;
    }
    const Arrays x{a.get(), b.get(), c.get(), elements};
    first_touch(x, threads);
    std::vector<Loop> loops = loops_beside(kernels);
    // Round 0 warms every loop and is not counted, as STREAM's first pass.
    for (int round = 0; round <= rounds; ++round) {
      for (Loop& loop : loops) {
        const double seconds = seconds_of([&] { loop.run(x, threads, sink); });
        if (round == 1 || (round > 1 && seconds < loop.best_seconds)) {
          loop.best_seconds = seconds;
        }
      }
    }
    double probe = 0.0;
    double best_peer_read = 0.0;
    std::printf("team of %d, best of %d rounds, %lld doubles per array\n", threads, rounds,
                static_cast<long long>(elements));
    std::printf("  %-22s %6s %9s\n", "loop", "B/elem", "GB/s");
    for (const Loop& loop : loops) {
      const double rate = gb_per_s_of(loop, elements);
      std::printf("  %-22s %6d %9.2f\n", loop.name.c_str(), loop.bytes_per_element, rate);
      if (loop.name.rfind("probe ", 0) == 0) {
        probe = std::max(probe, rate);
      } else if (loop.read_only) {
        best_peer_read = std::max(best_peer_read, rate);
      }
    }
    const double ratio = best_peer_read / probe;
    std::printf("  probe (best kernel) %.2f GB/s; best read-only peer %.2f GB/s = %.1f%% of the "
                "probe\n\n",
                probe, best_peer_read, ratio * 100.0);
    if (ratio > worst_ratio) {
      worst_ratio = ratio;
      worst_team = threads;
    }
  }
  std::printf("largest read-only peer / probe: %.1f%% at a team of %d (sink %g)\n",
              worst_ratio * 100.0, worst_team, sink.total);
  std::printf("load average after: %s\n", load_average().c_str());
  return 0;
}
