#pragma once

#include <filesystem>

#include <nlohmann/json.hpp>

#include "report/figures.hpp"
#include "report/suite.hpp"

namespace report {

// results.json: the context, the settings, every run (with the output of a
// failed one), every raw sample, the statistics of every measurement, the
// derived figures and the validation.
nlohmann::ordered_json results_json(const SuiteRun& suite, const Figures& figures,
                                    const Validation& validation, bool complete);

// How one child ran, as results.json records it for a program's run and a
// probe's alike: the argument vector and the environment it was given, how
// it ended and its wall time; when it failed, why, with its output; and
// whatever it wrote on standard error.
template <typename Run>
void add_child_fields(nlohmann::ordered_json& entry, const Run& run) {
  entry["argv"] = run.argv;
  entry["environment"] = run.environment;
  entry["end"] = run.end;
  entry["ok"] = run.ok;
  entry["wall_seconds"] = run.wall_seconds;
  if (!run.ok) {
    entry["failure"] = run.failure;
    entry["stdout"] = run.out;
    entry["stderr"] = run.err;
  } else if (!run.err.empty()) {
    entry["stderr"] = run.err;
  }
}

// Writes a file whole or not at all: to a temporary name, then renamed, so
// a reader (or an interruption) never sees half of it.
bool write_file_atomically(const std::filesystem::path& path, const std::string& text);

}  // namespace report
