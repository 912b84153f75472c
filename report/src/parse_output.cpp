/*
 * Reads the complete text printed by one program into a typed output, or into a single error
 * naming the program and, for a bad line, its number and text. parse_program_output builds a
 * Reader, which splits the text, and asks it for framing errors before it picks the parser for the
 * program. That order matters, because the parsers index the first or last line without testing
 * for an empty list. Each parser stops at the first line that does not fit and returns through
 * failure, or hands its filled structure to success.
 */
#include <fmt/format.h>

#include <charconv>
#include <map>

#include "report/parse_lines.hpp"

namespace report {

namespace {

// The lines of an output, each without its newline, and whether the last one
// had a newline: a line cut short is a fault of its own.
struct Lines {
  // Views into the caller's text, which must outlive this object.
  std::vector<std::string_view> lines;
  bool ends_in_newline = true;
};

// "a\nb\n" gives two lines and no empty third one; "a\nb" gives the same two with ends_in_newline
// false. Empty text gives no lines and leaves the flag true, so emptiness has to be tested
// separately.
Lines lines_of(std::string_view text) {
  Lines result;
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto end = text.find('\n', begin);
    if (end == std::string_view::npos) {
      result.lines.push_back(text.substr(begin));
      result.ends_in_newline = false;
      break;
    }
    result.lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return result;
}

// Cuts the line after 160 bytes, so a runaway line cannot flood the error message.
std::string quoted(std::string_view line) {
  constexpr std::size_t kLongest = 160;
  if (line.size() > kLongest) {
    return fmt::format("\"{}...\"", line.substr(0, kLongest));
  }
  return fmt::format("\"{}\"", line);
}

// Builds the errors of one program's reading, each naming the program.
class Reader {
 public:
  Reader(Program program, std::string_view text) : program_(program), lines_(lines_of(text)) {}

  const std::vector<std::string_view>& lines() const { return lines_.lines; }

  // The common faults that precede any line's reading.
  std::optional<std::string> framing_error() const {
    // Tested first because the next check calls back(), which needs at least one line.
    if (lines_.lines.empty()) {
      return fmt::format("{}: printed nothing", program_name(program_));
    }
    if (!lines_.ends_in_newline) {
      return fmt::format("{}: line {} has no newline: {}", program_name(program_),
                         lines_.lines.size(), quoted(lines_.lines.back()));
    }
    return std::nullopt;
  }

  std::string not_a(std::size_t index, std::string_view what) const {
    return fmt::format("{}: line {} is not {}: {}", program_name(program_), index + 1, what,
                       quoted(lines_.lines[index]));
  }

  std::string line_count(std::size_t expected) const {
    return fmt::format("{}: printed {} lines, not {}", program_name(program_),
                       lines_.lines.size(), expected);
  }

  std::string missing(std::string_view what) const {
    return fmt::format("{}: no {}", program_name(program_), what);
  }

