#pragma once

// The command line of a probe that every MPI rank parses alike.

#include <iostream>
#include <optional>
#include <string_view>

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

// The status of a probe refused its arguments: 2, as a command line's
// usage error ends.
inline constexpr int kUsageStatus = 2;

// As parse_on_every_rank, but an error is one line on rank 0's standard
// error, "<program>: <what CLI11 found wrong>", and every rank ends with
// kUsageStatus; --help prints the help and ends with 0.
inline std::optional<int> parse_or_refuse_on_every_rank(CLI::App& app, int argc, char** argv,
                                                        int rank, std::string_view program) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) {
      return rank == 0 ? app.exit(error) : 0;
    }
    if (rank == 0) {
      std::cerr << program << ": " << error.what() << '\n';
    }
    return kUsageStatus;
  }
  return std::nullopt;
}

}  // namespace limits
