#pragma once
// The strict reading of JSON reply bodies into records: exactly one value, duplicate keys refused,
// records given as an object (unknown keys skipped) or as an array of their fields in order,
// integers without fraction or exponent and within their width.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace orvane::wp {

// The decoding failure text every client operation reports; the reader's detail stays internal.
inline constexpr const char* kDecodeError = "error decoding response body";

// Parses a whole body as one JSON value; fails on trailing data and on a key repeated in one object.
tl::expected<nlohmann::json, std::string> parse_strict_json(std::string_view body);

// The fields of one record, by position. Each reader reports its first failure into `error`
// and returns a neutral value; the caller checks `ok()` once at the end.
class FieldSet {
 public:
  // `value` must be an object (keys matched exactly) or an array of at most `names.size()` elements.
  FieldSet(const nlohmann::json& value, std::initializer_list<const char*> names, std::string_view record);

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  void fail(std::string detail);

  // nullptr when the field is absent.
  const nlohmann::json* raw(std::size_t index) const;
  const char* name(std::size_t index) const { return names_[index]; }

  std::string required_text(std::size_t i);
  std::string default_text(std::size_t i);
  std::optional<std::string> optional_text(std::size_t i);  // absent or null
  std::int64_t required_i64(std::size_t i);
  std::int64_t default_i64(std::size_t i);
  std::optional<std::int64_t> optional_i64(std::size_t i);  // absent or null
  std::int32_t default_i32(std::size_t i);
  bool default_bool(std::size_t i);
  std::optional<std::vector<std::int64_t>> optional_i64_list(std::size_t i);

 private:
  bool is_integer(const nlohmann::json& v, std::int64_t min, std::int64_t max) const;
  std::vector<const char*> names_;
  std::vector<const nlohmann::json*> values_;
  std::string record_;
  std::string error_;
};

}  // namespace orvane::wp
