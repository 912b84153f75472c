/*
 * Builds the summary as CSV text: a header, then one row for each measurement that has statistics.
 * `summary_csv` sorts the keys and fills a `Filling` per key, first with the statistics, then
 * through `fill_figures` with what the analysis derived for that program, quantity and count. A
 * cell that is not set stays empty, so a row has its full number of columns whatever is known.
 * `Filling::line` comes last, because it writes the raised flags into their cell before it joins
 * the row.
 */
#include "report/render/summary_csv.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "report/analysis/limits.hpp"
#include "report/analysis/timing.hpp"
#include "report/render/write_csv.hpp"

namespace report {

namespace {

using SummaryRow = std::array<std::string, kSummaryColumns.size()>;

// The enumerator is the index, so `SummaryColumn` has to keep the order of `kSummaryColumns`;
// otherwise values would land under another column's header.
std::string& at(SummaryRow& row, SummaryColumn column) {
  return row[static_cast<std::size_t>(column)];
}

// The figures' rows keep their team or world size in a field of their own;
// the one at `count`, or none.
template <typename Row>
const Row* row_at(const std::vector<Row>& rows, int Row::*size, int count) {
  // The first match wins. The pointer refers into the caller's vector and holds only while that
  // vector is alive and unchanged.
  const auto it = std::ranges::find(rows, count, size);
  return it == rows.end() ? nullptr : &*it;
}

// Matches on program and team together, since `model.sums` is one list for more than one program;
// null when the model has no such point.
const SumPoint* sum_point_at(const CostModel& model, Program program, int threads) {
  const auto it = std::ranges::find_if(model.sums, [&](const SumPoint& p) {
    return p.program == program && p.threads == threads;
  });
  return it == model.sums.end() ? nullptr : &*it;
}

// The summary's unit is seconds: 250 becomes 0.00025. An absent value stays absent and ends as an
// empty cell.
std::optional<double> seconds_of_us(const std::optional<double>& us) {
  return us ? std::optional(*us * 1e-6) : std::nullopt;
}

// One row as it is filled: the cells, and the flags in their table's order.
struct Filling {
  SummaryRow cells;
  // Indexed by `SummaryFlag`, in step with the words in `kSummaryFlags`.
  std::array<bool, kSummaryFlags.size()> flags{};

