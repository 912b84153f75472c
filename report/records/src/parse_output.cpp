/*
 * Checks a program's whole printed output line by line and builds the matching alternative of
 * ProgramOutput, or an error that names the program and the offending line. parse_program_output
 * first rules out empty or cut-off text, then turns the program's number into a type at compile
 * time and calls the parse overload for it. The overloads share a Reader, which owns the split
 * lines and words the errors. Line shapes are left to the line parsers, while the order and number
 * of lines are judged here. The first fault ends the parse and no partial output is returned.
 */
#include "report/records/parse_output.hpp"

#include <fmt/format.h>

#include <charconv>
#include <map>
#include <set>
#include <type_traits>
#include <utility>
#include <variant>

#include "child-process.hpp"
#include "report/records/parse_lines.hpp"

namespace report {

namespace {

// Keeps an error message short: a line of 161 bytes or more shows its first 160 and then three
// dots. The cut counts bytes, so it may fall inside a multi-byte character.
std::string quoted(std::string_view line) {
  constexpr std::size_t kLongest = 160;
  if (line.size() > kLongest) {
    return fmt::format("\"{}...\"", line.substr(0, kLongest));
  }
  return fmt::format("\"{}\"", line);
}

// Exactly one half of a ParsedOutput is filled: here the error with no output, in success the
// output with an empty error.
ParsedOutput failure(std::string error) { return ParsedOutput{std::nullopt, std::move(error)}; }

template <typename Output>
ParsedOutput success(Output output) {
  return ParsedOutput{ProgramOutput{std::move(output)}, {}};
}

// One run's output as lines, and its errors, each naming the program.
class Reader {
 public:
  Reader(Program program, std::string_view text)
      : name_(suite::program_name(program)),
        lines_(split_lines(std::string(text))),
        ends_in_newline_(text.ends_with('\n')) {}

  const std::vector<std::string>& lines() const { return lines_; }

  // The faults that come before reading any line: nothing at all, or a last
  // line cut short.
  std::optional<std::string> framing_error() const {
    if (lines_.empty()) {
      return fmt::format("{}: printed nothing", name_);
    }
    if (!ends_in_newline_) {
      return fmt::format("{}: line {} has no newline: {}", name_, lines_.size(),
                         quoted(lines_.back()));
    }
    return std::nullopt;
  }

  ParsedOutput not_a(std::size_t index, std::string_view what) const {
    return failure(
        fmt::format("{}: line {} is not {}: {}", name_, index + 1, what, quoted(lines_[index])));
  }

  ParsedOutput line_count(std::size_t expected) const {
    return failure(fmt::format("{}: printed {} lines, not {}", name_, lines_.size(), expected));
  }

