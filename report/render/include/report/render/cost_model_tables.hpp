#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "report/analysis/cost_model.hpp"
#include "report/analysis/diagnosis.hpp"
#include "report/render/tables.hpp"

namespace report {

// One table per sum family (its time beside its floor, its prediction and
// the prediction's terms, with the family's diagnosis), then the barrier
// table and the message table, with the notes on the model's sources.
std::vector<Table> cost_model_tables(const CostModel& model,
                                     const std::vector<Diagnosis>& diagnoses = {});

// The one sentence under a family's table: where it stops scaling, what
// bounds it there with the figures, and what would lift it.
std::string diagnosis_text(const Diagnosis& d);

// A floor that moved between the probes' runs before and after the suite by
// more than the model's loss margin could by itself carry a sum across the
// loss line: only such a move is flagged "unstable" in the report.
inline constexpr double kFloorChangeThatMatters = kUnexplainedLossRatio - 1.0;

// The words the limits' tables and the model's tables use, each meaning
// written once here so that a word two tables share reads the same in the
// glossary whichever table names it first.
enum class ModelWord {
  read_gb_per_s,
  one_stream_gb_per_s,
  best_of_trials,
  fork_join,
  barrier,
  first_region,
  floor_change,
  unstable_floor,
  floor,
  share_of_floor,
  share_of_rounds_ceiling,
  predicted_sum,
  chain,
  read,
  one_stream,
  combine,
  team_start,
  regime,
  measured_over_predicted,
  interpolated,
  unexplained_loss,
  not_meaningful,
  within_canary_spread,
  one_stream_bound,
  longest_over_barrier,
  team_start_skew,
  interference,
  predicted_send,
  latency,
  setup,
  ordered_recv,
  init_spread,
  departure_skew,  // the last: the meanings' list is checked against it
};

GlossaryEntry glossary_entry(ModelWord word);
// The words' entries added to the table's glossary, in this order.
void add_words(Table& table, std::initializer_list<ModelWord> words);

// A ratio to three significant figures, "1.23", "288"; "-" for none.
std::string ratio_text(const std::optional<double>& ratio);

}  // namespace report
