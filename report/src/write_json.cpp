#include "report/write_json.hpp"

#include <fstream>
#include <system_error>

namespace report {

namespace {

using json = nlohmann::ordered_json;

json optional_number(const std::optional<double>& value) {
  return value ? json(*value) : json(nullptr);
}

json statistics_json(const Statistics& s) {
  return json{{"count", s.count},   {"min", s.min},
              {"median", s.median}, {"mean", s.mean},
              {"max", s.max},       {"stddev", optional_number(s.stddev)},
              {"cv", optional_number(s.cv)}, {"noisy", s.noisy}};
}

json context_json(const Context& c) {
  const Topology& t = c.topology;
  return json{{"date", c.date},
              {"host", c.host},
              {"kernel", c.kernel},
              {"cpu_model", t.cpu_model},
              {"packages", t.packages},
              {"cores", t.cores},
              {"hardware_threads", t.hardware_threads},
              {"numa_nodes", t.numa_nodes},
              {"caches", t.caches},
              {"memory_bytes", t.memory_bytes},
              {"compiler", c.compiler},
              {"build_type", c.build_type},
              {"cxx_flags", c.cxx_flags},
              {"openmp_version", c.openmp_version},
              {"mpi_version", c.mpi_version},
              {"governor", c.governor},
              {"pinned", c.pinned},
              {"omp_settings", c.omp_settings},
              {"warnings", c.warnings}};
}

json settings_json(const Settings& s) {
  json programs = json::array();
  for (const Program program : s.programs) {
    programs.push_back(program_name(program));
  }
  return json{{"threads", s.threads},
              {"ranks", s.ranks},
              {"repetitions", s.repetitions},
              {"programs", programs},
              {"sweep_fixed_max", sweep_fixed_max(s)},
              {"sweep_grow_max", sweep_grow_max(s)},
              {"pin", s.pin},
              {"timeout_seconds", s.timeout.count()},
              {"launcher", s.launcher.empty() ? json("default") : json(s.launcher)},
              {"bin_dir", s.bin_dir.string()}};
}

json run_json(const RunRecord& run) {
  json entry{{"program", program_name(run.step.program)},
             {"setting", run.step.setting},
             {"repetition", run.step.repetition}};
  add_child_fields(entry, run);
  return entry;
}

json sample_json(const Sample& s) {
  return json{{"program", program_name(s.program)},
              {"setting", s.setting},
              {"repetition", s.repetition},
              {"quantity", s.quantity},
              {"index", s.index},
              {"seconds", s.seconds},
              {"value", s.value}};
}

json scaling_json(const std::vector<ScalingRow>& rows) {
  json list = json::array();
  for (const auto& r : rows) {
    list.push_back(json{{"threads", r.threads},
                        {"median_seconds", r.time.median},
                        {"speedup_vs_seq_sum", optional_number(r.speedup_vs_seq)},
                        {"speedup_vs_one_thread", optional_number(r.speedup_vs_one)},
                        {"efficiency", optional_number(r.efficiency)},
                        {"karp_flatt", optional_number(r.karp_flatt)},
                        {"gb_per_s", r.gb_per_s}});
  }
  return list;
}

json derived_json(const Figures& f) {
  json weak = json::array();
  for (const auto& r : f.sweep_grow) {
    weak.push_back(json{{"threads", r.threads},
                        {"values", r.values},
                        {"median_seconds", r.time.median},
                        {"weak_scaling_efficiency", optional_number(r.weak_efficiency)},
                        {"gb_per_s", r.gb_per_s}});
  }
  json barrier = json::array();
  for (const auto& r : f.sync_visibility) {
    barrier.push_back(json{{"threads", r.threads},
                           {"longest_wait_median_seconds", r.longest_wait.median},
                           {"median_wait_median_seconds", r.median_wait.median},
                           {"execution_median_seconds", r.execution.median}});
  }
  json ranks = json::array();
  for (const auto& r : f.rank_total) {
    ranks.push_back(json{
        {"ranks", r.ranks},
        {"computation_longest_median_seconds", r.computation.median},
        {"communication_longest_median_seconds",
         r.communication ? json(r.communication->median) : json(nullptr)}});
  }
  return json{{"medians_of", "repetitions"},
              {"efficiency_baseline", f.efficiency_baseline},
              {"seq_sum_gb_per_s", optional_number(f.seq_sum_gb_per_s)},
              {"omp_sum", scaling_json(f.omp_sum)},
              {"sweep_fixed", scaling_json(f.sweep_fixed)},
              {"sweep_grow", weak},
              {"sync_visibility", barrier},
              {"rank_total", ranks}};
}

}  // namespace

json results_json(const SuiteRun& suite, const Figures& figures, const Validation& validation,
                  bool complete) {
  json runs = json::array();
  for (const auto& run : suite.runs) {
    runs.push_back(run_json(run));
  }
  json samples = json::array();
  for (const auto& sample : suite.samples) {
    samples.push_back(sample_json(sample));
  }
  json statistics = json::array();
  for (const auto& [key, stats] : figures.statistics) {
    json entry{{"program", program_name(key.program)},
               {"quantity", key.quantity},
               {"count", key.count}};
    entry["statistics"] = statistics_json(stats);
    statistics.push_back(entry);
  }
  json checks = json::array();
  for (const auto& check : validation.checks) {
    checks.push_back(json{{"name", check.name}, {"passed", check.passed}, {"detail", check.detail}});
  }
  return json{{"tool", "bench-report"},
              {"started_at", suite.started_at},
              {"complete", complete},
              {"interrupted", suite.interrupted},
              {"interrupt_signal", suite.interrupt_signal},
              {"steps_planned", suite.planned_steps},
              {"steps_done", suite.runs.size()},
              {"elapsed_seconds", suite.elapsed_seconds},
              {"context", context_json(suite.context)},
              {"settings", settings_json(suite.settings)},
              {"validation", json{{"passed", validation.passed()},
                                  {"failed", validation.failed()},
                                  {"checks", checks}}},
              {"runs", runs},
              {"samples", samples},
              {"statistics", statistics},
              {"derived", derived_json(figures)}};
}

bool write_file_atomically(const std::filesystem::path& path, const std::string& text) {
  auto temporary = path;
  temporary += ".partial";
  {
    std::ofstream file(temporary, std::ios::trunc);
    file << text;
    if (!file.good()) {
      return false;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  return !error;
}

}  // namespace report
