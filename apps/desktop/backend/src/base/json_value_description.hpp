#pragma once
// How a reader names a JSON value it did not expect, in the argument and record error texts:
// "invalid type: {description}, expected {what}".
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvane {

// "null", "boolean `true`", "integer `5`", "floating point `1.5`" (in the replies' float form, see
// json_float_text), "string \"3\"" (a string longer than kExcerptLimit bytes: its start, "..." and
// its length), "sequence", "map", "bytes".
std::string describe_json_value(const nlohmann::json& value);
std::string describe_json_value(const nlohmann::ordered_json& value);
// The same for one scalar, for readers that see values one by one.
std::string describe_json_integer(std::int64_t value);
std::string describe_json_unsigned(std::uint64_t value);
std::string describe_json_float(double value);
std::string describe_json_string(std::string_view value);
// "invalid type: {description of value}, expected {expected}".
std::string invalid_type_text(const nlohmann::json& value, std::string_view expected);

}  // namespace orvane
