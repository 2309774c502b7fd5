/*
 * Turns JSON text into either a tree or a list of typed record fields by handling the parser's SAX
 * events; a handler that returns false ends the read. The tree path leaves a marker where a key
 * was repeated, and FieldSet then reads its fields by position and remembers the first failure.
 * The record path fills its fields during the parse without building a tree, and tracks whether
 * the value at hand is a field, a list element or something to skip. Both go through the same
 * parse call and hand back errors as text.
 */
#include "base/strict_json.hpp"

#include <limits>
#include <set>
#include <type_traits>

#include <fmt/format.h>

#include "base/bounded_excerpt.hpp"
#include "base/json_value_description.hpp"

namespace orvane::strict_json {

namespace {

using json = nlohmann::json;

// What every strict reader shares: one value only and the first failure kept. Each reader keeps
// its own record of the keys met, as its policy on repeated keys needs.
class StrictSax : public nlohmann::json_sax<json> {
 public:
  const std::string& error() const { return error_; }

  // JSON text has no byte arrays, but the SAX interface requires the handler.
  bool binary(binary_t&) override { return fail("invalid type: byte array, expected a value"); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    // The reader's text quotes the token it stopped in, which can be megabytes long.
    if (error_.empty()) error_ = bounded_excerpt(ex.what());
    return false;
  }

 protected:
  // The false result stops the parser, so handlers end with `return fail(...)` and no later event
  // replaces the text.
  bool fail(std::string text) {
    error_ = std::move(text);
    return false;
  }

 private:
  std::string error_;
};

// Runs `reader` over the whole text; false with the reader's error when it stops.
template <class Reader>
tl::expected<void, std::string> run(std::string_view text, Reader& reader) {
  if (json::sax_parse(text, &reader, json::input_format_t::json, true, false)) return {};
  if (!reader.error().empty()) return tl::unexpected(reader.error());
  return tl::unexpected(std::string("invalid JSON"));
}

// Builds the tree from the top down: a container is put in its final place when it starts, and
// `open_` points to those still being filled, innermost last.
class TreeBuilder final : public StrictSax {
 public:
  explicit TreeBuilder(DuplicateKeys duplicates) : duplicates_(duplicates) {}

  // Moves the tree out, so call it once, after a successful run.
  json take_root() { return std::move(root_); }

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  bool number_float(number_float_t v, const string_t&) override { return put(v); }
  bool string(string_t& v) override { return put(std::move(v)); }

  bool start_object(std::size_t) override {
    json* object = place(json::object());
    open_.push_back(object);
    // Arrays push onto `open_` but not here. A key arrives only directly inside an object, so the
    // last frame is then the right one.
    objects_.push_back({object, {}, {}});
    return true;
  }
  bool start_array(std::size_t) override {
    open_.push_back(place(json::array()));
    return true;
  }
  bool end_object() override {
    // Neither value of a repeated key is kept: the marker makes FieldSet refuse the key when a
    // record reads it, while a record that skips the key never looks.
    ObjectFrame& frame = objects_.back();
    // Written at the end because a further repeat would overwrite an earlier marker: in
    // {"a":1,"a":2} the slot holds 1, then 2, then the marker.
    for (const auto& key : frame.repeated) (*frame.object)[key] = json(json::value_t::discarded);
    objects_.pop_back();
    open_.pop_back();
    return true;
  }
  bool end_array() override {
    open_.pop_back();
    return true;
  }

  bool key(string_t& k) override {
    ObjectFrame& frame = objects_.back();
    if (!frame.seen.insert(k).second) {
      if (duplicates_ == DuplicateKeys::RefusedAnywhere) return fail(fmt::format("duplicate field `{}`", bounded_excerpt(k)));
      // A key given three times is listed twice, which only writes the same marker again.
      frame.repeated.push_back(k);
    }
    // Value events carry no key, so it is kept here for the one that follows.
    key_ = std::move(k);
    return true;
  }

 private:
  struct ObjectFrame {
    json* object;
    std::set<std::string> seen;
    std::vector<std::string> repeated;
  };

  bool put(json value) {
    place(std::move(value));
    return true;
  }

  // Only the innermost open container grows, so the pointers to the ones around it stay valid.
  json* place(json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    // A repeated key finds its old slot again, so the later value replaces the earlier one until
    // the object ends.
    json& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }

  DuplicateKeys duplicates_;
  json root_;
  std::vector<json*> open_;
  std::vector<ObjectFrame> objects_;
  std::string key_;
};

// What a field of this kind wanted, for the error text; "f64" covers integers too, since number
// fields take both.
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

// A state machine for one flat record. `depth_` tells whether the record has been opened,
// `in_list_` whether a text list is open, and `skip_depth_` how deep the parse is inside an
// ignored value. The skip state is tested first, so nothing inside an ignored value is type
// checked.
class RecordReader final : public StrictSax {
 public:
  RecordReader(const RecordSpec& shape, DuplicateKeys duplicates)
      : policy_(duplicates), spec_(shape), values_(shape.fields.size()), seen_(shape.fields.size()) {}

