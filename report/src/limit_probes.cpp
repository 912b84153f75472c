/*
 * Chooses, starts and judges the probe programs that measure the machine itself. run_limit_probes
 * goes through the probes that probes_needed gives for the chosen programs, builds a child request
 * for each, runs it and hands the result to judge_probe. A probe that fails is recorded with its
 * command, environment and end, and the next one still runs; only a stop request ends the loop
 * early.
 */
#include "report/limits.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "report/runner.hpp"
#include "mpi-launch.hpp"

namespace report {

namespace {

bool measures(const Settings& settings, Program program) {
  return std::find(settings.programs.begin(), settings.programs.end(), program) !=
         settings.programs.end();
}

std::string joined(const std::vector<int>& counts) {
  std::string text;
  for (const int count : counts) {
    // The counts 1, 2 and 4 become "1,2,4"; an empty list gives empty text.
    text += (text.empty() ? "" : ",") + std::to_string(count);
  }
  return text;
}

}  // namespace

std::string_view probe_name(Probe probe) {
  return probe == Probe::bench_limits ? "bench-limits" : "limits-pingpong";
}

std::string_view probe_kind(Probe probe) {
  return probe == Probe::bench_limits ? "machine-limits" : "mpi-latency";
}

// Prefers the limits folder under bin_dir. The fallback is returned without a check, so a program
// that is in neither place shows only when it is started.
std::filesystem::path probe_path(const std::filesystem::path& bin_dir, Probe probe) {
  const auto nested = bin_dir / "limits" / probe_name(probe);
  std::error_code error;
  if (std::filesystem::exists(nested, error)) {
    return nested;
  }
  return bin_dir / probe_name(probe);
}

std::vector<Probe> probes_needed(const Settings& settings) {
  std::vector<Probe> probes;
  if (!settings.measure_limits) {
    return probes;
  }
  const bool bounded_by_the_machine =
      measures(settings, Program::seq_sum) || measures(settings, Program::omp_sum) ||
      measures(settings, Program::sweep_fixed) || measures(settings, Program::sweep_grow) ||
      measures(settings, Program::sync_visibility);
  // bench-limits measures per team size, so without thread counts it has nothing to do.
  if (bounded_by_the_machine && !settings.threads.empty()) {
    probes.push_back(Probe::bench_limits);
  }
  if (measures(settings, Program::rank_total)) {
    probes.push_back(Probe::pingpong);
  }
  return probes;
}

ChildRequest probe_request(Probe probe, const Settings& settings, bool as_root) {
  ChildRequest request;
  const std::string path = probe_path(settings.bin_dir, probe).string();
  if (probe == Probe::bench_limits) {
    // The OpenMP programs' environment (OMP_DYNAMIC, the pinning), at the
    // largest team; the probe names each team size itself.
    const int largest = settings.threads.empty()
                            ? 1
                            : *std::max_element(settings.threads.begin(), settings.threads.end());
    // Only the environment is taken from this request; its command line is dropped.
    const ChildRequest like = child_request_for(Step{Program::omp_sum, largest, 1}, settings, as_root);
    request.set_env = like.set_env;
    request.unset_env = like.unset_env;
    request.argv = {path, "--threads", joined(settings.threads)};
    if (settings.quick) {
      request.argv.push_back("--quick");
    }
  } else {
    // A ping-pong takes two ranks, whatever rank counts the suite runs.
    request.argv = launcher_words(settings, 2);
    // This launcher option puts a prefix on each output line, and the probe's output would then no
    // longer parse as JSON.
    std::erase(request.argv, std::string("--tag-output"));
    request.argv.push_back(path);
    allow_open_mpi_as_root(request, as_root);
  }
  request.timeout = settings.timeout;
  return request;
}

// Turns a finished child into a ProbeRun. ok needs both a successful end and a JSON object of the
// probe's own kind; otherwise failure holds one line that says which was missing.
ProbeRun judge_probe(Probe probe, const ChildRequest& request, const ChildResult& result) {
  ProbeRun run;
  run.probe = probe;
  run.argv = request.argv;
  run.environment = request.set_env;
  run.end = describe_end(result);
  run.err = result.err;
  run.wall_seconds = std::chrono::duration<double>(result.wall).count();
  const std::string_view name = probe_name(probe);
  // With exceptions off, text that is not JSON gives a discarded value, which fails the is_object
  // test below.
  nlohmann::json document = nlohmann::json::parse(result.out, nullptr, false);
  const bool own_kind = document.is_object() && document.contains("kind") &&
                        document["kind"] == std::string(probe_kind(probe));
  // A document of the right kind is kept even if the child then failed; ok tells the two cases
  // apart.
  if (own_kind) {
    run.document = std::move(document);
  }
  // The child's end is tested first, since a crash explains a missing document better than the
  // document's absence does.
  if (!result.succeeded()) {
    run.failure = fmt::format("{}: {}", name, run.end);
  } else if (!own_kind) {
    run.failure = fmt::format("{}: standard output is not a \"{}\" JSON document", name,
                              probe_kind(probe));
  } else {
    run.ok = true;
  }
  if (!run.ok) {
    // The raw text is kept only for a failure, where it may show what went wrong.
    run.out = result.out;
  }
  return run;
}

LimitProbes run_limit_probes(const Settings& settings,
                             const std::function<bool()>& stop_requested) {
  LimitProbes probes;
  probes.measured = settings.measure_limits;
  for (const Probe probe : probes_needed(settings)) {
    ChildRequest request = probe_request(probe, settings, running_as_root());
    request.stop_requested = stop_requested;
    probes.runs.push_back(judge_probe(probe, request, run_child(request)));
    // This text must equal what describe_end gives for a stopped child; with another wording the
    // next probe would still be started.
    if (probes.runs.back().end == "stopped on request") {
      break;
    }
  }
  return probes;
}

}  // namespace report
