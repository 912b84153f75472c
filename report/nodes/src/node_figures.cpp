/*
 * Reads one node's saved results into its class key, its run's faults and one figure per headline.
 * The saved run supplies the machine and the omp-sum timings, while the probes' figures come from
 * a second parse of the same file. Figures are stored in the order of kHeadlines, missing ones
 * included, because the analysis and the tables index them by headline position. By-team figures
 * are taken at the largest team that has a usable value. Verdicts set here are provisional until
 * the node is compared with its class.
 */
#include "report/nodes/node_report.hpp"

#include <fmt/format.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

#include "report/results/saved_run.hpp"
#include "report/results/schema.hpp"

namespace report {

namespace {

// Treats an absent, non-finite, zero or negative number alike as not measured, which also lets the
// addition rate divide by the result.
std::optional<double> positive_number(const Json& object, std::string_view key) {
  const std::optional<double> value = suite::number_field(object, key);
  if (!value || !std::isfinite(*value) || *value <= 0.0) {
    return std::nullopt;
  }
  return value;
}

// The entry of the largest team in a by-team list of "limits" ("threads"
// and `field`), skipping entries without a positive figure.
void read_largest_team(const Json* list, std::string_view field, NodeFigure& figure) {
  if (list == nullptr || !list->is_array()) {
    return;
  }
  for (const Json& entry : *list) {
    if (!entry.is_object()) {
      continue;
    }
    const std::optional<int> threads = suite::integer_field<int>(entry, "threads");
    const std::optional<double> value = positive_number(entry, field);
    // Entries may come in any order: teams 2, 8 and 4 leave the figure at 8. If an entry at 16 has
    // no positive value, 8 still wins; of two entries for one team the first is kept.
    if (threads && value && *threads > figure.team) {
      figure.team = *threads;
      figure.value = value;
    }
  }
}

// The "figures" object of the document's "limits" section, or null.
const Json* limit_figures(const Json& document) {
  const Json* limits = suite::field_of(document, "limits");
  return limits != nullptr && limits->is_object() ? suite::field_of(*limits, "figures") : nullptr;
}

std::optional<Json> read_document(const std::filesystem::path& file, std::string& error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = fmt::format("{}: cannot be opened", file.string());
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::string fault;
  std::optional<Json> document = parse_saved_document(text.str(), fault);
  if (!document) {
    error = fmt::format("{}: {}", file.string(), fault);
  }
  return document;
}

}  // namespace

// Looks the headline up by value, not by position, and falls back to the first entry when the
// table does not hold it.
const HeadlineInfo& headline_info(Headline headline) {
  for (const HeadlineInfo& info : kHeadlines) {
    if (info.headline == headline) {
      return info;
    }
  }
  return kHeadlines.front();
}

// `worse` and `better` read "odd" and "faster", the words node_verdict_name uses for nodes.
// node_verdict_cell compares the two texts, so they must stay equal.
std::string_view figure_verdict_name(FigureVerdict verdict) {
  switch (verdict) {
    case FigureVerdict::missing: return "missing";
    case FigureVerdict::no_peers: return "no peers";
    case FigureVerdict::in_line: return "in line";
    case FigureVerdict::worse: return "odd";
    case FigureVerdict::better: return "faster";
  }
  return "missing";
}

// A barrier figure at team 8 gives "barrier t=8"; with team 0, or for a headline not measured by
// team, the name stands alone.
std::string figure_label(const NodeFigure& figure) {
  const HeadlineInfo& info = headline_info(figure.headline);
  if (info.by_team && figure.team > 0) {
    return fmt::format("{} t={}", info.name, figure.team);
  }
  return std::string(info.name);
}

std::optional<NodeDocument> read_node_document(const std::filesystem::path& folder_or_file,
                                               std::string& error) {
  const std::optional<SavedRun> saved = load_saved_run(folder_or_file, error);
  if (!saved) {
    return std::nullopt;
  }
  // load_saved_run keeps the measurements and the context; the probes'
  // figures are read from the same file's "limits" section.
  const std::optional<Json> document = read_document(saved->file, error);
  if (!document) {
    return std::nullopt;
  }
  NodeDocument read;
  read.node_class.cpu_model = saved->context.topology.cpu_model;
  read.node_class.cores = saved->context.topology.cores;
  read.node_class.memory_bytes = saved->context.topology.memory_bytes;
  read.run_fault = status_fault(saved->status);
  if (const auto timing = document->find("timing");
      timing != document->end() && timing->is_object()) {
    if (const auto verdict = timing->find("verdict");
        verdict != timing->end() && verdict->is_string()) {
      read.timing_verdict = verdict->get<std::string>();
    }
  }

  std::vector<NodeFigure>& figures = read.figures;
  const Json* limits = limit_figures(*document);
  for (const HeadlineInfo& info : kHeadlines) {
    NodeFigure figure;
    figure.headline = info.headline;
    switch (info.headline) {
      case Headline::addition_rate:
        // ns per addition to additions per ns, which is G additions/s.
        if (limits != nullptr) {
          // At 0.25 ns per addition the rate comes out as 4.
          if (const auto ns = positive_number(*limits, "ns_per_addition")) {
            figure.value = 1.0 / *ns;
          }
        }
        break;
      case Headline::memory_ceiling:
        if (limits != nullptr) {
          read_largest_team(suite::field_of(*limits, "bandwidth_gb_per_s"), "gb_per_s", figure);
        }
        break;
      case Headline::barrier:
        if (limits != nullptr) {
          read_largest_team(suite::field_of(*limits, "barrier_us"), "overhead_us", figure);
        }
        break;
      case Headline::fork_join:
        if (limits != nullptr) {
          read_largest_team(suite::field_of(*limits, "fork_join_us"), "overhead_us", figure);
        }
        break;
      case Headline::omp_sum_median:
        // Keeps the samples of the largest team, replacing them whenever a larger one turns up.
        // They stay in the figure because the class comparison needs the repetitions as well as
        // their median.
        for (const auto& [key, values] : saved->measurements) {
          if (key.program == Program::omp_sum && key.quantity == Quantity::time &&
              !values.empty() && key.count > figure.team) {
            figure.team = key.count;
            figure.samples = values;
          }
        }
        if (!figure.samples.empty()) {
          const suite::Statistics stats = suite::summarize(figure.samples);
          figure.value = stats.median;
          figure.interval = stats.median_interval;
        }
        break;
    }
    // A figure without a value carries team 0, which figure_label prints without "t=" and
    // figure_json writes as null.
    if (!figure.value) {
      figure.team = 0;
    }
    // `no_peers` holds until judge_figure overwrites it; a missing figure is skipped there and
    // keeps `missing`.
    figure.verdict = figure.value ? FigureVerdict::no_peers : FigureVerdict::missing;
    figures.push_back(std::move(figure));
  }
  return read;
}

}  // namespace report
