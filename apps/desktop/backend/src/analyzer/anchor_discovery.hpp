#pragma once
// Anchor discovery: one chat request (with retries) asking the model for a phrase of the source text
// under which a link to the target post can stand, and the strict reading of its reply.
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "ai/factory.hpp"
#include "app/retry.hpp"

namespace orvane::analyzer {

// The model's proposal: the anchor exactly as written (never empty, not trimmed) and its reasoning.
struct AnchorSuggestion {
  std::string anchor;
  std::string reasoning;
  bool operator==(const AnchorSuggestion&) const = default;
};

// A suggestion, no anchor (none), or the failure text of this one discovery.
using AnchorOutcome = tl::expected<std::optional<AnchorSuggestion>, std::string>;

inline constexpr const char* kAnchorDiscoveryName = "Anchor discovery";
inline constexpr std::uint32_t kAnchorAttempts = 3;
inline constexpr std::chrono::seconds kAnchorAttemptLimit{90};

// The reply without white space around it, leading "```json" and "```" fences and trailing "```" fences
// (exact, case-sensitive comparisons), trimmed again.
std::string clean_anchor_reply(std::string_view reply);

// Reads a cleaned reply as LLMAnchorResponse (an object, or an array of anchor, reasoning, confidence;
// unknown keys ignored, a repeated key refused) and applies the acceptance rule: a suggestion only for a
// non-empty anchor with a confidence above 0.5. An unreadable reply gives
// "Failed to parse LLM response: {reader's text} - Response: {cleaned reply as a bounded excerpt}".
AnchorOutcome read_anchor_reply(std::string_view reply);

// Whether a discovery's failure text says the model answered something that is not the JSON asked for.
bool is_unreadable_anchor_reply(std::string_view error);

// Asks `provider` (shared by concurrent discoveries) through the retry loop ("Anchor discovery", 3
// attempts, 90 s each) and reads the reply. Every failure is the outcome's text; nothing is logged here
// besides the retry loop's own lines.
AnchorOutcome discover_anchor(const ai::ProviderHandle& provider, std::string_view source_content,
                              std::string_view target_title, std::string_view target_summary,
                              const RetryEnvironment& retry = RetryEnvironment::real());

}  // namespace orvane::analyzer
