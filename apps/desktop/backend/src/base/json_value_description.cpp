/*
 * Words a JSON value as a short phrase for error texts, giving its kind and, for scalars other
 * than null, its content. One template switches on the value's type for both the sorted and the
 * ordered JSON classes and hands numbers and strings to the per-type functions, which callers
 * holding a bare value can also use directly. Arrays and objects are named only, so their size
 * never affects the text.
 */
#include "base/json_value_description.hpp"

#include <fmt/format.h>

#include "base/bounded_excerpt.hpp"
#include "base/json_float_text.hpp"
#include "base/lossy_utf8.hpp"

namespace orvane {

namespace {

template <class Json>
std::string describe(const Json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", v.template get<bool>());
    // Unsigned values have their own case because those above the signed 64-bit maximum would come
    // out wrong through int64_t.
    case nlohmann::json::value_t::number_unsigned: return describe_json_unsigned(v.template get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer: return describe_json_integer(v.template get<std::int64_t>());
    case nlohmann::json::value_t::number_float: return describe_json_float(v.template get<double>());
    case nlohmann::json::value_t::string: return describe_json_string(v.template get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "bytes";
  }
}

}  // namespace

std::string describe_json_value(const nlohmann::json& value) { return describe(value); }
std::string describe_json_value(const nlohmann::ordered_json& value) { return describe(value); }

std::string describe_json_integer(std::int64_t value) { return fmt::format("integer `{}`", value); }
std::string describe_json_unsigned(std::uint64_t value) { return fmt::format("integer `{}`", value); }
std::string describe_json_float(double value) { return fmt::format("floating point `{}`", json_float_text(value)); }

std::string describe_json_string(std::string_view value) {
  const auto quoted = [](std::string_view s) {
    // With the default handler, dump throws on ill-formed UTF-8; replace writes U+FFFD instead, so
    // describing a bad string cannot itself fail that way.
    return nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  if (value.size() <= kExcerptLimit) return "string " + quoted(value);
  // An echoed argument can be megabytes long: the text carries its start and its length.
  const std::size_t cut = utf8_boundary_at_or_before(value, kExcerptLimit);
  // The cut falls on a character boundary, so shortening splits no character, and the dots stand
  // outside the closing quote. The count is of the whole value in bytes, before escaping.
  return fmt::format("string {}... ({} bytes in all)", quoted(value.substr(0, cut)), value.size());
}

std::string invalid_type_text(const nlohmann::json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
}

}  // namespace orvane
