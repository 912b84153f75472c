/*
 * Checks saved results documents and journal lines, and words the first thing found wrong with
 * them. parse_saved_document runs the text through a streaming handler before it builds a value;
 * results_fault and journal_line_fault take a Json already built and check its fields. A check
 * returns a string, empty when it passed and otherwise "field: reason", and the outer checks put
 * the path in front of what the inner ones return. Both document checks end in samples_list_fault,
 * which hands the entries to sample_fault.
 */
#include <fmt/format.h>

#include <array>
#include <set>

#include "report/results/schema.hpp"
#include "report/results/write_json.hpp"
#include "suite/text.hpp"

namespace report {

namespace {

// A value as a message quotes it: its JSON, cut.
std::string shown(const Json& value) {
  // The replace handler matters because dump by default throws on a string that is not valid
  // UTF-8, and a message about a bad file must not fail on that file's content.
  return suite::cut_text(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The field comes first so that callers can extend it to the left: "settings." put before
// "repetitions: missing" still reads as one path.
std::string field_fault(std::string_view field, std::string_view reason) {
  return fmt::format("{}: {}", field, reason);
}

// The checks of the first pass over a saved document's text: where the
// parser is (the keys and positions down to the current value), whether an
// object gives a key twice, whether it nests too deep, and any parse error,
// each said with the field it happened in. Nothing is built: the document
// is parsed again once it passed.
class CheckingHandler final : public nlohmann::json_sax<Json> {
 public:
  // Holds the reason once sax_parse has returned false, and is empty until then.
  const std::string& fault() const { return fault_; }

  // The scalar callbacks ignore what was read and report just that a value ended, which is what
  // moves the position within a list.
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }

  bool start_object(std::size_t) override { return open(true); }
  bool key(string_t& name) override {
    // The parser reports a key only inside an object, so there is a level to take.
    Level& level = levels_.back();
    level.key = name;
    // The key is stored in the level before this test, so path() already ends in the repeated
    // name. Returning false from a callback stops the parse.
    if (!level.keys.insert(name).second) {
      fault_ = field_fault(path(), "given twice in one object (a reader keeps only the last)");
      return false;
    }
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t, const std::string& token,
                   const nlohmann::detail::exception& error) override {
    // 406: a number past the range of a double, which nlohmann refuses
    // only after it was read.
    constexpr int kNumberOverflow = 406;
    // A lone number as the whole text has no level around it and so no path, hence the fallback
    // name.
    if (error.id == kNumberOverflow) {
      fault_ = field_fault(levels_.empty() ? "the document" : path(),
                           fmt::format("{} is not a finite number", suite::cut_text(token)));
      return false;
    }
    // nlohmann's what() is "[json.exception.parse_error.101] parse error at
    // line L, column C: ...": the position is the part worth reading.
    const std::string what = error.what();
    // Without the expected words the full message is used. The cut is twice the usual length, to
    // leave room for the position and the explanation after it.
    const auto words = what.find("parse error");
    fault_ = fmt::format("not valid JSON: {}",
                         suite::cut_text(words == std::string::npos ? what : what.substr(words),
                                         2 * suite::kShownCharacters));
    return false;
  }

 private:
  // One open object or list. An object uses `keys` and `key`, the names seen so far and the latest
  // one; a list uses `index`, the number of elements finished and so the position of the current
  // one.
  struct Level {
    bool object = false;
    std::set<std::string> keys;
    std::string key;
    std::size_t index = 0;
  };

  // Runs when a value has ended. In a list the next element moves up by one; in an object nothing
  // is counted, since the next key() call replaces the name. Outside every level there is nothing
  // to move.
  bool value() {
    if (!levels_.empty() && !levels_.back().object) {
      ++levels_.back().index;
    }
    return true;
  }
  bool open(bool object) {
    // Tested before the push, so levels_ does not grow past kDeepestNesting; the outermost object
    // or list counts as the first level.
    if (levels_.size() >= kDeepestNesting) {
      fault_ = fmt::format("nested more than {} levels deep", kDeepestNesting);
      return false;
    }
    // The parent's index is left alone here, so while this level is open the path still gives the
    // position of the container itself.
    levels_.push_back(Level{object, {}, {}, 0});
    return true;
  }
  bool close() {
    // The level has to go before value() runs: the container that just ended then counts as one
    // element of its parent, not of itself.
    levels_.pop_back();
    return value();
  }

  // "samples[3].seconds": the keys and positions down to the current value.
  std::string path() const {
    std::string text;
    for (const Level& level : levels_) {
      // For the second thread count in the settings the levels are an object at "settings", an
      // object at "threads" and a list at 1, which gives "settings.threads[1]". The dot is left
      // out before the first name and before a position.
      if (level.object) {
        text += (text.empty() ? "" : ".") + suite::cut_text(level.key);
      } else {
        text += fmt::format("[{}]", level.index);
      }
    }
    return text;
  }

  // The innermost level is at the back; empty before the document's first bracket and after its
  // last.
  std::vector<Level> levels_;
  std::string fault_;
};

// "" when `key` of `object` is a whole number from `low` (absent too, unless
// `required`); else why not.
std::string whole_number_fault(const Json& object, std::string_view key, long long low,
                               bool required, std::string_view what) {
  const Json* field = suite::field_of(object, key);
  if (field == nullptr) {
    return required ? field_fault(key, "missing") : "";
  }
  // An empty result means that the field did not read as an int, and is reported like a number
  // below `low`. With `low` 1, a repetitions of 0 gives "repetitions: 0 is not a count of
  // repetitions (a whole number from 1)".
  const auto number = suite::integer_field<int>(object, key);
  if (!number || *number < low) {
    return field_fault(key, fmt::format("{} is not {} (a whole number from {})", shown(*field),
                                        what, low));
  }
  return "";
}

std::string boolean_fault(const Json& object, std::string_view key) {
  // An absent field passes; a caller that needs it has to test for that itself.
  const Json* field = suite::field_of(object, key);
  if (field != nullptr && !field->is_boolean()) {
    return field_fault(key, fmt::format("{} is not true or false", shown(*field)));
  }
  return "";
}

// The first fault of several checks, in their order.
template <typename... Faults>
std::string first_fault(const Faults&... faults) {
  // The arguments are evaluated before the call, so the checks have all run by now and this merely
  // picks one result. A check therefore can't count on an earlier one in the list having passed,
  // and must cope with a value of the wrong type by itself.
  std::string first;
  ((first.empty() ? void(first = faults) : void()), ...);
  return first;
}

std::string with_prefix(std::string_view prefix, const std::string& fault) {
  // An empty fault stays empty, since a prefix alone would turn a passed check into a failed one.
  return fault.empty() ? fault : fmt::format("{}{}", prefix, fault);
}

std::string count_list_fault(const Json& object, std::string_view key, std::string_view what) {
  const Json* list = suite::field_of(object, key);
  if (list == nullptr) {
    return "";
  }
  if (!list->is_array()) {
    return field_fault(key, fmt::format("{} is not a list", shown(*list)));
  }
  for (std::size_t i = 0; i < list->size(); ++i) {
    // "n: ...", renamed for its place in the list.
    const std::string fault = whole_number_fault(Json{{"n", (*list)[i]}}, "n", 1, true, what);
    // For threads [4, 0] the second entry gives "n: 0 is not a team size (a whole number from 1)".
    // Cutting the "n" and putting the list's name and place in front makes it "threads[1]: 0 is
    // not a team size (a whole number from 1)". An empty list passes.
    if (!fault.empty()) {
      return fmt::format("{}[{}]{}", key, i, fault.substr(std::string_view("n").size()));
    }
  }
  return "";
}

std::string settings_fault(const Json& settings) {
  // Fields may be absent, but those present must have the right type and range. The messages start
  // at the field; results_fault adds "settings.".
  return first_fault(
      count_list_fault(settings, "threads", "a team size"),
      count_list_fault(settings, "ranks", "a world size"),
      whole_number_fault(settings, "repetitions", 1, false, "a count of repetitions"),
      whole_number_fault(settings, "sweep_fixed_max", 1, false, "a team size"),
      whole_number_fault(settings, "sweep_grow_max", 1, false, "a team size"),
      boolean_fault(settings, "quick"));
}

// "complete", "interrupted" and "state" say one thing: a complete run was
// not interrupted, and its state is "complete".
std::string state_fault(const Json& document) {
  // The types are settled first, so that an empty optional below stands for an absent field and
  // not for one of the wrong type.
  if (const std::string fault =
          first_fault(boolean_fault(document, "complete"), boolean_fault(document, "interrupted"));
      !fault.empty()) {
    return fault;
  }
  const auto complete = suite::bool_field(document, "complete");
  const auto interrupted = suite::bool_field(document, "interrupted");
  // Two values of true contradict each other. Two values of false pass here, and are caught
  // further down only when a state is given.
  if (complete && interrupted && *complete && *interrupted) {
    return field_fault("interrupted", "true contradicts \"complete\": true");
  }
  const Json* state = suite::field_of(document, "state");
  if (state == nullptr) {
    return "";
  }
  constexpr std::array kStates{RunState::complete, RunState::interrupted, RunState::unfinished};
  // The type is tested before get, which throws when asked for a string from another kind of
  // value.
  const bool known = state->is_string() && std::ranges::any_of(kStates, [state](RunState s) {
                       return run_state_name(s) == state->get<std::string>();
                     });
  if (!known) {
    return field_fault("state", fmt::format("{} is not one of {}, {}, {}", shown(*state),
                                            run_state_name(RunState::complete),
                                            run_state_name(RunState::interrupted),
                                            run_state_name(RunState::unfinished)));
  }
  // With a state given, "interrupted" has to be the opposite of "is complete". The state
  // "unfinished" beside an "interrupted" of false is thus refused: says_complete is false too, and
  // the two being equal is the contradiction.
  const bool says_complete = state->get<std::string>() == run_state_name(RunState::complete);
  if (complete && *complete != says_complete) {
    return field_fault("state",
                       fmt::format("{} contradicts \"complete\": {}", shown(*state), *complete));
  }
  if (interrupted && *interrupted == says_complete) {
    return field_fault("state", fmt::format("{} contradicts \"interrupted\": {}", shown(*state),
                                            *interrupted));
  }
  return "";
}

std::string steps_fault(const Json& document) {
  if (const std::string fault = first_fault(
          whole_number_fault(document, "steps_done", 0, false, "a count of steps"),
          whole_number_fault(document, "steps_planned", 0, false, "a count of steps"),
          whole_number_fault(document, "interrupt_signal", 0, false, "a signal number"));
      !fault.empty()) {
    return fault;
  }
  const auto done = suite::integer_field<int>(document, "steps_done");
  const auto planned = suite::integer_field<int>(document, "steps_planned");
  // Equal counts pass, as in a finished run, and the comparison is made only when both are there.
  if (done && planned && *done > *planned) {
    return field_fault("steps_done",
                       fmt::format("{} is more than \"steps_planned\": {}", *done, *planned));
  }
  return "";
}

std::string tool_fault(const Json& document) {
  const Json* tool = suite::field_of(document, "tool");
  constexpr std::string_view kTool = "bench-report";
  // Unlike the fields checked by the helpers above, this one is required, and the name must match
  // exactly.
  if (tool == nullptr) {
    return field_fault("tool", fmt::format("missing ({} writes \"tool\": \"{}\")", kTool, kTool));
  }
  if (!tool->is_string() || tool->get<std::string>() != kTool) {
    return field_fault("tool", fmt::format("{} is not {}", shown(*tool), kTool));
  }
  return "";
}

std::string samples_list_fault(const Json& object) {
  const Json* samples = suite::field_of(object, "samples");
  // The list has to be there, but it may be empty.
  if (samples == nullptr || !samples->is_array()) {
    return field_fault("samples", samples == nullptr
                                      ? "missing (bench-report lists every sample it read)"
                                      : fmt::format("{} is not a list", shown(*samples)));
  }
  for (std::size_t i = 0; i < samples->size(); ++i) {
    if (const std::string fault = sample_fault((*samples)[i]); !fault.empty()) {
      // A fault starting with ":" is about the entry itself and joins without a dot, as in
      // "samples[2]: 5 is not a sample (an object)". One that starts with a field gets the dot, as
      // in "samples[2].seconds: missing".
      return fmt::format("samples[{}]{}{}", i, fault.starts_with(":") ? "" : ".", fault);
    }
  }
  return "";
}

}  // namespace

std::optional<Json> parse_saved_document(std::string_view text, std::string& error) {
  CheckingHandler checks;
  // sax_parse returns false both for a syntax error and for a callback that refused, and `error`
  // is written in that case alone. The check for repeated keys has to happen here, because a built
  // Json no longer shows them.
  if (!Json::sax_parse(text, &checks)) {
    error = checks.fault();
    return std::nullopt;
  }
  // parse throws on text it can't read, so it runs only on text that the first pass accepted.
  return Json::parse(text);
}

std::string sample_fault(const Json& entry) {
  if (!entry.is_object()) {
    // The leading colon tells samples_list_fault that no field name follows.
    return fmt::format(": {} is not a sample (an object)", shown(entry));
  }
  const Json* program = suite::field_of(entry, "program");
  if (program == nullptr) {
    return field_fault("program", "missing");
  }
  if (!program->is_string() || !suite::program_from_name(program->get<std::string>())) {
    return field_fault("program", fmt::format("{} is not a program of the suite", shown(*program)));
  }
  const Json* quantity = suite::field_of(entry, "quantity");
  if (quantity == nullptr) {
    return field_fault("quantity", "missing");
  }
  // The quantity is kept, not just tested, because the rule for the seconds depends on it.
  const auto known = quantity->is_string() ? quantity_from_name(quantity->get<std::string>())
                                           : std::nullopt;
  if (!known) {
    return field_fault("quantity", fmt::format("{} is not a quantity bench-report measures",
                                               shown(*quantity)));
  }
  // A setting and a repetition count from 1, an index from 0.
  if (const std::string fault = first_fault(
          whole_number_fault(entry, "setting", 1, true, "a team or world size"),
          whole_number_fault(entry, "repetition", 1, true, "a repetition"),
          whole_number_fault(entry, "index", 0, true, "a pass, thread or rank"));
      !fault.empty()) {
    return fault;
  }
  const Json* seconds = suite::field_of(entry, "seconds");
  if (seconds == nullptr) {
    return field_fault("seconds", "missing");
  }
  // A barrier wait may be zero (the thread that arrives last waits for
  // nobody); every other time is above zero.
  const bool zero_allowed = *known == Quantity::barrier_wait;
  // The order matters: get<double> is reached only for a number. A value of 0 passes for a barrier
  // wait, while for another quantity the message ends in "above 0".
  if (!seconds->is_number() || !std::isfinite(seconds->get<double>()) ||
      seconds->get<double>() < 0.0 || (seconds->get<double>() == 0.0 && !zero_allowed)) {
    return field_fault("seconds", fmt::format("{} is not a time (a finite number of seconds, {})",
                                              shown(*seconds),
                                              zero_allowed ? "0 or more" : "above 0"));
  }
  return "";
}

std::string results_fault(const Json& document) {
  if (!document.is_object()) {
    return fmt::format("the document: {} is not an object", shown(document));
  }
  // An object of the document's, checked by `check` ("" when absent).
  const auto object_fault = [&document](std::string_view key, auto check) -> std::string {
    const Json* object = suite::field_of(document, key);
    if (object == nullptr) {
      return "";
    }
    if (!object->is_object()) {
      return field_fault(key, fmt::format("{} is not an object", shown(*object)));
    }
    // The inner check knows nothing of its place, so "threads[1]: ..." from settings_fault becomes
    // "settings.threads[1]: ..." here.
    return with_prefix(fmt::format("{}.", key), check(*object));
  };
  // The order decides which fault is told when there are several, so a file from another tool is
  // named as such before its details. The context is checked just for being an object; its fields
  // are not looked at.
  return first_fault(
      tool_fault(document),
      whole_number_fault(document, "schema_version", 0, false, "a schema version"),
      state_fault(document), steps_fault(document),
      object_fault("settings", settings_fault),
      object_fault("validation", [](const Json& v) { return boolean_fault(v, "passed"); }),
      object_fault("context", [](const Json&) { return std::string(); }),
      samples_list_fault(document));
}

std::string journal_line_fault(const Json& line) {
  if (!line.is_object()) {
    return fmt::format("the line: {} is not an object", shown(line));
  }
  const Json* program = suite::field_of(line, "program");
  // A line needs its own program, setting and repetition beside the samples, which name theirs as
  // well. No "tool" is asked for, and the schema version may be absent.
  return first_fault(
      whole_number_fault(line, "schema_version", 0, false, "a schema version"),
      program != nullptr && program->is_string() &&
              suite::program_from_name(program->get<std::string>())
          ? ""
          : field_fault("program",
                        program == nullptr
                            ? "missing"
                            : fmt::format("{} is not a program of the suite", shown(*program))),
      whole_number_fault(line, "setting", 1, true, "a team or world size"),
      whole_number_fault(line, "repetition", 1, true, "a repetition"),
      samples_list_fault(line));
}

}  // namespace report
