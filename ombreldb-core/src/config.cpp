/*
 * Turns a collection's settings into JSON text and back. The writer emits the members in a fixed
 * order and layout, while the reader walks the text once, by recursive descent, with a single
 * cursor shared by its parsing methods. Values land in a set of optional slots first, and a config
 * is built only after the required slots are known to be filled. A failure travels up as a message
 * plus the cursor's byte offset, and config_from_json turns that offset into a line and column at
 * the very end. The name tables, the enum order and the two name functions have to agree for a
 * written config to read back unchanged.
 */
#include "ombreldb/config.hpp"

#include <array>
#include <charconv>
#include <optional>

#include "config_format.hpp"

namespace ombreldb {

// The returned text is what gets stored in the file and must match the entry in kMetrics exactly,
// or the reader refuses it. The return after the switch is reached only by a value that matches no
// case.
std::string_view metric_name(DistanceMetric metric) {
  switch (metric) {
    case DistanceMetric::Cosine: return "Cosine";
    case DistanceMetric::Euclidean: return "Euclidean";
    case DistanceMetric::DotProduct: return "DotProduct";
    case DistanceMetric::Hamming: return "Hamming";
    case DistanceMetric::Jaccard: return "Jaccard";
  }
  return "Cosine";
}

// Same contract as metric_name, here with kModes: the spelling is part of the stored format, so
// changing it makes existing files unreadable.
std::string_view storage_mode_name(StorageMode mode) {
  switch (mode) {
    case StorageMode::Full: return "full";
    case StorageMode::Sq8: return "sq8";
    case StorageMode::Binary: return "binary";
  }
  return "full";
}

namespace {

// Appends s in quotes, escaping the quote, the backslash and the bytes below 0x20. Other bytes,
// including those of multi-byte UTF-8 sequences, are copied unchanged. It also quotes strings
// inside the reader's error messages.
void append_json_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : s) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, would pass the
    // c < 0x20 test and would index hex out of range.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xf]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

}  // namespace

// Writes all six members, including those that hold their default, so the output never depends on
// what the reader assumes for absent ones. Strings go through append_json_string, and the numbers
// and the boolean need no escaping.
std::string config_to_json(const CollectionConfig& config) {
  std::string out;
  out.reserve(128);
  out += "{\n  \"name\": ";
  append_json_string(out, config.name);
  out += ",\n  \"dimension\": " + std::to_string(config.dimension);
  out += ",\n  \"metric\": ";
  append_json_string(out, metric_name(config.metric));
  out += ",\n  \"point_count\": " + std::to_string(config.point_count);
  out += ",\n  \"storage_mode\": ";
  append_json_string(out, storage_mode_name(config.storage_mode));
  out += ",\n  \"metadata_only\": ";
  out += config.metadata_only ? "true" : "false";
  out += "\n}";
  return out;
}

namespace {

using config_format::kFields;
// The index of a name is cast straight to the enum in read_enum, so the order here must follow the
// enumerators' values. A new metric has to be added here and in metric_name together.
constexpr std::array<std::string_view, 5> kMetrics = {"Cosine", "Euclidean", "DotProduct", "Hamming", "Jaccard"};
constexpr std::array<std::string_view, 3> kModes = {"full", "sq8", "binary"};
// Bounds the recursion of skip_value, so that deeply nested input in an unknown member cannot
// exhaust the call stack.
constexpr int kMaxDepth = 128;

// pos is a byte offset into the text. Keeping the raw offset avoids counting lines until an error
// is really reported.
struct ParseError {
  std::string message;
  std::size_t pos;
};

// A strict, position-aware reader for the one record this file holds: members in any order, unknown members
// skipped whatever they hold, duplicates refused, every refusal naming its line and column.
class ConfigReader {
 public:
  explicit ConfigReader(std::string_view text) : s_(text) {}

