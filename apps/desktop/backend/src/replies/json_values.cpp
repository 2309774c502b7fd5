/*
 * Writes JSON values as compact text and maps doubles to JSON numbers or null. The writer recurses
 * through objects and arrays itself so that floats at any depth reach append_json_float, and
 * leaves other scalars to the library's dump.
 */
#include "replies/json_values.hpp"

#include <cmath>

#include "base/json_float_text.hpp"

namespace orvane {

namespace {

// With this handler dump substitutes invalid UTF-8; the default one would throw.
constexpr auto kReplace = nlohmann::ordered_json::error_handler_t::replace;

void write_json(const nlohmann::ordered_json& value, std::string& out) {
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        // Wrapping the key as a JSON string lets dump quote and escape it: a"b becomes "a\"b".
        out += nlohmann::ordered_json(it.key()).dump(-1, ' ', false, kReplace);
        out += ':';
        write_json(it.value(), out);
      }
      out += '}';
      return;
    }
    case nlohmann::ordered_json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        write_json(item, out);
      }
      out += ']';
      return;
    }
    case nlohmann::ordered_json::value_t::number_float:
      append_json_float(value.get<double>(), out);
      return;
    default:
      out += value.dump(-1, ' ', false, kReplace);
      return;
  }
}

}  // namespace

std::string dump_json(const nlohmann::ordered_json& value) {
  std::string out;
  write_json(value, out);
  return out;
}

nlohmann::ordered_json json_float(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

nlohmann::ordered_json json_float(const std::optional<double>& value) {
  // Tested before dereferencing; a present NaN still becomes null in the other overload.
  if (!value) return nullptr;
  return json_float(*value);
}

}  // namespace orvane
