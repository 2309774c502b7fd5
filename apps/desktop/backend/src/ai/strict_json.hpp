#pragma once
// A strict reader of one JSON text into a flat record: fields matched byte for byte, unknown keys
// skipped whatever their value, a known key given twice refused, values of the wrong kind refused,
// the array form read by position. Error texts follow one style: "missing field `niche`",
// "duplicate field `anchor`", "invalid type: null, expected f64",
// "invalid length 5, expected struct SiteAnalysis with 7 elements".
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

namespace orvane::ai {

enum class FieldKind {
  Text,            // a JSON string
  TextList,        // an array of JSON strings
  Number,          // a JSON number, integer or fraction
  OptionalText,    // null (absent) or a JSON string
  OptionalNumber,  // null (absent) or a JSON number
};

struct FieldSpec {
  std::string_view key;
  FieldKind kind;
  // A required field missing from an object is an error; a missing optional one stays absent.
  bool required;
};

struct RecordSpec {
  // "struct SiteAnalysis": named by the type errors of the whole value.
  std::string_view expectation;
  std::vector<FieldSpec> fields;
  // The array form needs at least this many elements.
  std::size_t min_array_elements;
};

// One field's value: absent, a text, a list of texts or a number.
using FieldValue = std::variant<std::monostate, std::string, std::vector<std::string>, double>;

// The fields in spec order, or the error text. White space may surround the value; nothing else.
tl::expected<std::vector<FieldValue>, std::string> read_strict_record(std::string_view json_text,
                                                                     const RecordSpec& spec);

}  // namespace orvane::ai
