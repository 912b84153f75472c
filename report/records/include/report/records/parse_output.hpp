#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "report/records/program_output.hpp"

namespace report {

// Open MPI's --tag-output prefix "[job,rank]<stream>:" split from the text
// of a line; nullopt for a line without one.
struct TaggedLine {
  int job = 0;
  int rank = 0;
  std::string_view stream;  // "stdout" or "stderr"
  std::string_view text;
};
std::optional<TaggedLine> parse_tagged_line(std::string_view line);

// A program's whole standard output, or an error that names the program and
// the line ("omp-sum: line 1 is not a \"Parallel sum\" line: \"...\"").
struct ParsedOutput {
  std::optional<ProgramOutput> output;
  std::string error;
};

// Reads the whole output of one run of `program`: every line must be one
// that the program prints, in the order it prints them, ending in a newline.
// The number of lines that a setting implies (passes, threads, ranks) is for
// validation; this only reads.
//
// `tagged` is for rank-total under Open MPI's --tag-output: every line then
// starts with "[job,rank]<stdout>:" of one job, the tag's rank must be the
// one the line names (the total comes from rank 0), and each rank's own
// lines must come in its order (computation first). Untagged, rank-total's lines are read
// one by one; each names its rank anyway.
ParsedOutput parse_program_output(Program program, std::string_view text, bool tagged = false);

}  // namespace report
