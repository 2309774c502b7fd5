#pragma once
// The chat model's site analysis: type, niche, audience, tone, themes and content style of a site,
// asked from a handful of its posts, read strictly from the model's JSON reply, and merged into the
// rule-based profile (the model's type wins only at a confidence of 0.7 or more). Writes nothing.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/factory.hpp"
#include "app/retry.hpp"
#include "base/app_error.hpp"
#include "storage/db/posts.hpp"
#include "storage/db/site_profiles.hpp"

namespace orvane::pipeline {

// The reply record `SiteAnalysis`; the values are taken as written, unchecked.
struct SiteAnalysis {
  std::string site_type;
  std::string niche;
  std::string audience;
  std::string tone;
  std::vector<std::string> themes;
  std::string content_style;
  double confidence = 0.0;  // 0.0 when the reply leaves it out
  bool operator==(const SiteAnalysis&) const = default;
};

inline constexpr const char* kSiteAnalysisName = "Site analysis";
inline constexpr std::uint32_t kSiteAnalysisAttempts = 3;
inline constexpr std::chrono::seconds kSiteAnalysisAttemptLimit{90};
inline constexpr std::size_t kSiteAnalysisSamples = 5;
inline constexpr double kTypeConfidence = 0.7;

// The record from a reply, bare or in a ``` / ```json fence, or given as an array of the seven values
// (the confidence may be left off). None for anything else: a missing, null, repeated or mistyped
// field, a second value, an unclosed fence. Logs nothing.
std::optional<SiteAnalysis> parse_site_analysis(std::string_view reply);

// Samples up to five of `posts`, asks `provider` through the retry loop ("Site analysis", 3 attempts,
// 90 s each) and reads the reply. Failures: "No posts available for analysis", "Could not extract
// valid samples from posts", the retry loop's last failure text, "Failed to parse AI response as
// valid JSON". At most three requests, one at a time.
TextResult<SiteAnalysis> analyze_site_with_ai(const ai::ProviderHandle& provider, std::string_view site_name,
                                              const std::vector<Post>& posts,
                                              const RetryEnvironment& retry = RetryEnvironment::real());

// Writes the analysis's descriptive fields, themes joined with ", ", the confidence and the time into
// `profile`; `detected_type` only when the confidence is at least 0.7.
void apply_ai_analysis(SiteProfile& profile, const SiteAnalysis& analysis);

}  // namespace orvane::pipeline