  void set(SummaryColumn column, std::string text) { at(cells, column) = std::move(text); }
  // Also takes a plain double, which converts to a filled optional; an empty one writes an empty
  // cell.
  void set(SummaryColumn column, const std::optional<double>& value) {
    at(cells, column) = csv_number(value);
  }
  // Only ever raises: false leaves the flag as it was, so several callers can report to one flag.
  void flag(SummaryFlag f, bool raised) {
    if (raised) {
      flags[static_cast<std::size_t>(f)] = true;
    }
  }
  // Joins the words of the raised flags with ";" into a single cell, as in "a;b". A comma would
  // split them into two columns, because `csv_line` joins cells without quoting. With no flag
  // raised the cell is empty.
  std::string line() {
    std::string words;
    for (std::size_t i = 0; i < flags.size(); ++i) {
      if (flags[i]) {
        words += words.empty() ? "" : ";";
        words += kSummaryFlags[i];
      }
    }
    at(cells, SummaryColumn::flags) = words;
    return csv_line(cells);
  }
};

// omp-sum's and sweep-fixed's figures. The speed-up is the one the
// efficiency is taken from: against seq-sum when it was measured.
void fill_scaling(Filling& row, const ScalingRow& s, const Figures& figures) {
  const std::optional<double>& speedup = s.speedup_vs_seq ? s.speedup_vs_seq : s.speedup_vs_one;
  row.set(SummaryColumn::speedup, speedup);
  // The baseline is named only beside a speed-up, so a row never names a reference for an empty
  // cell.
  if (speedup) {
    row.set(SummaryColumn::speedup_baseline, figures.efficiency_baseline);
  }
  row.set(SummaryColumn::efficiency, s.efficiency);
  row.set(SummaryColumn::gb_per_s, s.gb_per_s);
  row.flag(SummaryFlag::efficiency_within_noise, s.efficiency_within_noise);
}

void fill_weak(Filling& row, const WeakRow& w) {
  row.set(SummaryColumn::weak_efficiency, w.weak_efficiency);
  row.set(SummaryColumn::gb_per_s, w.gb_per_s);
  row.flag(SummaryFlag::weak_efficiency_within_noise, w.weak_efficiency_within_noise);
}

void fill_sum_point(Filling& row, const SumPoint& p) {
  // The value and the name of the figure it comes from are written together or not at all.
  if (p.floor_seconds) {
    row.set(SummaryColumn::ceiling, p.floor_seconds);
    row.set(SummaryColumn::ceiling_figure, p.floor_figure);
  }
  if (p.terms) {
    row.set(SummaryColumn::prediction, p.terms->predicted_seconds);
    row.set(SummaryColumn::regime, std::string(regime_name(p.terms->regime)));
    // One interpolated term is enough to raise the flag for the whole prediction.
    row.flag(SummaryFlag::interpolated, !p.terms->interpolated.empty());
  }
  row.flag(SummaryFlag::beats_floor, p.beats_floor);
  row.flag(SummaryFlag::floor_not_reliable, p.floor_not_reliable);
  row.flag(SummaryFlag::floor_unstable, p.floor_unstable);
  row.flag(SummaryFlag::below_every_term, p.below_every_term);
  row.flag(SummaryFlag::unexplained_loss, p.unexplained_loss);
}

// The longest wait against one barrier of the same team.
void fill_barrier(Filling& row, const BarrierPoint& p) {
  if (p.barrier_us) {
    row.set(SummaryColumn::ceiling, p.barrier_us->value * 1e-6);
    row.set(SummaryColumn::ceiling_figure, limit_name("barrier_us", p.threads));
    row.flag(SummaryFlag::interpolated, p.barrier_us->interpolated);
  }
  // A non-empty cause is what marks the wait as long; its text does not reach the row.
  row.flag(SummaryFlag::long_wait, !p.cause.empty());
}

// The longest send against one message's latency, and its prediction.
void fill_message(Filling& row, const MessagePoint& p) {
  if (p.latency_us) {
    row.set(SummaryColumn::ceiling, seconds_of_us(p.latency_us));
    row.set(SummaryColumn::ceiling_figure, limit_name("latency_us"));
  }
  // Stands outside the test above: a prediction is written even when no latency was measured to
  // set as the ceiling.
  row.set(SummaryColumn::prediction, seconds_of_us(p.predicted_us));
  row.flag(SummaryFlag::unexplained_loss, p.unexplained_loss);
  // Only this one cause has a flag here; another cause leaves it down.
  row.flag(SummaryFlag::departure_skew, p.cause == kDepartureSkewCause);
}

// What the analysis set beside this measurement, if anything.
void fill_figures(Filling& row, const MeasurementKey& key, const ReportData& data) {
  const Figures& f = data.figures;
  const CostModel& model = data.model;
  // The quantity selects which part of the analysis applies. One that matches no branch keeps its
  // statistics and gets no figures.
  if (key.quantity == Quantity::time) {
    // Figures keeps each program's rows in a field of its own.
    if (key.program == Program::seq_sum) {
      row.set(SummaryColumn::gb_per_s, f.seq_sum_gb_per_s);
    } else if (key.program == Program::sweep_grow) {
      if (const auto* w = row_at(f.sweep_grow, &WeakRow::threads, key.count)) {
        fill_weak(row, *w);
      }
    } else if (const auto* s = row_at(key.program == Program::omp_sum ? f.omp_sum : f.sweep_fixed,
                                      &ScalingRow::threads, key.count)) {
      fill_scaling(row, *s, f);
    }
    // Looked up apart from the scaling rows above, so a row can have a model point without a
    // speed-up, or the reverse.
    if (const auto* p = sum_point_at(model, key.program, key.count)) {
      fill_sum_point(row, *p);
    }
  } else if (key.quantity == Quantity::barrier_longest) {
    if (const auto* p = row_at(model.barriers, &BarrierPoint::threads, key.count)) {
      fill_barrier(row, *p);
    }
  } else if (key.quantity == Quantity::communication_longest) {
    if (const auto* p = row_at(model.communication, &MessagePoint::ranks, key.count)) {
      fill_message(row, *p);
    }
  }
}

}  // namespace

std::string summary_csv(const SuiteRun& suite, const ReportData& data) {
  // Header and rows both take their width from `kSummaryColumns`, so they cannot differ in length.
  const std::vector<std::string> names(kSummaryColumns.begin(), kSummaryColumns.end());
  std::string text = csv_line(names);
  // By program, then team or world size, then quantity: a team's
  // measurements side by side.
  std::vector<MeasurementKey> keys;
  for (const auto& entry : data.figures.statistics) {
    keys.push_back(entry.first);
  }
  std::ranges::sort(keys, {}, [](const MeasurementKey& k) {
    return std::tuple(k.program, k.count, k.quantity);
  });
  // Counted once over all samples and looked up per row, rather than scanning the samples again
  // for each key.
  const std::map<MeasurementKey, std::size_t> disturbed = disturbed_counts(suite.samples);
  for (const MeasurementKey& key : keys) {
    const Statistics& stats = data.figures.statistics.at(key);
    Filling row;
    row.set(SummaryColumn::program, std::string(suite::program_name(key.program)));
    row.set(SummaryColumn::measurement, std::string(quantity_name(key.quantity)));
    const bool world = suite::info(key.program).setting == suite::SettingKind::ranks;
    // The same count means ranks for some programs and threads for the others; the column that
    // does not apply stays empty.
    row.set(world ? SummaryColumn::ranks : SummaryColumn::threads, std::to_string(key.count));
    row.set(SummaryColumn::unit, "s");
    row.set(SummaryColumn::repetitions, std::to_string(stats.count));
    row.set(SummaryColumn::median, stats.median);
    // Without an interval its three cells stay empty, while the median is still written.
    if (const auto& interval = stats.median_interval) {
      row.set(SummaryColumn::interval_low, interval->low);
      row.set(SummaryColumn::interval_high, interval->high);
      row.set(SummaryColumn::interval_coverage, interval->coverage);
    }
    fill_figures(row, key, data);
    // A key missing from the map counts as no disturbed sample.
    const auto count = disturbed.find(key);
    row.flag(SummaryFlag::disturbed, count != disturbed.end() && count->second > 0);
    row.flag(SummaryFlag::noisy, stats.noisy);
    text += row.line();
  }
  return text;
}

}  // namespace report
