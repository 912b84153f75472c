#pragma once

// JSON conventions shared by every document the suite writes and reads.

#include <cmath>
#include <concepts>
#include <optional>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

// An empty optional is null, and null reads back as an empty optional.
template <typename T>
struct nlohmann::adl_serializer<std::optional<T>> {
  template <typename Json>
  static void to_json(Json& json, const std::optional<T>& value) {
    if (value) {
      json = *value;
    } else {
      json = nullptr;
    }
  }
  template <typename Json>
  static void from_json(const Json& json, std::optional<T>& value) {
    if (json.is_null()) {
      value.reset();
    } else {
      value = json.template get<T>();
    }
  }
};

namespace suite {

// JSON has no infinity or NaN; a figure that is not finite is written as
// null rather than as a number nlohmann would turn into null silently.
inline std::optional<double> finite_or_null(double value) {
  return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// Reading a document that another program wrote, and that may have been
// made by hand: a field that is missing, of another type or outside the
// range of its C++ type reads as absent, never as a cast that wraps.

template <typename Json>
const Json* field_of(const Json& object, std::string_view key) {
  if (!object.is_object()) {
    return nullptr;
  }
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

template <typename Json>
std::optional<double> number_field(const Json& object, std::string_view key) {
  const Json* value = field_of(object, key);
  if (value == nullptr || !value->is_number()) {
    return std::nullopt;
  }
  return value->template get<double>();
}

// An integer field of type T; a JSON number with a fraction, or one outside
// T's range, is absent.
template <std::integral T, typename Json>
std::optional<T> integer_field(const Json& object, std::string_view key) {
  const Json* value = field_of(object, key);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (value->is_number_unsigned()) {
    const auto number = value->template get<std::uint64_t>();
    return std::in_range<T>(number) ? std::optional<T>(static_cast<T>(number)) : std::nullopt;
  }
  if (value->is_number_integer()) {
    const auto number = value->template get<std::int64_t>();
    return std::in_range<T>(number) ? std::optional<T>(static_cast<T>(number)) : std::nullopt;
  }
  return std::nullopt;
}

template <typename Json>
std::optional<bool> bool_field(const Json& object, std::string_view key) {
  const Json* value = field_of(object, key);
  if (value == nullptr || !value->is_boolean()) {
    return std::nullopt;
  }
  return value->template get<bool>();
}

}  // namespace suite