  // Accepts an object or an array at the top level. Another valid value is consumed first so the
  // message can describe it, while a malformed one reports its own syntax error instead.
  tl::expected<CollectionConfig, ParseError> read() {
    skip_ws();
    if (at_end()) return err("EOF while parsing a value");
    tl::expected<CollectionConfig, ParseError> result;
    char c = s_[pos_];
    if (c == '{') {
      result = read_object();
    } else if (c == '[') {
      result = read_array();
    } else {
      auto what = describe_value();
      if (!what) return tl::unexpected(what.error());
      return err("invalid type: " + *what + ", expected struct CollectionConfig");
    }
    if (!result) return result;
    skip_ws();
    // Only whitespace may follow the record. Stepping over the first extra byte makes the reported
    // column point at that byte, since columns count consumed bytes.
    if (!at_end()) {
      ++pos_;
      return err("trailing characters");
    }
    return result;
  }

 private:
  bool at_end() const { return pos_ >= s_.size(); }
  void skip_ws() {
    while (!at_end() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }
  // Captures the cursor as it stands now. That is why many callers advance past the offending byte
  // before calling this: an x that is the third byte of its line is then reported as column 3.
  tl::unexpected<ParseError> err(std::string message) const { return tl::unexpected(ParseError{std::move(message), pos_}); }

  // Optional slots keep "absent" apart from a legal zero, false or empty string, which both the
  // duplicate check and the missing-field check depend on.
  struct Fields {
    std::optional<std::string> name;
    std::optional<std::uint64_t> dimension;
    std::optional<DistanceMetric> metric;
    std::optional<std::uint64_t> point_count;
    std::optional<StorageMode> storage_mode;
    std::optional<bool> metadata_only;
  };

  // Expects the cursor on the opening brace. An empty object passes the syntax part and then fails
  // on the first missing field.
  tl::expected<CollectionConfig, ParseError> read_object() {
    ++pos_;  // '{'
    Fields f;
    skip_ws();
    if (at_end()) return err("EOF while parsing an object");
    if (s_[pos_] == '}') {
      ++pos_;
    } else {
      while (true) {
        skip_ws();
        if (at_end()) return err("EOF while parsing an object");
        if (s_[pos_] != '"') {
          ++pos_;
          return err("key must be a string");
        }
        auto key = read_string();
        if (!key) return tl::unexpected(key.error());
        // Checked before the colon and the value are read, so the reported position is just after
        // the repeated key, and the second value is never parsed.
        if (already_set(*key, f)) return err("duplicate field `" + *key + "`");
        skip_ws();
        if (at_end()) return err("EOF while parsing an object");
        if (s_[pos_] != ':') {
          ++pos_;
          return err("expected `:`");
        }
        ++pos_;
        if (auto r = read_member(*key, f); !r) return tl::unexpected(r.error());
        skip_ws();
        if (at_end()) return err("EOF while parsing an object");
        if (s_[pos_] == ',') {
          // The next round demands a quote, so a comma directly before the closing brace is
          // refused with "key must be a string".
          ++pos_;
          continue;
        }
        if (s_[pos_] == '}') {
          ++pos_;
          break;
        }
        ++pos_;
        return err("expected `,` or `}`");
      }
    }
    // The first four members are required and are tested in this order, so only the first missing
    // one is named. The dereferences in the return below rely on these tests.
    if (!f.name) return err("missing field `name`");
    if (!f.dimension) return err("missing field `dimension`");
    if (!f.metric) return err("missing field `metric`");
    if (!f.point_count) return err("missing field `point_count`");
    return CollectionConfig{*f.name, *f.dimension, *f.metric, *f.point_count, f.storage_mode.value_or(StorageMode::Full),
                            f.metadata_only.value_or(false)};
  }

  // Knows only the six named members. A key outside them gives false, so unknown members may be
  // repeated without an error.
  static bool already_set(const std::string& key, const Fields& f) {
    return (key == "name" && f.name) || (key == "dimension" && f.dimension) || (key == "metric" && f.metric) ||
           (key == "point_count" && f.point_count) || (key == "storage_mode" && f.storage_mode) ||
           (key == "metadata_only" && f.metadata_only);
  }

  template <typename T, typename Read>
  tl::expected<void, ParseError> set_once(std::optional<T>& slot, std::string_view key, Read read) {
    // Runs the reader only when the slot is empty and fills the slot only when the reader
    // succeeds, so a failed value leaves it unset.
    if (slot) return err("duplicate field `" + std::string(key) + "`");
    auto v = read();
    if (!v) return tl::unexpected(v.error());
    slot = std::move(*v);
    return {};
  }

  // Picks the value reader by exact, case-sensitive key. "Name" therefore counts as unknown: its
  // value is skipped, and the object later fails for lack of "name". An unknown value must still
  // be well-formed JSON.
  tl::expected<void, ParseError> read_member(const std::string& key, Fields& f) {
    if (key == "name") return set_once(f.name, key, [&] { return read_string_value(); });
    if (key == "dimension") return set_once(f.dimension, key, [&] { return read_u64(); });
    if (key == "metric") return set_once(f.metric, key, [&] { return read_enum<DistanceMetric>(kMetrics); });
    if (key == "point_count") return set_once(f.point_count, key, [&] { return read_u64(); });
    if (key == "storage_mode") return set_once(f.storage_mode, key, [&] { return read_enum<StorageMode>(kModes); });
    if (key == "metadata_only") return set_once(f.metadata_only, key, [&] { return read_bool(); });
    return skip_value(0);
  }

  // Reads the members by position instead of by key. A shorter array is fine as long as the four
  // required values are there: ["a", 3, "Cosine", 0] gets the defaults for the last two.
  tl::expected<CollectionConfig, ParseError> read_array() {
    ++pos_;  // '['
    Fields f;
    std::size_t count = 0;
    // Reads count when it is called, so the message gives the number of values actually parsed,
    // for example 2 for ["a", 3].
    auto length_error = [&] {
      return err("invalid length " + std::to_string(count) + ", expected struct CollectionConfig with 6 elements");
    };
    while (true) {
      skip_ws();
      if (at_end()) return err("EOF while parsing a list");
      if (s_[pos_] == ']') {
        ++pos_;
        break;
      }
      if (count > 0) {
        if (s_[pos_] != ',') {
          ++pos_;
          return err("expected `,` or `]`");
        }
        ++pos_;
        skip_ws();
        if (at_end()) return err("EOF while parsing a list");
        // A comma must be followed by a value. Without this test the bracket would be passed to a
        // value reader and give a less clear message.
        if (s_[pos_] == ']') {
          ++pos_;
          return err("trailing comma");
        }
      }
      // Reached with a seventh value at the cursor. It has to come before the switch, whose
      // default branch would otherwise take that value for metadata_only.
      if (count == 6) return err("trailing characters");
      tl::expected<void, ParseError> r;
      switch (count) {
        case 0: r = set_once(f.name, kFields[0], [&] { return read_string_value(); }); break;
        case 1: r = set_once(f.dimension, kFields[1], [&] { return read_u64(); }); break;
        case 2: r = set_once(f.metric, kFields[2], [&] { return read_enum<DistanceMetric>(kMetrics); }); break;
        case 3: r = set_once(f.point_count, kFields[3], [&] { return read_u64(); }); break;
        case 4: r = set_once(f.storage_mode, kFields[4], [&] { return read_enum<StorageMode>(kModes); }); break;
        default: r = set_once(f.metadata_only, kFields[5], [&] { return read_bool(); }); break;
      }
      if (!r) return tl::unexpected(r.error());
      ++count;
    }
    // From four values on, the slots dereferenced below are filled, because the switch fills them
    // strictly in order.
    if (count < 4) return length_error();
    return CollectionConfig{*f.name, *f.dimension, *f.metric, *f.point_count, f.storage_mode.value_or(StorageMode::Full),
                            f.metadata_only.value_or(false)};
  }

  // Describes the value at the cursor for an "invalid type" message and consumes it.
  tl::expected<std::string, ParseError> describe_value() {
    skip_ws();
    if (at_end()) return err("EOF while parsing a value");
    char c = s_[pos_];
    if (c == '"') {
      auto str = read_string();
      if (!str) return tl::unexpected(str.error());
      std::string q;
      append_json_string(q, *str);
      return "string " + q;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      auto num = read_number();
      if (!num) return tl::unexpected(num.error());
      if (num->is_integer) return "integer `" + num->text + "`";
      return "floating point `" + num->text + "`";
    }
    if (c == '{') {
      // The whole container is parsed, not just its bracket, so a syntax error inside it is
      // reported in place of the type mismatch.
      if (auto r = skip_value(0); !r) return tl::unexpected(r.error());
      return std::string("map");
    }
    if (c == '[') {
      if (auto r = skip_value(0); !r) return tl::unexpected(r.error());
      return std::string("sequence");
    }
    if (auto lit = read_literal(); !lit) {
      return tl::unexpected(lit.error());
    } else {
      return *lit;
    }
  }

  // true / false / null, returned as their "invalid type" descriptions.
  tl::expected<std::string, ParseError> read_literal() {
    // Compares only the word's own length, so "trueish" matches here as true. The leftover bytes
    // are then rejected by whoever expects a comma, a closing bracket or the end.
    auto match = [&](std::string_view word) {
      if (s_.substr(pos_, word.size()) == word) {
        pos_ += word.size();
        return true;
      }
      return false;
    };
    if (match("true")) return std::string("boolean `true`");
    if (match("false")) return std::string("boolean `false`");
    if (match("null")) return std::string("null");
    ++pos_;
    return err("expected value");
  }

  // Wrong types are passed to describe_value, which moves the cursor past the value. The error
  // position is therefore the end of the unwanted value, not its start.
  tl::expected<std::string, ParseError> read_string_value() {
    skip_ws();
    if (at_end()) return err("EOF while parsing a value");
    if (s_[pos_] != '"') {
      auto what = describe_value();
      if (!what) return tl::unexpected(what.error());
      return err("invalid type: " + *what + ", expected a string");
    }
    return read_string();
  }

  tl::expected<bool, ParseError> read_bool() {
    skip_ws();
    if (at_end()) return err("EOF while parsing a value");
    if (s_.substr(pos_, 4) == "true") {
      pos_ += 4;
      return true;
    }
    if (s_.substr(pos_, 5) == "false") {
      pos_ += 5;
      return false;
    }
    auto what = describe_value();
    if (!what) return tl::unexpected(what.error());
    return err("invalid type: " + *what + ", expected a boolean");
  }

  // Keeps the digits as written, so messages can quote them exactly and range checks are left to
  // the caller. is_integer turns false as soon as a fraction or an exponent appears, so 1e2 does
  // not count as an integer.
  struct Number {
    std::string text;
    bool is_integer;
  };

  // Scans a JSON number without converting it. The cursor must already be on a minus sign or a
  // digit, because the first byte is read without an end check.
  tl::expected<Number, ParseError> read_number() {
    std::size_t start = pos_;
    bool integer = true;
    if (s_[pos_] == '-') ++pos_;
    if (at_end()) return err("EOF while parsing a value");
    // A leading zero stands alone. For 012 only the 0 is taken, and the 1 left at the cursor makes
    // the caller fail on its separator.
    if (s_[pos_] == '0') {
      ++pos_;
    } else if (s_[pos_] >= '1' && s_[pos_] <= '9') {
      while (!at_end() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    } else {
      ++pos_;
      return err("invalid number");
    }
    if (!at_end() && s_[pos_] == '.') {
      integer = false;
      ++pos_;
      if (at_end() || s_[pos_] < '0' || s_[pos_] > '9') return err("invalid number");
      while (!at_end() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    }
    if (!at_end() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      integer = false;
      ++pos_;
      if (!at_end() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (at_end() || s_[pos_] < '0' || s_[pos_] > '9') return err("invalid number");
      while (!at_end() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    }
    return Number{std::string(s_.substr(start, pos_ - start)), integer};
  }

  // Accepts only plain integers from 0 to the largest 64-bit unsigned value. 3.0 and 3e0 are
  // refused as floating point even though they equal 3.
  tl::expected<std::uint64_t, ParseError> read_u64() {
    skip_ws();
    if (at_end()) return err("EOF while parsing a value");
    char c = s_[pos_];
    if (c != '-' && (c < '0' || c > '9')) {
      auto what = describe_value();
      if (!what) return tl::unexpected(what.error());
      return err("invalid type: " + *what + ", expected u64");
    }
    auto num = read_number();
    if (!num) return tl::unexpected(num.error());
    if (!num->is_integer) return err("invalid type: floating point `" + num->text + "`, expected u64");
    // Must come before the sign test below, which would refuse it: "-0" reads as 0, while "-1" is
    // an invalid value.
    if (num->text == "-0") return std::uint64_t{0};
    if (num->text[0] == '-') return err("invalid value: integer `" + num->text + "`, expected u64");
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(num->text.data(), num->text.data() + num->text.size(), v);
    // Catches overflow: 18446744073709551615 is accepted, and one more makes from_chars report out
    // of range. The pointer test requires the whole text to be used.
    if (ec != std::errc() || p != num->text.data() + num->text.size()) {
      return err("invalid value: integer `" + num->text + "`, expected u64");
    }
    return v;
  }

  template <typename E, std::size_t N>
  tl::expected<E, ParseError> read_enum(const std::array<std::string_view, N>& names) {
    skip_ws();
    if (at_end()) return err("EOF while parsing a value");
    // Matches the word exactly and casts its index to the enum, so with kModes "sq8" at index 1
    // becomes the enumerator with value 1. On failure it lists the names from the same table.
    auto variant_of = [&](const std::string& word) -> tl::expected<E, ParseError> {
      for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == word) return static_cast<E>(i);
      }
      std::string expected = "one of ";
      for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) expected += ", ";
        expected.append("`").append(names[i]).append("`");
      }
      return err("unknown variant `" + word + "`, expected " + expected);
    };
    if (s_[pos_] == '"') {
      auto word = read_string();
      if (!word) return tl::unexpected(word.error());
      return variant_of(*word);
    }
    // A variant may also be written as an object with one key and a null value, so {"Cosine":
    // null} means the same as "Cosine". A second member is refused, because a closing brace must
    // follow the null.
    if (s_[pos_] == '{') {
      ++pos_;
      skip_ws();
      if (at_end()) return err("EOF while parsing an object");
      if (s_[pos_] != '"') {
        ++pos_;
        return err("key must be a string");
      }
      auto word = read_string();
      if (!word) return tl::unexpected(word.error());
      auto variant = variant_of(*word);
      // An unknown name is reported here, before the rest of the object is looked at.
      if (!variant) return variant;
      skip_ws();
      if (at_end()) return err("EOF while parsing an object");
      if (s_[pos_] != ':') {
        ++pos_;
        return err("expected `:`");
      }
      ++pos_;
      skip_ws();
      if (at_end()) return err("EOF while parsing a value");
      if (s_.substr(pos_, 4) != "null") {
        auto what = describe_value();
        if (!what) return tl::unexpected(what.error());
        return err("invalid type: " + *what + ", expected unit variant");
      }
      pos_ += 4;
      skip_ws();
      if (at_end()) return err("EOF while parsing an object");
      if (s_[pos_] != '}') {
        ++pos_;
        return err("expected `}`");
      }
      ++pos_;
      return variant;
    }
    auto what = describe_value();
    if (!what) return tl::unexpected(what.error());
    return err("invalid type: " + *what + ", expected value");
  }

  // Checks one value of any type and discards it, leaving the cursor just after it. Strings and
  // numbers go through the normal readers, so bad escapes or malformed numbers are refused even in
  // members that are ignored.
  tl::expected<void, ParseError> skip_value(int depth) {
    // Scalars count as a level too. With the first call at depth 0, 127 nested arrays around a
    // number pass, and 128 put the number at depth 128 and fail.
    if (depth >= kMaxDepth) return err("recursion limit exceeded");
    skip_ws();
    if (at_end()) return err("EOF while parsing a value");
    char c = s_[pos_];
    if (c == '"') {
      auto r = read_string();
      if (!r) return tl::unexpected(r.error());
      return {};
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      auto r = read_number();
      if (!r) return tl::unexpected(r.error());
      return {};
    }
    if (c == '[' || c == '{') {
      bool object = c == '{';
      const char close = object ? '}' : ']';
      const char* eof = object ? "EOF while parsing an object" : "EOF while parsing a list";
      ++pos_;
      skip_ws();
      if (at_end()) return err(eof);
      if (s_[pos_] == close) {
        ++pos_;
        return {};
      }
      while (true) {
        skip_ws();
        if (object) {
          if (at_end()) return err(eof);
          if (s_[pos_] != '"') {
            ++pos_;
            return err("key must be a string");
          }
          if (auto k = read_string(); !k) return tl::unexpected(k.error());
          skip_ws();
          if (at_end()) return err(eof);
          if (s_[pos_] != ':') {
            ++pos_;
            return err("expected `:`");
          }
          ++pos_;
        }
        if (auto r = skip_value(depth + 1); !r) return r;
        skip_ws();
        if (at_end()) return err(eof);
        if (s_[pos_] == ',') {
          ++pos_;
          skip_ws();
          // Tested here because the next round would expect a key or a value and give a less
          // precise message. At the end of the text the loop goes on, and the next read reports
          // the EOF.
          if (!at_end() && s_[pos_] == close) {
            ++pos_;
            return err("trailing comma");
          }
          continue;
        }
        if (s_[pos_] == close) {
          ++pos_;
          return {};
        }
        ++pos_;
        return err(object ? "expected `,` or `}`" : "expected `,` or `]`");
      }
    }
    auto lit = read_literal();
    if (!lit) return tl::unexpected(lit.error());
    return {};
  }

  // Encodes one code point in one to four bytes, six bits per continuation byte. 0xE9 gives C3 A9.
  // Surrogates have to be combined or refused beforehand, since they would otherwise be encoded as
  // three bytes.
  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // Reads exactly four hex digits in either case, shifting in four bits for each: 00e9 becomes
  // 0xE9. The cursor moves before the digit is checked, so an error position includes the bad one.
  tl::expected<std::uint32_t, ParseError> read_hex4() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return err("EOF while parsing a string");
      char c = s_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return err("invalid escape");
    }
    return v;
  }

