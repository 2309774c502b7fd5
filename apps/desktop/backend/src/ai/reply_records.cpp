/*
 * Turns a chat model's JSON reply into a `SiteAnalysis` or an `LLMAnchorResponse`. Each record has
 * a field table that drives the strict reader; the values come back in table order and are moved
 * by index into the struct. Table, indexes and struct members therefore have to change together.
 */
#include "ai/reply_records.hpp"

#include "base/strict_json.hpp"

namespace orvane::ai {

namespace {

using strict_json::DuplicateKeys;
using strict_json::FieldKind;
using strict_json::FieldValue;
using strict_json::RecordSpec;

const RecordSpec& site_analysis_spec() {
  // Built once, on the first call, and shared by reference afterwards. Six of the seven fields are
  // required; `confidence` stands last, so the optional field does not shift the indexes of the
  // others.
  static const RecordSpec shape{"struct SiteAnalysis",
                               {{"site_type", FieldKind::Text, true},
                                {"niche", FieldKind::Text, true},
                                {"audience", FieldKind::Text, true},
                                {"tone", FieldKind::Text, true},
                                {"themes", FieldKind::TextList, true},
                                {"content_style", FieldKind::Text, true},
                                {"confidence", FieldKind::Number, false}},
                               6};
  return shape;
}

const RecordSpec& anchor_response_spec() {
  static const RecordSpec shape{"struct LLMAnchorResponse",
                               {{"anchor", FieldKind::OptionalText, false},
                                {"reasoning", FieldKind::OptionalText, false},
                                {"confidence", FieldKind::OptionalNumber, false}},
                               3};
  return shape;
}

// Moves the value out, so a slot can be read only once. A slot holding another type gives `T{}`,
// which is how a left-out `confidence` becomes 0.
template <class T>
T take(FieldValue& value) {
  if (auto* v = std::get_if<T>(&value)) return std::move(*v);
  return T{};
}

// Like `take`, but keeps absence visible: a slot without a `T` gives no value instead of an empty
// one.
template <class T>
std::optional<T> take_optional(FieldValue& value) {
  if (auto* v = std::get_if<T>(&value)) return std::move(*v);
  return std::nullopt;
}

// Unknown keys are skipped whole, so only a repeat of the record's own field is refused.
tl::expected<std::vector<FieldValue>, std::string> read_reply(std::string_view text, const RecordSpec& shape) {
  return strict_json::read_record(text, shape, DuplicateKeys::RefusedRecordFields);
}

}  // namespace

tl::expected<SiteAnalysis, std::string> site_analysis_from_json(std::string_view text) {
  auto fields = read_reply(text, site_analysis_spec());
  if (!fields) return tl::unexpected(std::move(fields.error()));
  auto& f = *fields;
  // The indexes follow `site_analysis_spec`. A mismatch raises no error here: two swapped text
  // fields would trade contents, and a wrong type would come out empty.
  SiteAnalysis out;
  out.site_type = take<std::string>(f[0]);
  out.niche = take<std::string>(f[1]);
  out.audience = take<std::string>(f[2]);
  out.tone = take<std::string>(f[3]);
  out.themes = take<std::vector<std::string>>(f[4]);
  out.content_style = take<std::string>(f[5]);
  out.confidence = take<double>(f[6]);
  return out;
}

tl::expected<LLMAnchorResponse, std::string> llm_anchor_response_from_json(std::string_view text) {
  auto fields = read_reply(text, anchor_response_spec());
  if (!fields) return tl::unexpected(std::move(fields.error()));
  auto& f = *fields;
  return LLMAnchorResponse{take_optional<std::string>(f[0]), take_optional<std::string>(f[1]),
                           take_optional<double>(f[2])};
}

}  // namespace orvane::ai
