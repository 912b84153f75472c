#pragma once

// The JSON of the driver's documents. Objects keep their keys in the order
// they were written, so results.json reads in the order of its records.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "suite/json.hpp"

namespace report {

using Json = nlohmann::ordered_json;

// Reads `key` of `object` into `value` when it is there with a type that
// fits (an integer within the range of an integral `value`); otherwise
// leaves `value` as it was. For documents a person or an older version may
// have written, where a missing field is no reason to give up.
template <typename T>
void read_field(const Json& object, std::string_view key, T& value) {
  const Json* field = suite::field_of(object, key);
  if (field == nullptr) {
    return;
  }
  if constexpr (std::is_same_v<T, bool>) {
    value = suite::bool_field(object, key).value_or(value);
  } else if constexpr (std::is_integral_v<T>) {
    value = suite::integer_field<T>(object, key).value_or(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    value = suite::number_field(object, key).value_or(value);
  } else if constexpr (std::is_same_v<T, std::optional<double>>) {
    value = suite::number_field(object, key);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (field->is_string()) {
      value = field->template get<std::string>();
    }
  } else if constexpr (std::is_same_v<T, std::vector<int>>) {
    // Element by element: nlohmann's own conversion would wrap a number past
    // int. One element that is not an int makes the whole list absent.
    if (!field->is_array()) {
      return;
    }
    std::vector<int> numbers;
    for (const Json& element : *field) {
      const auto number = suite::integer_field<int>(Json{{"n", element}}, "n");
      if (!number) {
        return;
      }
      numbers.push_back(*number);
    }
    value = std::move(numbers);
  } else if constexpr (std::is_same_v<T, std::vector<std::string>> ||
                       std::is_same_v<T, std::map<std::string, std::string>>) {
    // A list or table of the wrong element type reads as absent as a whole.
    try {
      value = field->template get<T>();
    } catch (const Json::exception&) {
    }
  } else {
    static_assert(sizeof(T) == 0, "no lenient reading for this type");
  }
}

}  // namespace report
