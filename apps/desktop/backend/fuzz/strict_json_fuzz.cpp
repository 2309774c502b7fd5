// libFuzzer target of the strict JSON reader. Whatever the input, the reader answers without a crash, never
// accepts a text that standard JSON refuses, and reads the same value as a standard parse when it accepts; a
// record it reads has every field of its shape, each of its declared kind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/strict_json.hpp"

namespace {

using orvane::strict_json::DuplicateKeys;
using orvane::strict_json::FieldKind;
using orvane::strict_json::FieldValue;
using orvane::strict_json::RecordSpec;

void require(bool ok) {
  if (!ok) std::abort();
}

const RecordSpec& shape() {
  static const RecordSpec probe{"struct Probe",
                               {{"name", FieldKind::Text, true},
                                {"tags", FieldKind::TextList, true},
                                {"score", FieldKind::Number, true},
                                {"note", FieldKind::OptionalText, false},
                                {"weight", FieldKind::OptionalNumber, false}},
                               3};
  return probe;
}

bool holds_kind(const FieldValue& value, FieldKind kind) {
  switch (kind) {
    case FieldKind::Text: return std::holds_alternative<std::string>(value);
    case FieldKind::TextList: return std::holds_alternative<std::vector<std::string>>(value);
    case FieldKind::Number: return std::holds_alternative<double>(value);
    case FieldKind::OptionalText:
      return std::holds_alternative<std::monostate>(value) || std::holds_alternative<std::string>(value);
    case FieldKind::OptionalNumber:
      return std::holds_alternative<std::monostate>(value) || std::holds_alternative<double>(value);
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const nlohmann::json standard = nlohmann::json::parse(text, nullptr, false);

  auto strict = orvane::strict_json::parse_value(text, DuplicateKeys::RefusedAnywhere);
  if (strict) {
    require(!standard.is_discarded());
    require(*strict == standard);
  }
  auto lenient = orvane::strict_json::parse_value(text, DuplicateKeys::RefusedRecordFields);
  if (lenient) require(!standard.is_discarded());
  if (strict) require(lenient.has_value());

  for (auto duplicates : {DuplicateKeys::RefusedAnywhere, DuplicateKeys::RefusedRecordFields}) {
    auto record = orvane::strict_json::read_record(text, shape(), duplicates);
    if (!record) {
      require(!record.error().empty());
      continue;
    }
    require(!standard.is_discarded());
    require(record->size() == shape().fields.size());
    for (std::size_t i = 0; i < record->size(); ++i) require(holds_kind((*record)[i], shape().fields[i].kind));
  }
  return 0;
}
