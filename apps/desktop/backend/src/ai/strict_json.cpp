/*
 * Reads one JSON record in a single pass, without building a document tree. The parser sends its
 * events to `RecordReader`, which matches them to the fields of a `RecordSpec`, by key for an
 * object and by position for an array. Values land in spec order, unknown keys are skipped with
 * all they contain, and the first problem stops the parse with an error text.
 */
#include "ai/strict_json.hpp"

#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace orvane::ai {

namespace {

using json = nlohmann::json;

// How the error texts name the value that was met.
std::string describe_string(const std::string& s) { return "string " + json(s).dump(); }
std::string describe_integer(long long v) { return fmt::format("integer `{}`", v); }
std::string describe_unsigned(unsigned long long v) { return fmt::format("integer `{}`", v); }
std::string describe_float(double v) { return fmt::format("floating point `{}`", v); }

std::string_view expectation_of(FieldKind kind) {
  switch (kind) {
    case FieldKind::Text:
    case FieldKind::OptionalText: return "a string";
    case FieldKind::TextList: return "a sequence";
    case FieldKind::Number:
    case FieldKind::OptionalNumber: return "f64";
  }
  return "a value";
}

class RecordReader final : public nlohmann::json_sax<json> {
 public:
  // The three lists share one index: slot i of `values_` and `seen_` belongs to field i of the
  // spec. The spec is held by reference and must outlive the reader.
  explicit RecordReader(const RecordSpec& spec) : spec_(spec), values_(spec.fields.size()), seen_(spec.fields.size()) {}

  // Empties the reader, so it is called once, after a successful parse.
  std::vector<FieldValue> take_values() { return std::move(values_); }
  const std::string& error() const { return error_; }

