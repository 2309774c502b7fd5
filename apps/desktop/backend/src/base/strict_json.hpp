#pragma once
// Strict readers of one JSON text: exactly one value with only white space around it, no comments,
// keys matched byte for byte, a repeated key refused as the caller's policy says (for records read
// from outside: only in the members the record reads, since replies carry fields we skip). Two shapes share
// one SAX reader: the whole value as a tree (`parse_value`, then `FieldSet` for typed field reads),
// or a flat record read straight into its fields (`read_record`). Error texts follow one style:
// "missing field `niche`", "duplicate field `anchor`", "invalid type: null, expected f64",
// "invalid length 5, expected struct SiteAnalysis with 7 elements".
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace orvane::strict_json {

enum class DuplicateKeys {
  RefusedAnywhere,      // a key given twice in any object fails the read
  RefusedRecordFields,  // only a record's own field given twice fails; other repeats are skipped
};

// The whole text as one value, or the reader's detail text. A tree cannot hold both values of a
// repeated key. RefusedAnywhere: a key repeated in any object fails the read. RefusedRecordFields:
// the key keeps a discarded marker (nlohmann's `is_discarded()`) in place of its values, and
// FieldSet refuses it as "duplicate field `{}`" when a record reads that key; a key that no record
// reads (a member skipped whatever it holds) is no fault.
tl::expected<nlohmann::json, std::string> parse_value(std::string_view text,
                                                      DuplicateKeys duplicates = DuplicateKeys::RefusedRecordFields);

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

// Reads a flat record given as an object (unknown keys skipped whatever their value) or as an array
// of its fields by position, stopping at the first fault met. Returns the fields in shape order, or
// the error text. `shape` must outlive the call.
tl::expected<std::vector<FieldValue>, std::string> read_record(std::string_view text, const RecordSpec& shape,
                                                               DuplicateKeys duplicates);

// The fields of one record already read as a tree, by position. Each reader reports its first
// failure into `error` and returns a neutral value; the caller checks `ok()` once at the end.
// Integers must be written without fraction or exponent and fit their width.
class FieldSet {
 public:
  // `value` must be an object (keys matched exactly) or an array of at most `names.size()` elements;
  // it must outlive the FieldSet. A named key that parse_value marked as repeated fails the set.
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

}  // namespace orvane::strict_json
