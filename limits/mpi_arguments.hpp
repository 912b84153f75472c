#pragma once

// The command line of a probe that every MPI rank parses alike.

#include <optional>

#include <CLI/CLI.hpp>

namespace limits {

// Parses argv into `app` on every rank; on an error or --help, the status
// the rank ends with (only rank 0 prints: CLI11's message or help), else
// nullopt. The caller finalises MPI before it returns the status.
inline std::optional<int> parse_on_every_rank(CLI::App& app, int argc, char** argv, int rank) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return rank == 0 ? app.exit(error) : (error.get_exit_code() == 0 ? 0 : 1);
  }
  return std::nullopt;
}

}  // namespace limits
