/*
 * Turns a cost model and its diagnoses into report tables, each with a title, columns, rows, notes
 * and a glossary of the words it uses. cost_model_tables drives the work: one table per family of
 * sums that has points, then one for the barriers and one for the messages, with the model's
 * remaining notes under the last. A sum table's columns are chosen once from all the family's
 * points, and each row is then filled by calling those columns in turn. The barrier and message
 * tables write their rows by hand, so a flag that adds a column must also guard its cell. Nothing
 * is kept between calls.
 */
#include "report/render/cost_model_tables.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string_view>
#include <tuple>

#include "report/render/units.hpp"

namespace report {

namespace {

// What each word of the limits' and the model's tables means. A meaning
// names the model's thresholds by {loss} (the loss ratio), {loss_percent},
// {cause} (the barrier's cause ratio), {drift_percent}, {match_percent} and
// {matters_percent}, filled in from the constants that decide them.
struct WordMeaning {
  // The key glossary_entry searches by. The search stops at the first match, so a second entry for
  // the same word would not be reached.
  ModelWord word;
  std::string_view term;
  // A fmt format string, not plain text: a literal brace has to be doubled, and a name in braces
  // has to be one of the arguments glossary_entry passes. A percent sign needs no escape.
  std::string_view meaning;
};

// The entries may stand in any order, since the lookup compares the word and does not index by it.
// The assertion under the list compares sizes, so a new enumerator needs one entry here, and one
// added after departure_skew must also replace it in the assertion.
constexpr std::array kWords{
    WordMeaning{ModelWord::read_gb_per_s, "read GB/s",
                "the all-stream read ceiling of t threads: each thread reads its block as several "
                "streams side by side with vector loads (the fastest of bench-limits' kernels)"},
    WordMeaning{ModelWord::one_stream_gb_per_s, "one-stream GB/s",
                "the same array read as one sequential stream of scalar loads per thread, as the "
                "suite's sums read it, without their chain of additions"},
    WordMeaning{ModelWord::best_of_trials, "best of its trials",
                "each probe figure is the best of its trials, which stopped once the last few no "
                "longer lowered it by more than 1 %, and the best of the probes' runs before and "
                "after the suite"},
    WordMeaning{ModelWord::fork_join, "fork/join",
                "one empty parallel region of a warm team of t threads: the best construct loop "
                "less the best reference loop, per construct (EPCC method)"},
    WordMeaning{ModelWord::barrier, "barrier",
                "one barrier of t threads, measured as fork/join is (EPCC method)"},
    WordMeaning{ModelWord::first_region, "first region",
                "the first parallel region of a fresh process of t threads, the runtime's start "
                "of its first team included (limits-team-start, the best of its fresh "
                "processes); omp-sum's one region is such a region"},
    WordMeaning{ModelWord::floor_change, "change",
                "|after - before| / the smaller of the two, for a probe figure measured before "
                "and after the suite"},
    WordMeaning{ModelWord::unstable_floor, "unstable",
                "a probe figure that moved by more than {matters_percent:.0f} % between before "
                "and after the suite: by itself enough to carry a sum across the model's loss "
                "line ({loss:.2f}x its prediction)"},
    WordMeaning{ModelWord::floor, "floor",
                "the least time the machine's best figures allow a sum, from figures measured at "
                "its own team size only: seq-sum's 10^8 dependent additions x ns per addition; a "
                "parallel sum's array (8 x 10^8 bytes, sweep-grow t x 8 x 10^7) read at the read "
                "GB/s of t threads; none at a team size the probe did not measure"},
    WordMeaning{ModelWord::share_of_floor, "share of the floor",
                "floor / median time: 100 % is the machine's best. \"beats its floor\": faster "
                "than the floor by more than the floor's own spread, so the floors were measured "
                "once more; \"floor not reliable\": still faster after that, so the floor, not "
                "the sum, is in doubt"},
    WordMeaning{ModelWord::share_of_rounds_ceiling, "share of its rounds' ceiling",
                "per round, the floor from the canary taken just before that round over the "
                "round's time, the median over the rounds: how near the sum ran to what the "
                "machine allowed in the same minute; above 100 % where the sum ran faster than "
                "its canaries (each the best of 3 trials) read"},
    WordMeaning{ModelWord::predicted_sum, "predicted, a sum",
                "fork/join + max(chain, read) + combine + team start; seq-sum's is its chain "
                "alone"},
    WordMeaning{ModelWord::chain, "chain",
                "ceil(n/t) dependent additions x the chain probe's ns per addition: the longest "
                "block's own chain"},
    WordMeaning{ModelWord::read, "read", "8n bytes / the read GB/s of t threads"},
    WordMeaning{ModelWord::one_stream, "one-stream",
                "8n bytes / the one-stream GB/s of t threads, each thread reading its block as "
                "one sequential stream; beside the prediction, not in it"},
    WordMeaning{ModelWord::combine, "combine",
                "t atomic additions into the one total; no probe measures an atomic addition, so "
                "the chain's ns per addition stands in, a lower bound (the cache line's transfer "
                "between cores is not in it)"},
    WordMeaning{ModelWord::team_start, "team start",
                "what a region pays to start threads of its team, from the first region less a "
                "warm fork/join, never below 0: omp-sum's region is its process's first and pays "
                "all of it at t; a sweep's pass at t reuses the t - 1 threads of the pass before "
                "and starts one, so it pays that excess at t less the excess at t - 1 (the whole "
                "of it at t = 1); sync-visibility's barrier waits on a team just started"},
    WordMeaning{ModelWord::regime, "regime",
                "the largest term the measured time reaches (within its interval and "
                "{match_percent:.0f} %), the one-stream read among them; \"(predicted ...)\" "
                "names the largest predicted term where that differs; \"(below every term)\": the "
                "floors overstate what the sum needs"},
    WordMeaning{ModelWord::measured_over_predicted, "measured / predicted",
                "the measured time over the model's prediction. A sum's, where canaries ran: "
                "each round's time over the prediction from the ceilings its own canary read "
                "just before it, the median over the rounds, with predicted and the terms at the "
                "median of the canaries' ceilings (results.json has each point's ratio against "
                "the machine's best as well); without canaries, against the machine's best"},
    WordMeaning{ModelWord::interpolated, "interpolated",
                "a probe figure read linearly between the two nearest sizes it was measured at "
                "and held flat beyond the ends; the sizes measured are in the notes"},
    WordMeaning{ModelWord::unexplained_loss, "UNEXPLAINED LOSS",
                "more than {loss_percent:.0f} % above the prediction with no cause the model "
                "knows; check placement (OMP_PROC_BIND, OMP_PLACES, other pinned work on the "
                "same cores), NUMA (where the pages were first touched), interference (other "
                "load on the machine) and frequency (the governor, boost under more active "
                "cores)"},
    WordMeaning{ModelWord::not_meaningful, "not meaningful",
                "a ratio above {loss:.2f} in a run whose rounds drifted (see the timing "
                "verdict): even against each round's own canary the point's rounds differ by "
                "{drift_percent:.0f} % or more (results.json, model.sums[].own_rounds), so the "
                "canary taken before a round did not hold through it; without canaries, the "
                "median mixes rounds at different speeds"},
    WordMeaning{ModelWord::within_canary_spread, "within the canaries' spread",
                "a ratio above {loss:.2f} by no more than the canaries' own spread at that point "
                "(each canary is the best of 3 trials, each point one run per round; the median "
                "trial lay this much above the best): the machine's noise in those rounds, not a "
                "loss"},
    WordMeaning{ModelWord::one_stream_bound, "bound by one stream per core",
                "the median matches the one-stream read rather than the all-stream one and lies "
                "within {loss:.2f}x its one-stream prediction, fork/join + max(chain, "
                "one-stream) + combine: each thread adds its block in one fixed order, as one "
                "stream"},
    WordMeaning{ModelWord::longest_over_barrier, "longest wait / barrier",
                "sync-visibility's longest wait over one barrier of t threads: near 1 the "
                "threads arrived together; more than {cause:.0f}x, the wait is for the last "
                "thread to arrive and has a cause of its own"},
    WordMeaning{ModelWord::team_start_skew, "team start-up skew",
                "sync-visibility's one barrier is the first of a team just started: the last "
                "thread to arrive is the last one the runtime woke (the team start column)"},
    WordMeaning{ModelWord::interference, "interference",
                "the run's timings were judged disturbed: other load, not the barrier, held the "
                "last thread"},
    WordMeaning{ModelWord::predicted_send, "predicted, a send",
                "latency + set-up + ordered recv: what rank-total's longest send costs when the "
                "ranks reach it together"},
    WordMeaning{ModelWord::latency, "latency",
                "the one-way latency of an 8-byte message between two ranks under rank-total's "
                "launcher (limits-pingpong)"},
    WordMeaning{ModelWord::setup, "set-up",
                "what a pair's first message adds, half the probe's first round trip less the "
                "latency: each sender's one message is its pair's first"},
    WordMeaning{ModelWord::ordered_recv, "ordered recv",
                "(P - 1) x the receiver's cost per message, as rank 0 takes the P - 1 messages "
                "one by one in rank order"},
    WordMeaning{ModelWord::init_spread, "init spread",
                "how far apart the ranks left MPI_Init (latest - earliest): the most a sender may "
                "wait for a rank 0 that left later; a bound, not in the prediction, as each "
                "rank's own sum after MPI_Init hides most of it; at worlds other than the "
                "probe's, read linearly from 0 at one rank"},
    WordMeaning{ModelWord::departure_skew, "departure skew",
                "a send above {loss:.1f}x the prediction but within {loss:.1f}x predicted + "
                "init spread; beyond that the cause reads UNEXPLAINED"},
};

// Every word has its meaning: the enum's last word closes the list.
static_assert(kWords.size() == static_cast<std::size_t>(ModelWord::departure_skew) + 1);

}  // namespace

// Finds the word's entry by a linear search and fills its placeholders from the constants the
// model decides by, so the text follows when a threshold changes. The result of the search is
// dereferenced at once, which relies on the list holding the word.
GlossaryEntry glossary_entry(ModelWord word) {
  const auto* found = std::ranges::find(kWords, word, &WordMeaning::word);
  // fmt::runtime is needed because the format string is picked at run time. The compiler therefore
  // doesn't check it: a misspelt placeholder throws fmt::format_error when that word is first
  // used. Arguments a meaning does not name are ignored, so one set serves all the words. Ratios
  // become percentages above 1: a ratio of 1.25 would be passed on as a loss_percent of 25.
  return {std::string(found->term),
          fmt::format(fmt::runtime(found->meaning), fmt::arg("loss", kUnexplainedLossRatio),
                      fmt::arg("loss_percent", (kUnexplainedLossRatio - 1.0) * 100.0),
                      fmt::arg("cause", kBarrierCauseRatio),
                      fmt::arg("drift_percent", (kDriftMinimumEffect - 1.0) * 100.0),
                      fmt::arg("match_percent", kTermMatch * 100.0),
                      fmt::arg("matters_percent", kFloorChangeThatMatters * 100.0))};
}

// Appends in the order given and does not look for words already there, so a caller names each
// word once per table. The table functions below call it beside the column or note that needs the
// word, which keeps unused words out of the glossary.
void add_words(Table& table, std::initializer_list<ModelWord> words) {
  for (const ModelWord word : words) {
    table.glossary.push_back(glossary_entry(word));
  }
}

// The inner braces take the number of decimals from the third argument, so the precision follows
// the size of the ratio. The dash stands for a missing ratio; a ratio of 0 is present and is
// printed as a number.
std::string ratio_text(const std::optional<double>& ratio) {
  return ratio ? fmt::format("{:.{}f}", *ratio, significant_decimals(*ratio, 3)) : "-";
}

namespace {

// The probes resolve a nanosecond: the terms made of their figures keep that
// much, where the programs' medians stop at their microsecond.
constexpr double kModelResolutionSeconds = 1e-9;

// Overheads far smaller than a sum's time, in µs in columns of their own.
constexpr TimeColumn kMicroseconds{TimeUnit::us, kModelResolutionSeconds};


// The regime the measured time shows, and when the model's largest term
// named another, that one beside it.
std::string regime_cell(const SumPoint& p) {
  // Needs p.terms to be set, as it is dereferenced without a test; the regime column asks for this
  // text only after checking it.
  std::string cell(regime_name(p.terms->regime));
  // Tested first, so a point below every term doesn't also name its predicted regime, even where
  // that differs from the measured one.
  if (p.below_every_term) {
    cell += " (below every term)";
  } else if (p.terms->predicted_regime != p.terms->regime) {
    cell += fmt::format(" (predicted {})", regime_name(p.terms->predicted_regime));
  }
  return cell;
}

bool any_interpolated(const SumPoint& p) {
  // The one-stream read has a flag of its own beside the list of interpolated terms, so both are
  // asked. A point without a prediction counts as not interpolated, as it shows no probe figures.
  return p.terms && (!p.terms->interpolated.empty() || p.terms->one_stream_interpolated);
}

// One column of a family's table: its header, the word the glossary says
// for it, and how a point fills it.
struct SumColumn {
  // The finished header, with the unit already in it where the column has one.
  std::string header;
  Align align = Align::right;
  // Empty for a column that explains itself, such as the thread count; no glossary entry is then
  // added for it.
  std::optional<ModelWord> word;
  // Has to give a text for any point of the family, also one without terms or floor, because each
  // column is called for each row. It is kept after sum_columns has returned, so it may not refer
  // to that function's locals.
  std::function<std::string(const SumPoint&)> cell;
};

// A term in `column`'s unit; "-" without a prediction.
std::function<std::string(const SumPoint&)> term_cell(TimeColumn column,
                                                      double SumTerms::*field) {
  // Both captures are copies, because the returned function outlives this call. The pointer to
  // member lets one function serve all the plain terms. A term of 0 is printed as a figure; the
  // dash is for a point with no terms at all.
  return [column, field](const SumPoint& p) {
    return p.terms ? column.cell((*p.terms).*field) : std::string("-");
  };
}

// Whether any point of the family pays the term: a family that pays none
// (seq-sum's reads, fork/join, combine) has no column for it.
bool any_pays(const std::vector<const SumPoint*>& points, double SumTerms::*field) {
  // One paying point is enough to bring the column in, and the family's other points then show
  // their 0 in it. Points without a prediction don't count as paying.
  return std::ranges::any_of(points,
                             [field](const SumPoint* p) { return p->terms && (*p->terms).*field > 0.0; });
}

// The family's columns: its time, its floor, its prediction and the terms
// of the time's size in one unit, so that they read side by side; the
// overheads in µs.
// `values`: the family's values differ from point to point (sweep-grow), so
// they have a column; else the title says them.
std::vector<SumColumn> sum_columns(const std::vector<const SumPoint*>& points, bool rounds,
                                   bool values) {
  // Gathers the medians, floors and predictions of the whole family, so that one unit is chosen
  // for all of them. The chain, read and one-stream columns use that unit too, though their own
  // figures have no say in it.
  std::vector<double> times;
  for (const SumPoint* p : points) {
    times.push_back(p->median_seconds);
    if (p->floor_seconds) {
      times.push_back(*p->floor_seconds);
    }
    if (p->terms) {
      times.push_back(p->terms->predicted_seconds);
    }
  }
  const TimeColumn time = time_column(times);
  // Asks whether the figure is present, not whether it is above 0 as any_pays does, because the
  // one-stream time is optional while the other terms are plain numbers.
  const bool one_stream = std::ranges::any_of(
      points, [](const SumPoint* p) { return p->terms && p->terms->one_stream_seconds; });
  // The order in which columns are added here is the order on the page, and also the order of
  // their words in the glossary.
  std::vector<SumColumn> columns{
      {"t", Align::right, std::nullopt, [](const SumPoint& p) { return std::to_string(p.threads); }}};
  if (values) {
    columns.push_back({"values", Align::right, std::nullopt,
                       [](const SumPoint& p) { return values_text(p.values); }});
  }
  // The time column is captured by value in these cells, since it is a local that is gone by the
  // time the rows are filled.
  columns.insert(columns.end(), {
      {time.header("median"), Align::right, std::nullopt,
       [time](const SumPoint& p) { return time.cell(p.median_seconds); }},
      {time.header("floor"), Align::right, ModelWord::floor,
       [time](const SumPoint& p) {
         return p.floor_seconds ? time.cell(*p.floor_seconds) : std::string("-");
       }},
      {"share of the floor", Align::right, ModelWord::share_of_floor,
       [](const SumPoint& p) { return of_limit_text(p); }}});
  // Without canary rounds there is no ceiling per round to compare with, so the column is left out
  // rather than filled with blanks.
  if (rounds) {
    columns.push_back({"share of its rounds' ceiling", Align::right,
                       ModelWord::share_of_rounds_ceiling,
                       [](const SumPoint& p) { return of_round_limit_text(p); }});
  }
  columns.push_back({time.header("predicted"), Align::right, ModelWord::predicted_sum,
                     term_cell(time, &SumTerms::predicted_seconds)});
  columns.push_back({"measured / predicted", Align::right, ModelWord::measured_over_predicted,
                     [](const SumPoint& p) { return ratio_text(p.measured_over_predicted); }});
  columns.push_back({"regime", Align::left, ModelWord::regime, [](const SumPoint& p) {
                       // A point without terms gives its reason here, in the left-aligned text
                       // column, while its term columns show dashes.
                       return p.terms ? regime_cell(p) : "no prediction: " + p.missing;
                     }});
  columns.push_back({time.header("chain"), Align::right, ModelWord::chain,
                     term_cell(time, &SumTerms::chain_seconds)});
  // From here on a column depends on the family's points. seq-sum, whose prediction is its chain
  // alone, ends up without the read and overhead columns.
  if (any_pays(points, &SumTerms::bandwidth_seconds)) {
    columns.push_back({time.header("read"), Align::right, ModelWord::read,
                       term_cell(time, &SumTerms::bandwidth_seconds)});
  }
  if (one_stream) {
    columns.push_back({time.header("one-stream"), Align::right, ModelWord::one_stream,
                       [time](const SumPoint& p) {
                         // Two tests are needed: the point may have no prediction, or a prediction
                         // without a one-stream figure. Both give a dash when another point of the
                         // family brought the column in.
                         return p.terms && p.terms->one_stream_seconds
                                    ? time.cell(*p.terms->one_stream_seconds)
                                    : std::string("-");
                       }});
  }
  // Pairs each overhead's header with its word and its field, so that the loop below gives all
  // three the same treatment. Their order here is their order in the table.
  const std::array<std::tuple<const char*, ModelWord, double SumTerms::*>, 3> overheads{{
      {"fork/join", ModelWord::fork_join, &SumTerms::fork_join_seconds},
      {"combine", ModelWord::combine, &SumTerms::combine_seconds},
      {"team start", ModelWord::team_start, &SumTerms::team_start_seconds},
  }};
  for (const auto& [name, word, field] : overheads) {
    // Tested for each overhead on its own: a family may pay fork/join and combine at some team
    // size and still have no team start to show.
    if (any_pays(points, field)) {
      columns.push_back(
          {kMicroseconds.header(name), Align::right, word, term_cell(kMicroseconds, field)});
    }
  }
  if (std::ranges::any_of(points, [](const SumPoint* p) { return any_interpolated(*p); })) {
    columns.push_back({"probe figures", Align::left, ModelWord::interpolated,
                       [](const SumPoint& p) {
                         // A point measured at its own size leaves the cell empty, so the marked
                         // rows stand out.
                         return any_interpolated(p) ? std::string("interpolated") : std::string();
                       }});
  }
  return columns;
}

// "t = 4 (1.50x)".
std::string point_text(int threads, double ratio) {
  return fmt::format("t = {} ({:.2f}x)", threads, ratio);
}

std::string comma_list(const std::vector<std::string>& points) {
  // An empty list gives an empty string; add_finding_notes tests each list first, so no note ends
  // in a bare "at".
  return fmt::format("{}", fmt::join(points, ", "));
}

// The points of a family the notes name, each list under its finding.
struct SumFindings {
  std::vector<std::string> losses;
  std::vector<std::string> not_meaningful;
  std::vector<std::string> within_spread;
  std::vector<std::string> one_stream_bound;
  // One flag for the whole family: a single bound point whose loss the one-stream ceiling explains
  // is enough to add that remark to the shared note.
  bool one_stream_explains_loss = false;