  // Reads a JSON string at the cursor (which is on the opening quote).
  tl::expected<std::string, ParseError> read_string() {
    ++pos_;
    std::string out;
    while (true) {
      if (at_end()) return err("EOF while parsing a string");
      auto c = static_cast<unsigned char>(s_[pos_++]);
      if (c == '"') return out;
      // Raw control bytes, line feeds included, must be written as escapes, which is what
      // append_json_string does on the way out.
      if (c < 0x20) return err("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        continue;
      }
      if (at_end()) return err("EOF while parsing a string");
      char e = s_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          auto hi = read_hex4();
          if (!hi) return tl::unexpected(hi.error());
          std::uint32_t cp = *hi;
          // A low surrogate is valid only as the second half of a pair, which is consumed further
          // down, so finding one first is an error.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return err("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (s_.substr(pos_, 2) != "\\u") return err("unexpected end of hex escape");
            pos_ += 2;
            auto lo = read_hex4();
            if (!lo) return tl::unexpected(lo.error());
            if (*lo < 0xDC00 || *lo > 0xDFFF) return err("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default: return err("invalid escape");
      }
    }
  }

  // A view, not a copy: the text must outlive the reader.
  std::string_view s_;
  // Index of the next unread byte. It only moves forward, and the end is tested before a byte is
  // stepped over, so it stays within the size, as the substr calls require.
  std::size_t pos_ = 0;

 public:
  // Line (from 1) and column (bytes consumed on that line) of a position.
  static std::pair<std::size_t, std::size_t> line_column(std::string_view s, std::size_t pos) {
    // Counts bytes, not characters, so a two-byte UTF-8 letter adds 2 to the column. A line feed
    // resets the column to 0, so an error just after one reports column 0 of the new line.
    std::size_t line = 1, column = 0;
    for (std::size_t i = 0; i < pos && i < s.size(); ++i) {
      if (s[i] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    return {line, column};
  }
};

}  // namespace

Result<CollectionConfig> config_from_json(std::string_view text) {
  ConfigReader reader(text);
  auto result = reader.read();
  if (result) return *result;
  auto [line, column] = ConfigReader::line_column(text, result.error().pos);
  return fail(EngineError::serialization(result.error().message + " at line " + std::to_string(line) + " column " +
                                         std::to_string(column)));
}

}  // namespace ombreldb