  std::vector<FieldValue> take_values() { return std::move(values_); }

  // Null and booleans both pass std::monostate, so `scalar` tells them apart by this description;
  // a different text here would make optional fields refuse null.
  bool null() override { return scalar("null", std::monostate{}); }
  bool boolean(bool v) override { return scalar(v ? "boolean `true`" : "boolean `false`", std::monostate{}); }
  // The description keeps the exact integer for errors, while the stored field is a double and may
  // round beyond 2^53.
  bool number_integer(number_integer_t v) override { return scalar(describe_json_integer(v), static_cast<double>(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(describe_json_unsigned(v), static_cast<double>(v)); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(describe_json_float(v), v); }
  bool string(string_t& v) override { return scalar(describe_json_string(v), v); }

  bool start_object(std::size_t) override {
    // Done before `open` looks at the skip state, so a skipped object has its own key set too and
    // `end_object` can pop one in each case.
    object_opened();
    return open(Container::Object);
  }
  bool start_array(std::size_t) override { return open(Container::Array); }
  bool end_object() override {
    object_closed();
    return close();
  }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (skip_depth_ > 0 || depth_ != 1) return key_met(k, false);  // keys inside a skipped value
    current_.reset();
    std::optional<std::size_t> field;
    for (std::size_t i = 0; i < spec_.fields.size() && !field; ++i)
      if (spec_.fields[i].key == k) field = i;
    if (!key_met(k, field.has_value())) return false;
    if (!field) {
      // The next value uses this flag up, whether it is a scalar or a container.
      skip_next_ = true;
      return true;
    }
    seen_[*field] = true;
    current_ = field;
    return true;
  }

 private:
  enum class Container { Object, Array };

  void object_opened() { keys_.emplace_back(); }
  void object_closed() { keys_.pop_back(); }

  // `record_field`: the key names one of the record's own fields.
  bool key_met(const std::string& key, bool record_field) {
    // Under this policy other keys are not even recorded. A repeated record field is refused under
    // both policies.
    if (policy_ == DuplicateKeys::RefusedRecordFields && !record_field) return true;
    if (keys_.back().insert(key).second) return true;
    return fail(fmt::format("duplicate field `{}`", bounded_excerpt(key)));
  }

  // Which field the value at hand fills: nullopt past the array form's last field.
  std::optional<std::size_t> target() {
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
    // The whole text is a bare scalar such as `5`, but a record must be an object or an array.
    if (depth_ == 0) return type_error(met, spec_.expectation);
    if (in_list_) {
      if constexpr (std::is_same_v<V, std::string>) {
        std::get<std::vector<std::string>>(values_[*list_field_]).push_back(std::move(value));
        return true;
      } else {
        // A null inside a text list is refused as well, even though optional fields accept one.
        return type_error(met, "a string");
      }
    }
    if (top_ == Container::Object && skip_next_) {
      skip_next_ = false;
      return true;
    }
    auto field = target();
    if (!field) return too_long();
    const auto kind = spec_.fields[*field].kind;
    const bool optional = kind == FieldKind::OptionalText || kind == FieldKind::OptionalNumber;
    if constexpr (std::is_same_v<V, std::monostate>) {
      // The field keeps its initial std::monostate, so null reads the same as a missing field.
      if (optional && met == "null") return true;
    } else if constexpr (std::is_same_v<V, std::string>) {
      if (kind == FieldKind::Text || kind == FieldKind::OptionalText) {
        values_[*field] = std::move(value);
        return true;
      }
    } else {
      if (kind == FieldKind::Number || kind == FieldKind::OptionalNumber) {
        values_[*field] = value;
        return true;
      }
    }
    // Reached when the JSON type does not fit the kind: null in a Number field gives "invalid
    // type: null, expected f64".
    return type_error(met, expectation_of(kind));
  }

  // Decides what an opening bracket means: one more level of a skipped value, the record itself,
  // the value of an unknown key, or a text list. Other containers are type errors, because the
  // record is flat.
  bool open(Container container) {
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    if (depth_ == 0) {
      top_ = container;
      depth_ = 1;
      return true;
    }
    const char* met = container == Container::Object ? "map" : "sequence";
    if (in_list_) return type_error(met, "a string");
    if (top_ == Container::Object && skip_next_) {
      skip_next_ = false;
      // For an unknown key holding `[1,[2]]` the depth runs 1, 2, 1, 0, and at 0 the record's own
      // keys are read again.
      skip_depth_ = 1;
      return true;
    }
    auto field = target();
    if (!field) return too_long();
    if (container == Container::Array && spec_.fields[*field].kind == FieldKind::TextList) {
      // Set before any element arrives, so `[]` gives an empty list and not an absent field.
      values_[*field] = std::vector<std::string>{};
      in_list_ = true;
      list_field_ = field;
      return true;
    }
    return type_error(met, expectation_of(spec_.fields[*field].kind));
  }

  // Closes the innermost state first. Only when neither a skipped value nor a list is open does
  // the bracket end the record itself.
  bool close() {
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
    // Tests whether the key was met, not what it held: a required field of an optional kind may be
    // null. The first one missing in spec order is reported.
    for (std::size_t i = 0; i < spec_.fields.size(); ++i)
      if (spec_.fields[i].required && !seen_[i]) return fail(fmt::format("missing field `{}`", spec_.fields[i].key));
    return true;
  }

  bool finish_array() {
    // In the array form this minimum decides, not the `required` flags. With a minimum of 7, five
    // elements give "invalid length 5"; when fewer than all fields are needed, those past the last
    // element stay absent.
    if (position_ < spec_.min_array_elements) return length_error(position_);
    return true;
  }

  bool length_error(std::size_t count) {
    return fail(fmt::format("invalid length {}, expected {} with {} elements", count, spec_.expectation,
                            spec_.fields.size()));
  }

  bool too_long() {
    return fail(fmt::format("trailing elements: expected {} with {} elements", spec_.expectation, spec_.fields.size()));
  }

  DuplicateKeys policy_;
  std::vector<std::set<std::string>> keys_;  // one set of seen keys per open object
  // Held by reference, so the spec must outlive the reader.
  const RecordSpec& spec_;
  std::vector<FieldValue> values_;
  std::vector<bool> seen_;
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

tl::expected<json, std::string> parse_value(std::string_view text, DuplicateKeys duplicates) {
  TreeBuilder builder(duplicates);
  // On failure the half-built tree goes away with the builder, and the caller gets only the text.
  if (auto done = run(text, builder); !done) return tl::unexpected(std::move(done.error()));
  return builder.take_root();
}

tl::expected<std::vector<FieldValue>, std::string> read_record(std::string_view text, const RecordSpec& shape,
                                                               DuplicateKeys duplicates) {
  RecordReader reader(shape, duplicates);
  if (auto done = run(text, reader); !done) return tl::unexpected(std::move(done.error()));
  return reader.take_values();
}

// Looks up each name once and keeps a pointer into `value`, or nullptr for an absent field, so the
// getters only index. An array shorter than the names leaves the remaining fields absent.
FieldSet::FieldSet(const json& value, std::initializer_list<const char*> names, std::string_view record)
    : names_(names), values_(names.size(), nullptr), record_(record) {
  if (value.is_object()) {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      auto it = value.find(names_[i]);
      if (it == value.end()) continue;
      if (it->is_discarded()) {
        fail(fmt::format("duplicate field `{}`", names_[i]));
        // The field stays nullptr, so a getter treats it as absent, but the set has already
        // failed.
        continue;
      }
      values_[i] = &*it;
    }
  } else if (value.is_array()) {
    if (value.size() > names_.size()) {
      fail("invalid length " + std::to_string(value.size()) + ", expected " + record_);
      return;
    }
    for (std::size_t i = 0; i < value.size(); ++i) values_[i] = &value[i];
  } else {
    fail("invalid type: " + std::string(value.type_name()) + ", expected " + record_);
  }
}

// Later failures are dropped, so the order of the getter calls decides which one is reported.
void FieldSet::fail(std::string detail) {
  if (error_.empty()) error_ = std::move(detail);
}

const json* FieldSet::raw(std::size_t index) const { return values_[index]; }

bool FieldSet::is_integer(const json& v, std::int64_t min, std::int64_t max) const {
  // The parser stores non-negative integers as unsigned, and is_number_integer() is true for those
  // too, so this test must come first: 2^63 read as int64 would turn negative. `min` is not looked
  // at here, so it must not be above 0.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= static_cast<std::uint64_t>(max);
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    return n >= min && n <= max;
  }
  // 1.0 and 1e3 are stored as floating point and end here, whatever their value.
  return false;
}

// Only an absent field is called missing; a null one goes on to `default_text` and fails as a
// wrong type.
std::string FieldSet::required_text(std::size_t i) {
  if (!values_[i]) {
    fail(std::string("missing field `") + names_[i] + "`");
    return {};
  }
  return default_text(i);
}

// Absent gives an empty text without an error, but null is refused; `optional_text` is the reader
// that accepts null.
std::string FieldSet::default_text(std::size_t i) {
  const json* v = values_[i];
  if (!v) return {};
  if (!v->is_string()) {
    fail(std::string("invalid type for `") + names_[i] + "`, expected a string in " + record_);
    return {};
  }
  return v->get<std::string>();
}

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

// Absent gives 0 without an error. Use `required_i64` or `optional_i64` where that must differ
// from a written 0.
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
  // The range test above makes the narrowing exact: 2147483648 has already failed.
  return static_cast<std::int32_t>(v->get<std::int64_t>());
}

bool FieldSet::default_bool(std::size_t i) {
  const json* v = values_[i];
  if (!v) return false;
  // Nothing is converted: 0, 1, null and "true" are all refused.
  if (!v->is_boolean()) {
    fail(std::string("invalid type for `") + names_[i] + "`, expected a boolean in " + record_);
    return false;
  }
  return v->get<bool>();
}

// Absent or null gives nullopt without an error, and `[]` an empty list. One bad element drops the
// whole list and records the failure.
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

}  // namespace orvane::strict_json