 private:
  // A view, so the name's storage must outlive the reader.
  std::string_view name_;
  std::vector<std::string> lines_;
  bool ends_in_newline_;
};

// Covers the programs whose whole output is one sum line. The count is tested first, so extra
// lines are reported as a wrong count even when the first line is good.
template <typename Output>
ParsedOutput parse_single_sum(const Reader& reader,
                              std::optional<SumLine> (*parse)(std::string_view),
                              std::string_view what) {
  if (reader.lines().size() != 1) {
    return reader.line_count(1);
  }
  const auto line = parse(reader.lines()[0]);
  if (!line) {
    return reader.not_a(0, what);
  }
  return success(Output{*line});
}

// A sweep prints one header line, then one line per pass.
template <typename Output, typename HeadParser, typename PassParser>
ParsedOutput parse_sweep(const Reader& reader, HeadParser head, std::string_view head_what,
                         PassParser pass, std::string_view pass_what) {
  const auto first = head(reader.lines()[0]);
  if (!first) {
    return reader.not_a(0, head_what);
  }
  Output output{*first, {}};
  // A header with no pass after it is accepted and leaves passes empty. The number of passes is
  // not compared with anything here.
  for (std::size_t i = 1; i < reader.lines().size(); ++i) {
    const auto line = pass(reader.lines()[i]);
    if (!line) {
      return reader.not_a(i, pass_what);
    }
    output.passes.push_back(*line);
  }
  return success(std::move(output));
}

// One parser per alternative of ProgramOutput, chosen by the alternative's
// type.
template <typename Output>
using As = std::type_identity<Output>;

// The last parameter carries no data and exists to select the overload. The unnamed bool is the
// tagged flag: every overload takes it so that parse_alternative can call them alike, but only the
// one for RankTotalOutput reads it.
ParsedOutput parse(const Reader& reader, bool, As<SeqSumOutput>) {
  return parse_single_sum<SeqSumOutput>(reader, parse_sequential_line,
                                        "a \"Sequential sum\" line");
}

ParsedOutput parse(const Reader& reader, bool, As<OmpSumOutput>) {
  return parse_single_sum<OmpSumOutput>(reader, parse_parallel_line, "a \"Parallel sum\" line");
}

ParsedOutput parse(const Reader& reader, bool, As<SweepFixedOutput>) {
  return parse_sweep<SweepFixedOutput>(reader, parse_strong_size_line,
                                       "the \"Strong Scaling Size\" line", parse_strong_pass_line,
                                       "a \"Threads: ..., Sum\" pass line");
}

ParsedOutput parse(const Reader& reader, bool, As<SweepGrowOutput>) {
  return parse_sweep<SweepGrowOutput>(reader, parse_weak_header_line,
                                      "the \"Weak Scaling start size\" line", parse_weak_pass_line,
                                      "a \"Threads: ..., Result\" pass line");
}

// Every thread prints its before line before it reaches the barrier and its
// barrier time and after lines, in that order, once it has left it; the
// total comes last.
ParsedOutput parse(const Reader& reader, bool, As<SyncVisibilityOutput>) {
  SyncVisibilityOutput output;
  std::set<int> waited;  // the threads whose barrier time has been read
  const auto& lines = reader.lines();
  // Cannot wrap below 0, since framing_error guarantees at least one line.
  const std::size_t last = lines.size() - 1;
  for (std::size_t i = 0; i < last; ++i) {
    if (const auto before = parse_before_line(lines[i])) {
      // One line from past the barrier shows that all threads had arrived, so a before line found
      // later contradicts the barrier. This looks at all threads together, not just at the line's
      // own.
      if (!output.barriers.empty() || !output.after.empty()) {
        return reader.not_a(i, "in order: a before line after the barrier");
      }
      output.before.push_back(*before);
    } else if (const auto barrier = parse_barrier_line(lines[i])) {
      waited.insert(barrier->tid);
      output.barriers.push_back(*barrier);
    } else if (const auto after = parse_after_line(lines[i])) {
      // Order is checked per thread, so threads may interleave: barrier 1, after 1, barrier 0,
      // after 0 passes, while after 0 ahead of barrier 0 fails. How many lines each thread printed
      // is not checked here.
      if (!waited.contains(after->tid)) {
        return reader.not_a(i, "in order: an after line ahead of its thread's barrier time");
      }
      output.after.push_back(*after);
    } else if (parse_execution_line(lines[i])) {
      // Told apart from an unknown line so that the message says the line is misplaced, not
      // malformed.
      return reader.not_a(i, "in order: the \"Execution time\" line comes last");
    } else {
      return reader.not_a(i, "a before, barrier time or after line");
    }
  }
  const auto execution = parse_execution_line(lines[last]);
  if (!execution) {
    return reader.not_a(last, "the \"Execution time\" line, which comes last");
  }
  output.execution_seconds = *execution;
  return success(std::move(output));
}

ParsedOutput parse(const Reader& reader, bool, As<SoloVisibilityOutput>) {
  const auto& lines = reader.lines();
  // With a single thread the order is fixed, so position alone decides which parser each line
  // gets.
  if (lines.size() != 3) {
    return reader.line_count(3);
  }
  const auto before = parse_before_line(lines[0]);
  if (!before) {
    return reader.not_a(0, "a \"Before\" line");
  }
  const auto after = parse_after_line(lines[1]);
  if (!after) {
    return reader.not_a(1, "an \"After\" line");
  }
  const auto execution = parse_execution_line(lines[2]);
  if (!execution) {
    return reader.not_a(2, "the \"Execution time\" line");
  }
  return success(SoloVisibilityOutput{*before, *after, *execution});
}

// Sorts the lines by shape into computation, communication and totals. With tags, each rank's own
// order is checked too: computation first, then one more line. Without tags a line's origin is
// unknown, so order and ranks are left unchecked.
ParsedOutput parse(const Reader& reader, bool tagged, As<RankTotalOutput>) {
  RankTotalOutput output;
  std::map<int, int> lines_of_rank;  // per tagged rank, its lines read so far (0, 1 or 2)
  std::optional<int> job;
  const auto& lines = reader.lines();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    int source = -1;
    if (tagged) {
      const auto tag = parse_tagged_line(line);
      if (!tag || tag->stream != "stdout") {
        return reader.not_a(i, "a line tagged \"[job,rank]<stdout>:\"");
      }
      // The first line sets the job and every later one must repeat it, so output of two jobs
      // cannot be mixed.
      if (job && tag->job != *job) {
        return reader.not_a(i, "a line of the job of line 1");
      }
      job = tag->job;
      source = tag->rank;
      line = tag->text;
    }
    if (const auto computation = parse_computation_line(line)) {
      // Looking up a rank not seen before inserts it with a count of 0, which is what its first
      // line needs.
      if (tagged && (computation->rank != source || lines_of_rank[source] != 0)) {
        return reader.not_a(i, "the first line of the rank it names");
      }
      output.computation.push_back(*computation);
    } else if (const auto communication = parse_communication_line(line)) {
      if (tagged && (communication->rank != source || lines_of_rank[source] != 1)) {
        return reader.not_a(i, "the second line of the rank it names");
      }
      output.communication.push_back(*communication);
    } else if (const auto total = parse_total_sum_line(line)) {
      // Rank 0 has one place after its computation line, so a tagged run in which it prints both a
      // communication line and a total is refused at the later of the two.
      if (tagged && (source != 0 || lines_of_rank[source] != 1)) {
        return reader.not_a(i, "rank 0's second line");
      }
      output.totals.push_back(*total);
    } else {
      return reader.not_a(i, "a computation, communication or total line");
    }
    if (tagged) {
      // Counted after the line has been accepted. At 2 a rank matches none of the tests above, so
      // a third line from it is an error.
      ++lines_of_rank[source];
    }
  }
  output.line_count = static_cast<int>(lines.size());
  return success(std::move(output));
}

// The parser of alternative `index`: the one of the program at that place in
// the table.
template <std::size_t... I>
ParsedOutput parse_alternative(std::size_t index, const Reader& reader, bool tagged,
                               std::index_sequence<I...>) {
  ParsedOutput parsed;
  // Turns the run-time index into a type: the fold below calls this once per alternative, and the
  // single J equal to index does the parsing. For index 2 that is the third alternative. An index
  // beyond the list would leave parsed as it was constructed.
  const auto parse_if_index = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
    if (index == J) {
      parsed = parse(reader, tagged, As<std::variant_alternative_t<J, ProgramOutput>>{});
    }
  };
  (parse_if_index(std::integral_constant<std::size_t, I>{}), ...);
  return parsed;
}

