#pragma once
// Building blocks of every reply record: every key is always written, an absent value is null,
// a list is always an array, and a float is written in shortest round-trip form or as null.
#include <concepts>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane {

// The JSON text of a reply or event payload, in one line. Laid out as nlohmann's own writer does
// (invalid UTF-8 replaced), except floating-point numbers, which get the fewest digits that read
// back to the same value: nlohmann's writer now and then uses one digit more.
std::string dump_json(const nlohmann::ordered_json& value);

// The number itself, or null when it is NaN or infinite (JSON has no form for those).
nlohmann::ordered_json json_float(double value);
// Null when absent or not finite.
nlohmann::ordered_json json_float(const std::optional<double>& value);

// A plain value (text, integer, bool) or null when absent.
template <class T>
nlohmann::ordered_json json_optional(const std::optional<T>& value) {
  static_assert(!std::is_floating_point_v<T>, "use json_float for floating-point values");
  if (!value) return nullptr;
  return nlohmann::ordered_json(*value);
}

// A record as JSON: through `ordered_json to_json(const T&)`, or nlohmann's
// `void to_json(ordered_json&, const T&)` form for records that define that one.
template <class T>
nlohmann::ordered_json json_record(const T& record) {
  if constexpr (requires { { to_json(record) } -> std::same_as<nlohmann::ordered_json>; }) {
    return to_json(record);
  } else {
    return nlohmann::ordered_json(record);
  }
}

// A record, or null when absent.
template <class T>
nlohmann::ordered_json json_optional_record(const std::optional<T>& value) {
  if (!value) return nullptr;
  return json_record(*value);
}

// An array in list order; [] when empty. Records go through their `to_json`, plain values as they are.
template <class T>
nlohmann::ordered_json json_list(const std::vector<T>& items) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& item : items) {
    if constexpr (std::is_floating_point_v<T>) {
      out.push_back(json_float(static_cast<double>(item)));
    } else if constexpr (std::is_arithmetic_v<T> || std::is_convertible_v<const T&, std::string>) {
      out.push_back(item);
    } else {
      out.push_back(json_record(item));
    }
  }
  return out;
}

}  // namespace orvane
