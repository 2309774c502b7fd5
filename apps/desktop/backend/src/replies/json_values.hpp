#pragma once
// Building blocks of every reply record: every key is always written, an absent value is null,
// a list is always an array, and a float is written in shortest round-trip form or as null.
//
// The one convention: a record has `nlohmann::ordered_json to_json(const Record&)`, written with
// RecordWriter, which picks each field's form from its type:
//
//   nlohmann::ordered_json to_json(const SiteInfo& site) {
//     return RecordWriter().field("id", site.id).field("last_crawl_at", site.last_crawl_at).done();
//   }
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane {

// The JSON text of a reply or event payload, in one line. Laid out as nlohmann's own writer does
// (invalid UTF-8 replaced), except floating-point numbers, which get the fewest digits that read
// back to the same value (json_float_text): nlohmann's writer now and then uses one digit more.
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

// A record as JSON, through its `nlohmann::ordered_json to_json(const T&)`.
template <class T>
  requires requires(const T& record) {
    { to_json(record) } -> std::same_as<nlohmann::ordered_json>;
  }
nlohmann::ordered_json json_record(const T& record) {
  return to_json(record);
}

// A record, or null when absent.
template <class T>
nlohmann::ordered_json json_optional_record(const std::optional<T>& value) {
  if (!value) return nullptr;
  return json_record(*value);
}

template <class T>
nlohmann::ordered_json json_list(const std::vector<T>& items);

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
}  // namespace detail

// One field value in its reply form: texts, integers and bools as they are, floats through
// json_float, optionals as null when absent, lists as arrays, records through their `to_json`.
template <class T>
nlohmann::ordered_json reply_value(const T& value) {
  if constexpr (detail::IsOptional<T>::value) {
    if (!value) return nullptr;
    return reply_value(*value);
  } else if constexpr (std::is_floating_point_v<T>) {
    return json_float(static_cast<double>(value));
  } else if constexpr (std::is_arithmetic_v<T>) {
    return value;
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(value));
  } else if constexpr (detail::IsVector<T>::value) {
    return json_list(value);
  } else {
    return json_record(value);
  }
}

// An array in list order; [] when empty. Elements take their reply form (reply_value).
template <class T>
nlohmann::ordered_json json_list(const std::vector<T>& items) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& item : items) out.push_back(reply_value(item));
  return out;
}

// Writes one record's keys in the order the fields are added, each in its reply form.
class RecordWriter {
 public:
  RecordWriter() : object_(nlohmann::ordered_json::object()) {}

  // `key` must not have been written before.
  template <class T>
  RecordWriter& field(std::string_view key, const T& value) {
    object_.emplace(std::string(key), reply_value(value));
    return *this;
  }
  nlohmann::ordered_json done() { return std::move(object_); }

 private:
  nlohmann::ordered_json object_;
};

}  // namespace orvane