// An unsigned decimal that fills text[from, to).
bool read_count(std::string_view text, std::size_t from, std::size_t to, int& value) {
  // from_chars would take a leading '-', so the first character must be a digit. The range test
  // also guards the read of text[from].
  if (from >= to || text[from] < '0' || text[from] > '9') {
    return false;
  }
  const auto [end, error] = std::from_chars(text.data() + from, text.data() + to, value);
  // Both tests matter: the first catches a number too large for int, the second trailing
  // characters, as in "12x".
  return error == std::errc() && end == text.data() + to;
}

}  // namespace

std::optional<TaggedLine> parse_tagged_line(std::string_view line) {
  const auto comma = line.find(',');
  const auto open = line.find("]<");
  const auto close = line.find(">:");
  // A failed find gives npos, the largest value, so a missing comma or "]<" already breaks the
  // chain of comparisons. A missing ">:" would satisfy it and needs its own test.
  if (!line.starts_with('[') || close == std::string_view::npos || !(comma < open && open < close)) {
    return std::nullopt;
  }
  TaggedLine tag;
  // In "[1,3]<stdout>:x" comma is 2, open is 4 and close is 12, so the stream is the 6 characters
  // from 6 and the text starts at 14.
  tag.stream = line.substr(open + 2, close - open - 2);
  tag.text = line.substr(close + 2);
  if (!read_count(line, 1, comma, tag.job) || !read_count(line, comma + 1, open, tag.rank) ||
      (tag.stream != "stdout" && tag.stream != "stderr")) {
    return std::nullopt;
  }
  return tag;
}

ParsedOutput parse_program_output(Program program, std::string_view text, bool tagged) {
  const Reader reader(program, text);
  if (const auto error = reader.framing_error()) {
    return failure(*error);
  }
  // The program's value is used as the index, so the enum and the alternatives of ProgramOutput
  // must keep the same order.
  return parse_alternative(static_cast<std::size_t>(program), reader, tagged,
                           std::make_index_sequence<std::variant_size_v<ProgramOutput>>{});
}

}  // namespace report