  // Sorts one point into the lists. Being bound by one stream is recorded on its own and may go
  // with one of the other findings. Of those three a point gets at most one, in the order loss,
  // not meaningful, within the spread, so the order of the tests decides where several flags are
  // set.
  void add(const SumPoint& p) {
    if (p.one_stream_bound && p.measured_over_one_stream) {
      // The ratio shown is the one over the one-stream prediction, not the usual measured /
      // predicted, and the note in add_finding_notes says so.
      one_stream_bound.push_back(point_text(p.threads, *p.measured_over_one_stream));
      one_stream_explains_loss = one_stream_explains_loss || p.one_stream_explains_loss;
    }
    // The findings below all quote this ratio, so a point without it ends here. The one-stream
    // finding comes before this test because it has a ratio of its own.
    if (!p.measured_over_predicted) {
      return;
    }
    const std::string point = point_text(p.threads, *p.measured_over_predicted);
    if (p.unexplained_loss) {
      losses.push_back(point);
    } else if (p.ratio_not_meaningful) {
      // With rounds of its own the point also shows their range, for example "t = 8 (1.60x; rounds
      // 1.20–1.90x)", which lets the reader see how far the rounds disagree. Without them the
      // plain form is used.
      not_meaningful.push_back(
          p.own_rounds ? fmt::format("t = {} ({:.2f}x; rounds {:.2f}–{:.2f}x)", p.threads,
                                     *p.measured_over_predicted, p.own_rounds->lowest_ratio,
                                     p.own_rounds->highest_ratio)
                       : point);
    } else if (p.own_rounds && p.own_rounds->within_ceiling_spread) {
      // The spread is kept as a fraction and shown as a percentage: a ratio of 1.30 with a spread
      // of 0.35 at 4 threads reads "t = 4 (1.30x, spread 35 %)".
      within_spread.push_back(fmt::format("t = {} ({:.2f}x, spread {:.0f} %)", p.threads,
                                          *p.measured_over_predicted,
                                          p.own_rounds->ceiling_spread * 100.0));
    }
  }
};

// Writes one note per list that has points, and adds the matching word to the glossary with it. It
// has to run after all the family's points have gone through SumFindings::add, since the lists are
// read here once.
void add_finding_notes(Table& table, const SumFindings& found, const CostModel& model) {
  if (!found.losses.empty()) {
    table.notes.push_back("UNEXPLAINED LOSS at " + comma_list(found.losses));
    add_words(table, {ModelWord::unexplained_loss});
  }
  if (!found.not_meaningful.empty()) {
    std::string note = "measured / predicted not meaningful at " + comma_list(found.not_meaningful);
    // When the terms come from the machine's best instead of each round's ceilings, the run's
    // slowest and fastest rounds are named as the evidence of the drift. With a spread of 1.30 the
    // note might end ": round 4 ran 1.30x slower than round 2".
    if (!model.terms_at_round_ceilings) {
      note += fmt::format(": round {} ran {:.2f}x slower than round {}", model.drift.slowest_round,
                          model.drift.spread, model.drift.fastest_round);
    }
    table.notes.push_back(std::move(note));
    add_words(table, {ModelWord::not_meaningful});
  }
  if (!found.one_stream_bound.empty()) {
    // The last part of the sentence is chosen by the family's flag; without it the note states the
    // bound and claims nothing about a loss.
    table.notes.push_back(fmt::format(
        "bound by one stream per core at {}, each the median over its one-stream prediction{}",
        comma_list(found.one_stream_bound),
        found.one_stream_explains_loss
            ? "; that ceiling, not a loss, explains its gap to the prediction"
            : ""));
    add_words(table, {ModelWord::one_stream_bound});
  }
  if (!found.within_spread.empty()) {
    table.notes.push_back("measured / predicted within the canaries' spread at " +
                          comma_list(found.within_spread));
    add_words(table, {ModelWord::within_canary_spread});
  }
}

// No rows (and no notes) when the model has no point of the family.
Table sum_family_table(const CostModel& model, Program program) {
  Table table;
  // Pointers into model.sums, not copies. They hold as long as the model is not changed, and none
  // of them is stored in the table that is returned.
  std::vector<const SumPoint*> points;
  for (const auto& p : model.sums) {
    if (p.program == program) {
      points.push_back(&p);
    }
  }
  // Returning here also protects the code below, which takes the values from points.front().
  if (points.empty()) {
    return table;
  }
  // Decides where the number of values is shown: in the title if all the points share it, else in
  // a column. A family with a single point counts as one size.
  const bool one_size = std::ranges::all_of(
      points, [&points](const SumPoint* p) { return p->values == points.front()->values; });
  table.title = fmt::format("Cost model: {}{} against its floor and its prediction",
                            suite::program_name(program),
                            one_size ? fmt::format(" of {} doubles", values_text(points.front()->values))
                                     : std::string());
  // One point with rounds of its own brings in the column for the family.
  const bool rounds = std::ranges::any_of(
      points, [](const SumPoint* p) { return p->own_rounds.has_value(); });
  const std::vector<SumColumn> columns = sum_columns(points, rounds, !one_size);
  SumFindings found;
  // Headers and glossary words are taken from the same list that fills the rows below, so the
  // three can't get out of step.
  for (const SumColumn& column : columns) {
    table.columns.push_back({column.header, column.align});
    if (column.word) {
      table.glossary.push_back(glossary_entry(*column.word));
    }
  }
  // Each row calls every column in order, so it has as many cells as there are headers. The
  // findings are gathered in the same pass and thus list the points in the model's order.
  for (const SumPoint* p : points) {
    std::vector<std::string> row;
    for (const SumColumn& column : columns) {
      row.push_back(column.cell(*p));
    }
    table.rows.push_back(std::move(row));
    found.add(*p);
  }
  // Comes after the columns' words, so the words of the findings close the glossary.
  add_finding_notes(table, found, model);
  return table;
}

// "10^8 doubles (omp-sum, sweep-fixed): the read term overtakes the chain
// term at t = 8": one note for the families of one size.
std::string regime_change_text(const std::string& family, std::optional<int> t, int largest) {
  // No crossing up to the largest team measured. The text leaves open that a floor was missing,
  // because an empty value doesn't tell the two cases apart.
  if (!t) {
    return fmt::format("{}: the read term stays below the chain term up to t = {} (or a floor "
                       "is missing)",
                       family, largest);
  }
  // At one thread there is no smaller team at which the chain was still the larger term, so
  // "overtakes" would be wrong and the text says bound from the start.
  if (*t == 1) {
    return fmt::format("{}: bandwidth-bound from t = 1 (the read term exceeds the chain term)",
                       family);
  }
  return fmt::format("{}: the read term overtakes the chain term at t = {}", family, *t);
}

// Builds the barrier table by hand. The flags for the optional columns are worked out from all the
// points first, then used twice, for the header and for the cell; changing one place without the
// other shifts the row against its headers.
Table barrier_table(const CostModel& model) {
  Table table;
  table.title = "Cost model: sync-visibility's longest wait against one barrier";
  // The longest and the median waits share one unit, chosen from both together, so that they can
  // be compared at a glance.
  std::vector<double> waits;
  for (const auto& p : model.barriers) {
    waits.insert(waits.end(), {p.longest_wait_seconds, p.median_wait_seconds});
  }
  const TimeColumn wait = time_column(waits);
  // The probes' figures are in microseconds while a time column takes seconds, hence the factor:
  // 2.5 µs goes in as 2.5e-6. A missing figure becomes a dash.
  const auto us = [](const std::optional<double>& microseconds) {
    return microseconds ? kMicroseconds.cell(*microseconds * 1e-6) : std::string("-");
  };
  // Takes the bare number out of a probe figure that also carries its interpolated flag, and keeps
  // a missing figure missing, so that the result fits the function above.
  const auto value = [](const std::optional<LimitAt>& at) {
    return at ? std::optional(at->value) : std::nullopt;
  };
  // Asks the barrier and the team start, the two figures here that carry the flag; the fork/join
  // figure is a plain number.
  const auto interpolated = [](const BarrierPoint& p) {
    return (p.barrier_us && p.barrier_us->interpolated) ||
           (p.team_start_us && p.team_start_us->interpolated);
  };
  const bool any_team_start = std::ranges::any_of(
      model.barriers, [](const BarrierPoint& p) { return p.team_start_us.has_value(); });
  const bool any_interpolated = std::ranges::any_of(model.barriers, interpolated);
  table.columns = {{"t", Align::right},
                   {wait.header("longest wait"), Align::right},
                   {wait.header("median wait"), Align::right},
                   {kMicroseconds.header("barrier"), Align::right},
                   {kMicroseconds.header("fork/join"), Align::right}};
  add_words(table, {ModelWord::barrier, ModelWord::fork_join});
  // The column goes in at this point, between fork/join and the ratio, and the row below adds its
  // cell at the same place.
  if (any_team_start) {
    table.columns.push_back({kMicroseconds.header("team start"), Align::right});
    add_words(table, {ModelWord::team_start});
  }
  table.columns.push_back({"longest wait / barrier", Align::right});
  table.columns.push_back({"cause", Align::left});
  add_words(table, {ModelWord::longest_over_barrier});
  if (any_interpolated) {
    table.columns.push_back({"probe figures", Align::left});
    add_words(table, {ModelWord::interpolated});
  }
  // Remember whether a cause that has its own glossary word was met, so that the word is added
  // once after the rows however many points show it.
  bool skew = false;
  bool interference = false;
  for (const auto& p : model.barriers) {
    std::vector<std::string> row{std::to_string(p.threads), wait.cell(p.longest_wait_seconds),
                                 wait.cell(p.median_wait_seconds), us(value(p.barrier_us)),
                                 us(p.fork_join_us)};
    if (any_team_start) {
      row.push_back(us(value(p.team_start_us)));
    }
    row.push_back(ratio_text(p.longest_over_barrier));
    // Three cases: without a barrier figure there is nothing to judge by, with one and an empty
    // cause the wait is put down to the barrier itself, and otherwise the cause is shown as the
    // model words it.
    row.push_back(p.barrier_us ? (p.cause.empty() ? "within the barrier's cost" : p.cause)
                               : "no prediction: bench-limits gave no barrier cost");
    if (any_interpolated) {
      row.push_back(interpolated(p) ? "interpolated" : "");
    }
    table.rows.push_back(std::move(row));
    // Compares the cause's text with the model's constant, so the cause has to be set from that
    // same constant for the word to appear.
    skew = skew || p.cause == kTeamStartSkewCause;
    interference = interference || p.cause == kInterferenceCause;
  }
  if (skew) {
    add_words(table, {ModelWord::team_start_skew});
  }
  if (interference) {
    add_words(table, {ModelWord::interference});
  }
  if (!model.disturbed) {
    table.notes.push_back("no verdict on interference in this run: a long wait is put down to "
                          "team start-up unless the run was judged disturbed");
  }
  return table;
}

// Builds the message table. The send itself is shown at the resolution the program prints, the
// model's terms at the finer one of the probes, both in microseconds so that they line up.
Table message_table(const CostModel& model) {
  Table table;
  table.title = "Cost model: rank-total's longest send against one message";
  const auto us = [](const std::optional<double>& microseconds) {
    return microseconds ? kMicroseconds.cell(*microseconds * 1e-6) : std::string("-");
  };
  // The send is a printed time: whole microseconds, as the program resolves it.
  const TimeColumn send{TimeUnit::us, kPrintedResolutionSeconds};
  const bool any_interpolated =
      std::ranges::any_of(model.communication, [](const MessagePoint& p) {
        // An interpolated spread counts only if there is a spread to show; the row's cell below
        // repeats the same test.
        return p.init_spread_us && p.init_spread_interpolated;
      });
  table.columns = {{"P", Align::right},
                   {send.header("longest send"), Align::right},
                   {kMicroseconds.header("latency"), Align::right},
                   {kMicroseconds.header("set-up"), Align::right},
                   {kMicroseconds.header("ordered recv"), Align::right},
                   {kMicroseconds.header("predicted"), Align::right},
                   {"measured / predicted", Align::right},
                   {kMicroseconds.header("init spread"), Align::right},
                   {"cause", Align::left}};
  add_words(table, {ModelWord::latency, ModelWord::setup, ModelWord::ordered_recv,
                    ModelWord::predicted_send, ModelWord::measured_over_predicted,
                    ModelWord::init_spread});
  if (any_interpolated) {
    table.columns.push_back({"probe figures", Align::left});
    add_words(table, {ModelWord::interpolated});
  }
  // One note serves the whole table, so a later point with both a source and a cost replaces what
  // an earlier one wrote.
  std::string per_message_source;
  bool skew = false;
  bool unexplained = false;
  for (const auto& p : model.communication) {
    // Both parts are needed: the cost is dereferenced in the note, and a cost without its source
    // would leave the sentence unfinished.
    if (!p.per_message_source.empty() && p.per_message_us) {
      per_message_source = fmt::format("ordered recv: {} per message, from the {}",
                                       time_text(*p.per_message_us * 1e-6, kModelResolutionSeconds),
                                       p.per_message_source);
    }
    // The cells follow the order of the headers above. In the last one an unexplained loss takes
    // the place of whatever cause the point carries.
    std::vector<std::string> row{std::to_string(p.ranks),
                                 send.cell(p.communication_seconds),
                                 us(p.latency_us),
                                 us(p.setup_us),
                                 us(p.ordered_receiver_us),
                                 us(p.predicted_us),
                                 ratio_text(p.measured_over_predicted),
                                 us(p.init_spread_us),
                                 p.unexplained_loss ? "UNEXPLAINED" : p.cause};
    if (any_interpolated) {
      row.push_back(p.init_spread_us && p.init_spread_interpolated ? "interpolated" : "");
    }
    table.rows.push_back(std::move(row));
    skew = skew || p.cause == kDepartureSkewCause;
    unexplained = unexplained || p.unexplained_loss;
  }
  // One word covers both outcomes, because the meaning of departure skew also says when the cause
  // reads UNEXPLAINED.
  if (skew || unexplained) {
    add_words(table, {ModelWord::departure_skew});
  }
  if (!per_message_source.empty()) {
    table.notes.push_back(per_message_source);
  }
  table.notes.push_back("transport: " + model.transport);
  return table;
}

// The model's notes that its words now say in the glossary (the combine's
// source, what measured / predicted means with canaries, the team-start
// term); results.json keeps them all.
bool said_in_glossary(std::string_view note) {
  // The notes are recognised by how they begin, letter for letter. Whoever rewords the start of
  // one of them in the model has to change it here too, or the note appears beside the glossary
  // entry that already says it.
  return note.starts_with("combine term:") || note.starts_with("measured/pred of the sums:") ||
         note.starts_with("team-start term:");
}

// The model's notes on its sources, once, under the last table.
void add_model_notes(std::vector<Table>& tables, const CostModel& model) {
  // back() on an empty vector is undefined, and without a table there is no place for the notes
  // anyway.
  if (tables.empty()) {
    return;
  }
  for (const auto& note : model.notes) {
    if (!said_in_glossary(note)) {
      tables.back().notes.push_back(note);
    }
  }
}

// "bandwidth-bound, reading 55.0 GB/s of the 98.0 GB/s this machine reads
// with 5 threads (56 %)", with what would lift it.
std::string bound_text(const Diagnosis& d) {
  const SumPoint& p = d.point;
  // Has to come first, as the switch below reads the terms. The reason falls back to "no median"
  // when the point names none.
  if (!p.terms) {
    return fmt::format("the model has no prediction at t = {} ({})", p.threads,
                       p.missing.empty() ? "no median" : p.missing);
  }
  // Comes before the regimes because it is the narrower answer: the thread's single stream is the
  // limit, not the machine's full bandwidth. Reading 40 GB/s with a one-stream ceiling of 50 and
  // an all-stream one of 100 gives 80 % and a ceiling 2.0x higher. If either ceiling is missing,
  // the regime's text is used instead.
  if (p.one_stream_bound && d.one_stream_gb_per_s && d.limit_gb_per_s) {
    return fmt::format(
        "at t = {} it is bandwidth-bound by one stream per thread, reading {:.1f} GB/s of the "
        "{:.1f} GB/s one stream per core {} with {} threads ({:.0f} %); the all-stream "
        "ceiling is {:.1f}x higher ({:.1f} GB/s), but the fixed order of the additions keeps one "
        "stream per thread",
        p.threads, d.gb_per_s, *d.one_stream_gb_per_s,
        d.limits_of_its_rounds ? "fetched in the same rounds" : "can fetch", p.threads,
        d.gb_per_s / *d.one_stream_gb_per_s * 100.0, *d.limit_gb_per_s / *d.one_stream_gb_per_s,
        *d.limit_gb_per_s);
  }
  // Each case returns. There is no default, which lets a compiler warn when a new regime is not
  // handled here.
  switch (p.terms->regime) {
    case Regime::bandwidth_bound:
      // The percentage needs the ceiling to divide by; without one the text below gives the rate
      // alone.
      if (d.limit_gb_per_s) {
        return fmt::format(
            "at t = {} it is bandwidth-bound, reading {:.1f} GB/s of the {:.1f} GB/s this "
            "machine {} with {} threads ({:.0f} %): more threads do not lift it, fewer bytes "
            "per value or more memory bandwidth would",
            p.threads, d.gb_per_s, *d.limit_gb_per_s,
            d.limits_of_its_rounds ? "read in the same rounds" : "reads", p.threads,
            d.gb_per_s / *d.limit_gb_per_s * 100.0);
      }
      return fmt::format("at t = {} it is bandwidth-bound, reading {:.1f} GB/s", p.threads,
                         d.gb_per_s);
    case Regime::addition_bound:
      // At fixed work per thread the chain is the same at every t: the time
      // past it is not the additions'.
      return d.weak ? fmt::format("at t = {} it is addition-bound: each thread's chain of "
                                  "additions predicts {} of the measured {}, the same at every t",
                                  p.threads, time_text(p.terms->chain_seconds),
                                  time_text(p.median_seconds))
                    : fmt::format("at t = {} it is addition-bound: each thread's chain of "
                                  "additions predicts {} of the measured {}; more threads (a "
                                  "shorter chain each) lift it",
                                  p.threads, time_text(p.terms->chain_seconds),
                                  time_text(p.median_seconds));
    case Regime::overhead_bound:
      // The three overheads are added into one figure: 4 µs of fork/join, 90 µs of team start and
      // 1 µs of combine count as 95 µs. The word "start" is named only if the team start is above
      // 0, though adding a 0 would not change the sum.
      return fmt::format(
          "at t = {} it is overhead-bound: the team's fork/join{} and combine predict {} of the "
          "measured {}; more work per parallel region lifts it",
          p.threads, p.terms->team_start_seconds > 0.0 ? ", start" : "",
          time_text(p.terms->fork_join_seconds + p.terms->team_start_seconds +
                    p.terms->combine_seconds),
          time_text(p.median_seconds));
  }
  // Not reached for the regimes handled above; it gives the function a value on the path after the
  // switch.
  return "";
}

}  // namespace

// Joins up to three parts into one sentence: how far the program scales, what bounds it at the
// diagnosed point, and a warning if the ratio there is a loss or can't be quoted. The first part
// ends in a semicolon and a space because bound_text carries straight on.
std::string diagnosis_text(const Diagnosis& d) {
  const std::string_view name = suite::program_name(d.program);
  const char* efficiency = d.weak ? "weak-scaling efficiency T(1)/T(t)" : "efficiency S/t";
  // Used in the text for a program that stops scaling; the other text quotes the threshold
  // instead. An efficiency of 0.62 is shown as 62 %.
  const double percent = d.efficiency.value_or(0.0) * 100.0;
  std::string text =
      d.stops_at
          ? fmt::format("diagnosis: {} stops scaling at t = {} ({} {:.0f} %, below {:.0f} %); ",
                        name, *d.stops_at, efficiency, percent, kScalingEfficiency * 100.0)
          : fmt::format("diagnosis: {} scales to t = {} ({} at least {:.0f} % at every t); ", name,
                        d.largest_threads, efficiency, kScalingEfficiency * 100.0);
  text += bound_text(d);
  const SumPoint& p = d.point;
  // The unexplained loss is asked first, in the same order as in SumFindings::add, so the
  // diagnosis and the notes below it give the same verdict on a point. Both branches need the
  // ratio they quote.
  if (p.unexplained_loss && p.measured_over_predicted) {
    text += fmt::format("; but it takes {:.2f}x the prediction, a loss the model does not explain",
                        *p.measured_over_predicted);
  } else if (p.ratio_not_meaningful && p.measured_over_predicted) {
    text += fmt::format("; the rounds drifted during the run, so its {:.2f}x the prediction is "
                        "not a figure to quote",
                        *p.measured_over_predicted);
  }
  return text;
}


// Puts the tables together in the order they are shown. Parts the model has no points for are left
// out, so the result may be empty.
std::vector<Table> cost_model_tables(const CostModel& model,
                                     const std::vector<Diagnosis>& diagnoses) {
  std::vector<Table> tables;
  // The order of this list is the order of the tables. It also decides which of the two fixed-size
  // families comes first and so carries their shared note.
  const std::array<Program, 4> families{Program::seq_sum, Program::omp_sum, Program::sweep_fixed,
                                        Program::sweep_grow};
  // omp-sum and sweep-fixed sum the same 10^8 doubles: where the read term
  // overtakes the chain is one fact, said under the first of them.
  std::vector<std::string> fixed_families;
  // Collects the names before the tables are built, because the first table's note already has to
  // name both families. The test is the same one that gives a family rows, so no name appears
  // without its table.
  for (const Program program : {Program::omp_sum, Program::sweep_fixed}) {
    if (std::ranges::any_of(model.sums, [program](const SumPoint& p) { return p.program == program; })) {
      fixed_families.emplace_back(suite::program_name(program));
    }
  }
  // Set when the shared note has been written, not when omp-sum has been seen: if omp-sum has no
  // points, the note goes under sweep-fixed.
  bool fixed_said = false;
  for (const Program program : families) {
    Table table = sum_family_table(model, program);
    // Skipping here, before the notes are added, keeps an absent family from leaving a table of
    // notes without rows.
    if (table.rows.empty()) {
      continue;
    }
    // The family's diagnosis leads its notes: the answer before the workings.
    if (const auto d = std::ranges::find(diagnoses, program, &Diagnosis::program);
        d != diagnoses.end()) {
      // Put in front because sum_family_table has already written the notes on the findings. A
      // family without a diagnosis simply starts with those.
      table.notes.insert(table.notes.begin(), diagnosis_text(*d));
    }
    if ((program == Program::omp_sum || program == Program::sweep_fixed) && !fixed_said) {
      table.notes.push_back(regime_change_text(
          fmt::format("10^8 doubles ({})", fmt::join(fixed_families, ", ")),
          model.fixed_regime_change, model.largest_threads));
      fixed_said = true;
    } else if (program == Program::sweep_grow) {
      // sweep-grow has its own crossing point, as its size grows with the threads, so it is not
      // part of the shared note.
      table.notes.push_back(regime_change_text("t x 10^7 doubles (sweep-grow)",
                                               model.grow_regime_change, model.largest_threads));
    }
    tables.push_back(std::move(table));
  }
  // The guards matter: barrier_table and message_table write their titles and notes whether or not
  // there are points.
  if (!model.barriers.empty()) {
    tables.push_back(barrier_table(model));
  }
  if (!model.communication.empty()) {
    tables.push_back(message_table(model));
  }
  // Has to stay last, because it hangs the notes on whichever table is at the end by then.
  add_model_notes(tables, model);
  return tables;
}

}  // namespace report
