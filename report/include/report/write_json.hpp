#pragma once

#include <filesystem>
#include <string>

#include "report/figures.hpp"
#include "report/json.hpp"
#include "report/suite.hpp"

namespace report {

// results.json: the context, the settings, every run (with the output of a
// failed one), every raw sample, the statistics of every measurement, the
// derived figures and the validation.
Json results_json(const SuiteRun& suite, const Figures& figures, const Validation& validation,
                  bool complete);

// Writes a file whole or not at all: to a temporary name, then renamed, so
// a reader (or an interruption) never sees half of it.
bool write_file_atomically(const std::filesystem::path& path, const std::string& text);

}  // namespace report
