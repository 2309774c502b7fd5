/*
 * Asks a chat model for an anchor phrase and turns its reply into a suggestion, a plain "none" or
 * a failure text. The prompt goes through the retry loop, and the reply that comes back is
 * stripped of code fences, parsed as strict JSON and held against the acceptance rule. Parse
 * failures carry a fixed prefix, which is how a caller tells them from other failures.
 */
#include "analyzer/anchor_discovery.hpp"

#include <variant>

#include <fmt/format.h>

#include "base/bounded_excerpt.hpp"
#include "base/strict_json.hpp"
#include "base/text.hpp"
#include "prompts/anchor_prompt.hpp"

namespace orvane::analyzer {

namespace {

// Shared by the code that writes the failure text and the code that recognises it, so both change
// together.
constexpr std::string_view kUnreadablePrefix = "Failed to parse LLM response: ";

// The order of the fields matters: read_anchor_reply picks them by index 0, 1 and 2.
const strict_json::RecordSpec& anchor_response_shape() {
  static const strict_json::RecordSpec kShape{
      "struct LLMAnchorResponse",
      {{"anchor", strict_json::FieldKind::OptionalText, false},
       {"reasoning", strict_json::FieldKind::OptionalText, false},
       {"confidence", strict_json::FieldKind::OptionalNumber, false}},
      3};
  return kShape;
}

std::string_view strip_leading(std::string_view text, std::string_view fence) {
  while (text.substr(0, fence.size()) == fence) text.remove_prefix(fence.size());
  return text;
}

std::string_view strip_trailing(std::string_view text, std::string_view fence) {
  while (text.size() >= fence.size() && text.substr(text.size() - fence.size()) == fence)
    text.remove_suffix(fence.size());
  return text;
}

}  // namespace

std::string clean_anchor_reply(std::string_view reply) {
  std::string_view text = text::trim_white_space(reply);
  // The longer fence goes first: stripping "```" from "```json{" would leave "json{", which is not
  // JSON.
  text = strip_leading(text, "```json");
  text = strip_leading(text, "```");
  text = strip_trailing(text, "```");
  return std::string(text::trim_white_space(text));
}

AnchorOutcome read_anchor_reply(std::string_view reply) {
  const std::string cleaned = clean_anchor_reply(reply);
  auto fields = strict_json::read_record(cleaned, anchor_response_shape(), strict_json::DuplicateKeys::RefusedAnywhere);
  // A model that does not answer JSON may answer pages of prose: only an excerpt goes into the text.
  if (!fields)
    return tl::unexpected(fmt::format("{}{} - Response: {}", kUnreadablePrefix, fields.error(), bounded_excerpt(cleaned)));
  const auto* anchor = std::get_if<std::string>(&(*fields)[0]);
  const auto* reasoning = std::get_if<std::string>(&(*fields)[1]);
  const auto* confidence = std::get_if<double>(&(*fields)[2]);
  // Written as a negated comparison so that NaN is turned down too; exactly 0.5 does not pass. The
  // result is a successful outcome without a suggestion, not an error.
  if (!anchor || anchor->empty() || !confidence || !(*confidence > 0.5)) return std::optional<AnchorSuggestion>();
  return std::optional<AnchorSuggestion>(AnchorSuggestion{*anchor, reasoning ? *reasoning : std::string()});
}

bool is_unreadable_anchor_reply(std::string_view error) { return error.starts_with(kUnreadablePrefix); }

AnchorOutcome discover_anchor(const ai::ProviderHandle& provider, std::string_view source_content,
                              std::string_view target_title, std::string_view target_summary,
                              const RetryEnvironment& retry) {
  // Captured by value: an attempt the loop gives up on may still be running on its own thread.
  auto prompt = std::make_shared<const std::string>(
      prompts::build_anchor_prompt(source_content, target_title, target_summary));
  ai::ProviderHandle shared = provider;
  // Only the request sits inside the retry loop. The reply is read once afterwards, so an
  // unreadable one is not asked for again.
  auto reply = retry_with_backoff<std::string>(
      kAnchorDiscoveryName, kAnchorAttempts, kAnchorAttemptLimit,
      [shared, prompt](std::stop_token stop) { return shared->generate(*prompt, stop); }, retry);
  if (!reply) return tl::unexpected(std::move(reply.error()));
  return read_anchor_reply(*reply);
}

}  // namespace orvane::analyzer
