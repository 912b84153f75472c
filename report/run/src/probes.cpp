/*
 * Runs the probe programs that measure the machine's limits, before the sweeps and as canaries
 * between rounds, and collects a ProbeRun for each in LimitProbes. A run passes through three
 * steps: probe_request or canary_request builds the child's command, run_observed runs it while
 * watching the machine, and judge_probe decides whether its output counts. judge_probe marks each
 * run as ProbePhase::before, so the callers set phase and interference afterwards. A failed probe
 * is recorded with its reason and does not end the loop; a stopped one does.
 */
#include "report/run/probes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "limits/records.hpp"
#include "mpi-launch.hpp"
#include "report/run/runner.hpp"

namespace report {

namespace {

// Fresh processes per team size: each costs a few milliseconds, and the
// best of them is the figure.
constexpr int kTeamStartRepetitions = 5;
constexpr int kQuickTeamStartRepetitions = 3;

}  // namespace

std::filesystem::path limits_program_path(const std::filesystem::path& bin_dir,
                                          std::string_view name) {
  // The limits subfolder wins over bin_dir itself. The error_code overload keeps a failed lookup
  // from throwing; it counts as absent. The fallback path is returned unchecked, so a program
  // missing from both places shows only when it is started.
  const auto nested = bin_dir / "limits" / name;
  std::error_code error;
  if (std::filesystem::exists(nested, error)) {
    return nested;
  }
  return bin_dir / name;
}

std::filesystem::path probe_path(const std::filesystem::path& bin_dir, Probe probe) {
  return limits_program_path(bin_dir, probe_name(probe));
}

std::filesystem::path ring_probe_path(const std::filesystem::path& bin_dir) {
  return limits_program_path(bin_dir, limits::kRingProgram);
}

// bench_limits and team_start are started directly with the OpenMP environment; the other probes
// are MPI programs and go through the launcher.
ChildRequest probe_request(Probe probe, const Settings& settings, bool as_root) {
  ChildRequest request;
  const std::string path = probe_path(settings.bin_dir, probe).string();
  if (probe == Probe::bench_limits) {
    add_openmp_environment(request, settings, sweep_fixed_max(settings));
    request.argv = {path, "--threads", counts_text(settings.threads)};
    if (settings.quick) {
      request.argv.push_back("--quick");
    }
  } else if (probe == Probe::team_start) {
    // The children's OMP_NUM_THREADS is the probe's to set; the rest of the
    // environment reaches them as it reaches the programs.
    add_openmp_environment(request, settings, sweep_fixed_max(settings));
    request.argv = {path, "--threads", counts_text(settings.threads), "--repetitions",
                    std::to_string(settings.quick ? kQuickTeamStartRepetitions
                                                  : kTeamStartRepetitions)};
  } else {
    // limits-pingpong's latency is a figure of one pair; limits-init-spread
    // runs at rank-total's largest world, launched as rank-total is.
    const int ranks = probe == Probe::init_spread && !settings.ranks.empty()
                          ? std::max(2, std::ranges::max(settings.ranks))
                          : 2;
    request.argv = launcher_words(settings, ranks);
    // The option prefixes each output line with its rank, and judge_probe could then no longer
    // parse the output as JSON.
    std::erase(request.argv, std::string("--tag-output"));
    request.argv.push_back(path);
    allow_open_mpi_as_root(request, as_root);
    request.terminate_grace = kLauncherTerminateGrace;
  }
  request.timeout = settings.timeout;
  return request;
}
ProbeRun judge_probe(Probe probe, const ChildRequest& request, const ChildResult& result) {
  ProbeRun run{child_run_of(request, result), probe, std::nullopt, ProbePhase::before, std::nullopt};
  const ProbeInfo& info = probe_info(probe);
  // With exceptions turned off, text that is not JSON gives a discarded value, which the check of
  // the kind has to turn down.
  nlohmann::json document = nlohmann::json::parse(result.out, nullptr, false);
  const bool own_kind = limits::is_document_of_kind(document, info.kind);
  // Kept even when the process failed, so a document printed before a bad exit is still at hand.
  if (own_kind) {
    run.document = std::move(document);
  }
  // How the process ended takes precedence over what it printed, since a crash usually explains
  // the missing document too.
  if (!result.succeeded()) {
    run.failure = fmt::format("{}: {}", info.name, run.end);
  } else if (!own_kind) {
    run.failure =
        fmt::format("{}: standard output is not a \"{}\" JSON document", info.name, info.kind);
  } else {
    run.ok = true;
    // The parsed document replaces the raw text; a failed run keeps its output for diagnosis.
    run.out.clear();
  }
  return run;
}

void run_limit_probes(LimitProbes& probes, ProbePhase phase, const Settings& settings,
                      const std::function<bool()>& stop_requested, const std::vector<Probe>& only,
                      const ProbeStarting& starting, const SnapshotReader& read_machine) {
  // An empty `only` means the probes the settings call for, not none.
  const std::vector<Probe> to_run = only.empty() ? probes_needed(settings) : only;
  for (std::size_t i = 0; i < to_run.size(); ++i) {
    const Probe probe = to_run[i];
    if (starting) {
      starting(probe, i, to_run.size());
    }
    ChildRequest request = probe_request(probe, settings, running_as_root());
    request.stop_requested = stop_requested;
    ObservedChild observed =
        run_observed(request, read_machine, settings.disturbed_threshold_cores);
    probes.runs.push_back(judge_probe(probe, request, observed.result));
    probes.runs.back().phase = phase;
    probes.runs.back().interference = observed.interference;
    // Tested after the push, so the interrupted probe is on record as well.
    if (probes.runs.back().stopped) {
      break;
    }
  }
}

// The team sizes a canary reads: every pass of the sweeps, whose team
// grows one thread at a time, so that no pass reads its round's ceiling
// between two measured sizes; else the run's team sizes.
std::vector<int> canary_teams(const Settings& settings) {
  // Stays 0 when neither sweep is measured, and the loop below then adds nothing. With threads 2
  // and 16 and a largest team of 4, the result is 1, 2, 3, 4, 16.
  int largest = 0;
  if (settings.measures(Program::sweep_fixed)) {
    largest = std::max(largest, sweep_fixed_max(settings));
  }
  if (settings.measures(Program::sweep_grow)) {
    largest = std::max(largest, sweep_grow_max(settings));
  }
  std::vector<int> teams = settings.threads;
  for (int t = 1; t <= largest; ++t) {
    teams.push_back(t);
  }
  // Sorting comes first because std::unique drops only neighbouring duplicates.
  std::ranges::sort(teams);
  // std::unique: clang 14 cannot take std::ranges::unique's subrange apart.
  teams.erase(std::unique(teams.begin(), teams.end()), teams.end());
  return teams;
}

// Starts from the bench_limits request, so a canary shares its environment and timeout. --quick is
// dropped even in a quick run, and the value after --threads is replaced in place.
ChildRequest canary_request(const Settings& settings, bool as_root) {
  ChildRequest request = probe_request(Probe::bench_limits, settings, as_root);
  std::erase(request.argv, std::string("--quick"));
  const auto threads = std::ranges::find(request.argv, std::string("--threads"));
  if (threads != request.argv.end() && threads + 1 != request.argv.end()) {
    *(threads + 1) = counts_text(canary_teams(settings));
  }
  request.argv.push_back("--canary");
  return request;
}

void run_canary(LimitProbes& probes, int round, double started_seconds, const Settings& settings,
                const std::function<bool()>& stop_requested, const SnapshotReader& read_machine) {
  const std::vector<Probe> needed = probes_needed(settings);
  // Without bench_limits among the needed probes there is nothing to compare a canary with, so no
  // run is recorded.
  if (std::ranges::find(needed, Probe::bench_limits) == needed.end()) {
    return;
  }
  ChildRequest request = canary_request(settings, running_as_root());
  request.stop_requested = stop_requested;
  ObservedChild observed = run_observed(request, read_machine, settings.disturbed_threshold_cores);
  ProbeRun run = judge_probe(Probe::bench_limits, request, observed.result);
  run.phase = ProbePhase::canary;
  run.interference = observed.interference;
  run.round = round;
  run.started_seconds = started_seconds;
  probes.runs.push_back(std::move(run));
}

LimitProbes run_limit_probes(const Settings& settings, const std::function<bool()>& stop_requested,
                             const ProbeStarting& starting, const SnapshotReader& read_machine) {
  LimitProbes probes;
  probes.measured = settings.measure_limits;
  // The empty braces are `only`, which selects the probes the settings need.
  run_limit_probes(probes, ProbePhase::before, settings, stop_requested, {}, starting,
                   read_machine);
  return probes;
}
}  // namespace report