  bool null() override { return scalar("null", std::monostate{}); }
  bool boolean(bool v) override { return scalar(v ? "boolean `true`" : "boolean `false`", std::monostate{}); }
  bool number_integer(number_integer_t v) override { return scalar(describe_integer(v), static_cast<double>(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(describe_unsigned(v), static_cast<double>(v)); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(describe_float(v), v); }
  bool string(string_t& v) override { return scalar(describe_string(v), v); }
  // JSON text never produces this event; the SAX interface requires the method.
  bool binary(binary_t&) override { return fail("invalid type: byte array, expected a value"); }

  bool start_object(std::size_t) override { return open(Container::Object); }
  bool start_array(std::size_t) override { return open(Container::Array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (skip_depth_ > 0 || depth_ != 1) return true;  // keys inside a skipped value
    current_.reset();
    for (std::size_t i = 0; i < spec_.fields.size(); ++i) {
      if (spec_.fields[i].key != k) continue;
      // Only the record's own fields are checked for repeats; an unknown key may occur any number
      // of times.
      if (seen_[i]) return fail(fmt::format("duplicate field `{}`", k));
      seen_[i] = true;
      current_ = i;
      return true;
    }
    skip_next_ = true;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    // Keeps a text that is already set, so a more specific error is not overwritten by the
    // parser's.
    if (error_.empty()) error_ = ex.what();
    return false;
  }

 private:
  enum class Container { Object, Array };

  bool fail(std::string text) {
    error_ = std::move(text);
    return false;
  }

  // Which field the value at hand fills: nullopt while skipping an unknown key's value.
  std::optional<std::size_t> target() {
    // The array form advances `position_`, so this must be called exactly once per element.
    if (top_ == Container::Array) {
      if (position_ >= spec_.fields.size()) return std::nullopt;
      return position_++;
    }
    return current_;
  }

  bool type_error(const std::string& met, std::string_view expected) {
    return fail(fmt::format("invalid type: {}, expected {}", met, expected));
  }

  template <class V>
  bool scalar(const std::string& met, V value) {
    if (skip_depth_ > 0) return true;
    if (depth_ == 0) return type_error(met, spec_.expectation);
    // Checked before `target()`, so that list elements do not use up positions of the record.
    // `open` has already put the vector into the slot.
    if (in_list_) {
      if constexpr (std::is_same_v<V, std::string>) {
        std::get<std::vector<std::string>>(values_[*list_field_]).push_back(std::move(value));
        return true;
      } else {
        return type_error(met, "a string");
      }
    }
    if (top_ == Container::Object && skip_next_) {
      // `key` does not clear the flag when it meets a known field, so it must be cleared here, or
      // the next field's value would be dropped too.
      skip_next_ = false;
      return true;
    }
    auto field = target();
    // Unknown keys were handled above, so having no field here means an array with more elements
    // than the spec has fields.
    if (!field) return too_long();
    const auto kind = spec_.fields[*field].kind;
    const bool optional = kind == FieldKind::OptionalText || kind == FieldKind::OptionalNumber;
    if constexpr (std::is_same_v<V, std::monostate>) {
      // Booleans arrive as `monostate` too, so the text tells them from null. A null leaves the
      // slot as constructed, while in an object the key still counts as seen.
      if (optional && met == "null") return true;
    } else if constexpr (std::is_same_v<V, std::string>) {
      if (kind == FieldKind::Text || kind == FieldKind::OptionalText) {
        values_[*field] = std::move(value);
        return true;
      }
    } else {
      // Whole numbers are accepted as well: `1` is stored as 1.0.
      if (kind == FieldKind::Number || kind == FieldKind::OptionalNumber) {
        values_[*field] = value;
        return true;
      }
    }
    return type_error(met, expectation_of(kind));
  }

  bool open(Container container) {
    // Counts nesting inside a skipped value. For an unknown key holding `[{"a":1}]` the depth goes
    // 1, 2, 1, 0, and reading resumes at 0.
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    // The outermost container is the record itself, and its type decides between matching by key
    // and by position.
    if (depth_ == 0) {
      top_ = container;
      depth_ = 1;
      return true;
    }
    const char* met = container == Container::Object ? "map" : "sequence";
    if (in_list_) return type_error(met, "a string");
    if (top_ == Container::Object && skip_next_) {
      skip_next_ = false;
      skip_depth_ = 1;
      return true;
    }
    auto field = target();
    if (!field) return too_long();
    if (container == Container::Array && spec_.fields[*field].kind == FieldKind::TextList) {
      // Stored before any element arrives, so `[]` gives an empty list and not an unset slot.
      values_[*field] = std::vector<std::string>{};
      in_list_ = true;
      list_field_ = field;
      return true;
    }
    return type_error(met, expectation_of(spec_.fields[*field].kind));
  }

  bool close() {
    // Innermost state first: a skipped value, then a text list, and only then the end of the
    // record.
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    if (in_list_) {
      in_list_ = false;
      return true;
    }
    depth_ = 0;
    return top_ == Container::Object ? finish_object() : finish_array();
  }

  bool finish_object() {
    // Reports the first missing field in spec order, not in the order of the text.
    for (std::size_t i = 0; i < spec_.fields.size(); ++i)
      if (spec_.fields[i].required && !seen_[i]) return fail(fmt::format("missing field `{}`", spec_.fields[i].key));
    return true;
  }

  bool finish_array() {
    // The array form never fills `seen_`, so the minimum length stands in for the required flags.
    // With seven fields and a minimum of six, six elements pass and five fail with "invalid length
    // 5".
    if (position_ < spec_.min_array_elements) return length_error(position_);
    return true;
  }

  bool length_error(std::size_t count) {
    // Names the full field count, even when fewer elements would be accepted.
    return fail(fmt::format("invalid length {}, expected {} with {} elements", count, spec_.expectation,
                            spec_.fields.size()));
  }

  bool too_long() { return fail(fmt::format("trailing elements: expected {} with {} elements", spec_.expectation, spec_.fields.size())); }

  const RecordSpec& spec_;
  std::vector<FieldValue> values_;
  std::vector<bool> seen_;
  std::string error_;
  Container top_ = Container::Object;
  int depth_ = 0;             // 1 inside the record's own object or array
  int skip_depth_ = 0;        // nesting inside a skipped value
  bool skip_next_ = false;    // the next value belongs to an unknown key
  bool in_list_ = false;      // inside a text-list field
  std::optional<std::size_t> list_field_;
  std::optional<std::size_t> current_;
  std::size_t position_ = 0;  // array form: the next field
};

}  // namespace

tl::expected<std::vector<FieldValue>, std::string> read_strict_record(std::string_view json_text,
                                                                     const RecordSpec& spec) {
  RecordReader reader(spec);
  // `true` refuses anything but whitespace after the record, and `false` refuses comments. A
  // handler returning false ends the parse at once.
  const bool ok = json::sax_parse(json_text, &reader, json::input_format_t::json, true, false);
  if (!ok) {
    if (!reader.error().empty()) return tl::unexpected(reader.error());
    return tl::unexpected(std::string("invalid JSON"));
  }
  return reader.take_values();
}

}  // namespace orvane::ai