 private:
  Program program_;
  Lines lines_;
};

// Exactly one side of the result is filled: failure gives no output and an error text, success an
// output and an empty error.
ParsedOutput failure(std::string error) { return ParsedOutput{std::nullopt, std::move(error)}; }

template <class Output>
ParsedOutput success(Output output) {
  return ParsedOutput{ProgramOutput{std::move(output)}, {}};
}

// Output is named by the caller, as it cannot be deduced from the arguments; two programs share
// this code and differ just in that type, the line parser and the wording of the error.
template <class Output>
ParsedOutput parse_single_sum(const Reader& reader, std::optional<SumLine> (*parse)(std::string_view),
                              std::string_view what) {
  if (reader.lines().size() != 1) {
    return failure(reader.line_count(1));
  }
  const auto line = parse(reader.lines()[0]);
  if (!line) {
    return failure(reader.not_a(0, what));
  }
  return success(Output{*line});
}

// The first line is the header and each later one a pass. A header alone is accepted and gives an
// empty pass list.
ParsedOutput parse_sweep_fixed(const Reader& reader) {
  SweepFixedOutput output;
  const auto size = parse_strong_size_line(reader.lines()[0]);
  if (!size) {
    return failure(reader.not_a(0, "the \"Strong Scaling Size\" line"));
  }
  output.size = *size;
  for (std::size_t i = 1; i < reader.lines().size(); ++i) {
    const auto pass = parse_strong_pass_line(reader.lines()[i]);
    if (!pass) {
      return failure(reader.not_a(i, "a \"Threads: ..., Sum\" pass line"));
    }
    output.passes.push_back(*pass);
  }
  return success(std::move(output));
}

// Same shape as parse_sweep_fixed, with a header that gives the size per thread and passes of
// another line format.
ParsedOutput parse_sweep_grow(const Reader& reader) {
  SweepGrowOutput output;
  const auto per_thread = parse_weak_header_line(reader.lines()[0]);
  if (!per_thread) {
    return failure(reader.not_a(0, "the \"Weak Scaling start size\" line"));
  }
  output.per_thread_size = *per_thread;
  for (std::size_t i = 1; i < reader.lines().size(); ++i) {
    const auto pass = parse_weak_pass_line(reader.lines()[i]);
    if (!pass) {
      return failure(reader.not_a(i, "a \"Threads: ..., Result\" pass line"));
    }
    output.passes.push_back(*pass);
  }
  return success(std::move(output));
}

// Every before line comes ahead of the barrier and after lines, since each
// thread prints it before it reaches the barrier; the total comes last.
ParsedOutput parse_sync_visibility(const Reader& reader) {
  SyncVisibilityOutput output;
  const auto& lines = reader.lines();
  // The framing check has ensured at least one line, so this unsigned subtraction cannot wrap.
  // With a single line the loop is skipped and that line must be the execution time.
  const std::size_t last = lines.size() - 1;
  for (std::size_t i = 0; i < last; ++i) {
    if (const auto before = parse_before_line(lines[i])) {
      // One barrier or after line closes the before phase. Barrier and after lines may then mix
      // freely, since threads leave the barrier in no fixed order.
      if (!output.barriers.empty() || !output.after.empty()) {
        return failure(reader.not_a(i, "in order: a before line after the barrier"));
      }
      output.before.push_back(*before);
    } else if (const auto barrier = parse_barrier_line(lines[i])) {
      output.barriers.push_back(*barrier);
    } else if (const auto after = parse_after_line(lines[i])) {
      // Recognised here just to give a clearer error than the general one below, as this loop
      // stops short of the last line.
      output.after.push_back(*after);
    } else if (parse_execution_line(lines[i])) {
      return failure(reader.not_a(i, "in order: the \"Execution time\" line comes last"));
    } else {
      return failure(reader.not_a(i, "a before, barrier time or after line"));
    }
  }
  const auto execution = parse_execution_line(lines[last]);
  if (!execution) {
    return failure(reader.not_a(last, "the \"Execution time\" line, which comes last"));
  }
  output.execution_seconds = *execution;
  return success(std::move(output));
}

ParsedOutput parse_solo_visibility(const Reader& reader) {
  const auto& lines = reader.lines();
  // Checking the count first makes the fixed indexes 0 to 2 below valid.
  if (lines.size() != 3) {
    return failure(reader.line_count(3));
  }
  SoloVisibilityOutput output;
  const auto before = parse_before_line(lines[0]);
  if (!before) {
    return failure(reader.not_a(0, "a \"Before\" line"));
  }
  const auto after = parse_after_line(lines[1]);
  if (!after) {
    return failure(reader.not_a(1, "an \"After\" line"));
  }
  const auto execution = parse_execution_line(lines[2]);
  if (!execution) {
    return failure(reader.not_a(2, "the \"Execution time\" line"));
  }
  output.before = *before;
  output.after = *after;
  output.execution_seconds = *execution;
  return success(std::move(output));
}

// Open MPI's --tag-output prefix "[job,rank]<stdout>:"; the rank and the
// rest of the line, or nullopt when the line has no such prefix.
std::optional<std::pair<int, std::string_view>> strip_tag(std::string_view line) {
  constexpr std::string_view kStream = "]<stdout>:";
  if (line.empty() || line[0] != '[') {
    return std::nullopt;
  }
  // For "[1,3]<stdout>:x" the comma is at 2 and the bracket at 4, which gives rank 3 and the rest
  // "x".
  const auto comma = line.find(',');
  const auto close = line.find(kStream);
  if (comma == std::string_view::npos || close == std::string_view::npos || comma > close) {
    return std::nullopt;
  }
  // Between the brackets just digits and the first comma may stand, which rules out a minus sign,
  // spaces and a second comma.
  for (std::size_t i = 1; i < close; ++i) {
    if (i != comma && (line[i] < '0' || line[i] > '9')) {
      return std::nullopt;
    }
  }
  int rank = -1;
  const auto [end, error] = std::from_chars(line.data() + comma + 1, line.data() + close, rank);
  // An empty or overflowing rank fails in from_chars, and comma == 1 refuses a tag with nothing
  // before the comma, such as "[,3]".
  if (error != std::errc() || end != line.data() + close || comma == 1) {
    return std::nullopt;
  }
  return std::pair{rank, line.substr(close + kStream.size())};
}

// With tags, the lines of different ranks may interleave, but each rank must keep its own order:
// computation first, then communication, or the total for rank 0. Without tags the source of a
// line is unknown, so lines are sorted by kind alone and their order is not checked.
ParsedOutput parse_rank_total(const Reader& reader, bool tagged) {
  RankTotalOutput output;
  // Per tagged rank: how many of its lines have been read (0, 1 or 2).
  std::map<int, int> lines_of_rank;
  const auto& lines = reader.lines();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    int source = -1;
    if (tagged) {
      const auto tag = strip_tag(line);
      if (!tag) {
        return failure(reader.not_a(i, "a line tagged \"[job,rank]<stdout>:\""));
      }
      source = tag->first;
      line = tag->second;
    }
    if (const auto computation = parse_computation_line(line)) {
      // Looking up a rank not seen before creates its count at 0, which is the state a first line
      // needs.
      if (tagged && (computation->rank != source || lines_of_rank[source] != 0)) {
        return failure(reader.not_a(i, "the first line of the rank it names"));
      }
      output.computation.push_back(*computation);
    } else if (const auto communication = parse_communication_line(line)) {
      if (tagged && (communication->rank != source || lines_of_rank[source] != 1)) {
        return failure(reader.not_a(i, "the second line of the rank it names"));
      }
      output.communication.push_back(*communication);
    } else if (const auto total = parse_total_sum_line(line)) {
      // Rank 0 has one second line, so a communication line and a total from it exclude each
      // other.
      if (tagged && (source != 0 || lines_of_rank[source] != 1)) {
        return failure(reader.not_a(i, "rank 0's second line"));
      }
      output.totals.push_back(*total);
    } else {
      return failure(reader.not_a(i, "a computation, communication or total line"));
    }
    // Counted only after the line is accepted. At 2 none of the branches above admits another line
    // from that rank.
    if (tagged) {
      ++lines_of_rank[source];
    }
  }
  output.line_count = static_cast<int>(lines.size());
  return success(std::move(output));
}

}  // namespace

ParsedOutput parse_program_output(Program program, std::string_view text, bool tagged) {
  const Reader reader(program, text);
  // Must come before the switch: it guarantees the parsers a non-empty list whose last line is
  // complete.
  if (const auto error = reader.framing_error()) {
    return failure(*error);
  }
  switch (program) {
    case Program::seq_sum:
      return parse_single_sum<SeqSumOutput>(reader, parse_sequential_line,
                                            "a \"Sequential sum\" line");
    case Program::omp_sum:
      return parse_single_sum<OmpSumOutput>(reader, parse_parallel_line,
                                            "a \"Parallel sum\" line");
    case Program::sweep_fixed: return parse_sweep_fixed(reader);
    case Program::sweep_grow: return parse_sweep_grow(reader);
    case Program::sync_visibility: return parse_sync_visibility(reader);
    case Program::solo_visibility: return parse_solo_visibility(reader);
    case Program::rank_total: return parse_rank_total(reader, tagged);
  }
  // Reached only when program holds a value that none of the cases names.
  return failure(reader.missing("parser"));
}

}  // namespace report
