/*
 * Parses JSON while refusing repeated keys, and reads typed fields from a record written either as
 * an object or as a positional array. The FieldSet constructor resolves each name to a pointer
 * into the caller's JSON value, which must therefore outlive it; the readers then take an index
 * into the same name list. A reader that meets a bad value returns an empty or zero result and
 * records the problem in error_, so the results count only once that has been checked.
 */
#include "wordpress/strict_json.hpp"

#include <limits>
#include <set>

namespace orvane::wp {

namespace {

using nlohmann::json;

// Thrown out of the parser callback to abandon the parse at once. It is no json::exception, so it
// needs its own catch clause below.
struct DuplicateKey {
  std::string key;
};

}  // namespace

tl::expected<json, std::string> parse_strict_json(std::string_view body) {
  // One set of seen keys per open object.
  std::vector<std::set<std::string>> open_objects;
  json::parser_callback_t check = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case json::parse_event_t::key:
        // Only the innermost open object is checked: {"a":{"a":1}} passes, while {"a":1,"a":2}
        // stops at the second key with "duplicate field `a`".
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second)
          throw DuplicateKey{parsed.get<std::string>()};
        break;
      default:
        break;
    }
    return true;
  };
  try {
    // The last two arguments turn exceptions on and leave comments unaccepted, so malformed text
    // and JSON comments both end in the json::exception branch.
    return json::parse(body.begin(), body.end(), check, true, false);
  } catch (const DuplicateKey& d) {
    return tl::unexpected("duplicate field `" + d.key + "`");
  } catch (const json::exception& e) {
    return tl::unexpected(std::string(e.what()));
  }
}

// The order of `names` is part of the contract: it gives the readers their indexes and maps array
// elements to fields. With names {"id","title"}, both {"id":7,"title":"x"} and [7,"x"] put 7 at
// index 0. Object keys outside the list are ignored.
FieldSet::FieldSet(const json& value, std::initializer_list<const char*> names, std::string_view record)
    : names_(names), values_(names.size(), nullptr), record_(record) {
  if (value.is_object()) {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      auto it = value.find(names_[i]);
      if (it != value.end()) values_[i] = &*it;
    }
  } else if (value.is_array()) {
    if (value.size() > names_.size()) {
      fail("invalid length " + std::to_string(value.size()) + ", expected " + record_);
      return;
    }
    // A shorter array is accepted; the fields past its end stay null and read as missing.
    for (std::size_t i = 0; i < value.size(); ++i) values_[i] = &value[i];
  } else {
    fail("invalid type: " + std::string(value.type_name()) + ", expected " + record_);
  }
}

void FieldSet::fail(std::string detail) {
  // The first failure wins, so later ones cannot hide the original cause.
  if (error_.empty()) error_ = std::move(detail);
}

const json* FieldSet::raw(std::size_t index) const { return values_[index]; }

bool FieldSet::is_integer(const json& v, std::int64_t min, std::int64_t max) const {
  // Compared as unsigned, because 9223372036854775808 would turn negative if read as int64 first.
  // This branch skips `min`, which is sound because the callers pass a `min` below zero.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= static_cast<std::uint64_t>(max);
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    return n >= min && n <= max;
  }
  return false;
}

std::string FieldSet::required_text(std::size_t i) {
  if (!values_[i]) {
    fail(std::string("missing field `") + names_[i] + "`");
    return {};
  }
  return default_text(i);
}

// Only an absent field takes the default; an explicit null is not a string and records an error.
std::string FieldSet::default_text(std::size_t i) {
  const json* v = values_[i];
  if (!v) return {};
  if (!v->is_string()) {
    fail(std::string("invalid type for `") + names_[i] + "`, expected a string in " + record_);
    return {};
  }
  return v->get<std::string>();
}

// Here null counts as absent. A wrong type returns an engaged empty string, not nullopt, along
// with the recorded error.
std::optional<std::string> FieldSet::optional_text(std::size_t i) {
  if (!values_[i] || values_[i]->is_null()) return std::nullopt;
  return default_text(i);
}

std::int64_t FieldSet::required_i64(std::size_t i) {
  if (!values_[i]) {
    fail(std::string("missing field `") + names_[i] + "`");
    return 0;
  }
  return default_i64(i);
}

std::int64_t FieldSet::default_i64(std::size_t i) {
  const json* v = values_[i];
  if (!v) return 0;
  if (!is_integer(*v, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max())) {
    fail(std::string("invalid type for `") + names_[i] + "`, expected i64 in " + record_);
    return 0;
  }
  return v->get<std::int64_t>();
}

std::optional<std::int64_t> FieldSet::optional_i64(std::size_t i) {
  if (!values_[i] || values_[i]->is_null()) return std::nullopt;
  return default_i64(i);
}

std::int32_t FieldSet::default_i32(std::size_t i) {
  const json* v = values_[i];
  if (!v) return 0;
  if (!is_integer(*v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max())) {
    fail(std::string("invalid value for `") + names_[i] + "`, expected i32 in " + record_);
    return 0;
  }
  // The range check above makes this cast lossless: 2147483648 has already been refused.
  return static_cast<std::int32_t>(v->get<std::int64_t>());
}

bool FieldSet::default_bool(std::size_t i) {
  const json* v = values_[i];
  if (!v) return false;
  if (!v->is_boolean()) {
    fail(std::string("invalid type for `") + names_[i] + "`, expected a boolean in " + record_);
    return false;
  }
  return v->get<bool>();
}

// One bad element discards the whole list: [1,"x"] gives nullopt and an error, whereas [] gives an
// engaged empty list.
std::optional<std::vector<std::int64_t>> FieldSet::optional_i64_list(std::size_t i) {
  const json* v = values_[i];
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_array()) {
    fail(std::string("invalid type for `") + names_[i] + "`, expected a sequence in " + record_);
    return std::nullopt;
  }
  std::vector<std::int64_t> out;
  for (const auto& item : *v) {
    if (!is_integer(item, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max())) {
      fail(std::string("invalid element in `") + names_[i] + "`, expected i64");
      return std::nullopt;
    }
    out.push_back(item.get<std::int64_t>());
  }
  return out;
}

}  // namespace orvane::wp
