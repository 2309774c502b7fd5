#include "pipeline/site_analysis.hpp"

#include <array>
#include <memory>
#include <variant>

#include "base/strict_json.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "pipeline/site_analysis_prompt.hpp"
#include "pipeline/site_profiling.hpp"

namespace orvane::pipeline {

namespace {

const strict_json::RecordSpec& site_analysis_shape() {
  using strict_json::FieldKind;
  static const strict_json::RecordSpec kShape{"struct SiteAnalysis",
                                              {{"site_type", FieldKind::Text, true},
                                               {"niche", FieldKind::Text, true},
                                               {"audience", FieldKind::Text, true},
                                               {"tone", FieldKind::Text, true},
                                               {"themes", FieldKind::TextList, true},
                                               {"content_style", FieldKind::Text, true},
                                               {"confidence", FieldKind::Number, false}},
                                              6};
  return kShape;
}

constexpr std::string_view kFence = "```";

// The JSON text of a reply, or none when the reply has no place for one.
std::optional<std::string_view> json_text_of(std::string_view reply) {
  std::string_view text = text::trim_white_space(reply);
  if (text.starts_with(kFence)) {
    text.remove_prefix(text.size() >= 7 && text.substr(3, 4) == "json" ? 7 : 3);
    auto closing = text.rfind(kFence);
    if (closing == std::string_view::npos) return std::nullopt;
    return text::trim_white_space(text.substr(0, closing));
  }
  auto open = text.find('{');
  auto close = text.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  return text.substr(open, close - open + 1);
}

std::string join_themes(const std::vector<std::string>& themes) {
  std::string out;
  for (std::size_t i = 0; i < themes.size(); ++i) {
    if (i > 0) out += ", ";
    out += themes[i];
  }
  return out;
}

}  // namespace

std::optional<SiteAnalysis> parse_site_analysis(std::string_view reply) {
  auto json_text = json_text_of(reply);
  if (!json_text) return std::nullopt;
  auto fields =
      strict_json::read_record(*json_text, site_analysis_shape(), strict_json::DuplicateKeys::RefusedAnywhere);
  if (!fields) return std::nullopt;
  auto& values = *fields;
  const std::array<std::string*, 5> texts = {
      std::get_if<std::string>(&values[0]), std::get_if<std::string>(&values[1]),
      std::get_if<std::string>(&values[2]), std::get_if<std::string>(&values[3]),
      std::get_if<std::string>(&values[5])};
  auto* themes = std::get_if<std::vector<std::string>>(&values[4]);
  // The reader has checked every required field; this only guards the variant access.
  for (std::size_t i = 0; i < 5; ++i)
    if (!texts[i]) return std::nullopt;
  if (!themes) return std::nullopt;
  SiteAnalysis analysis;
  analysis.site_type = std::move(*texts[0]);
  analysis.niche = std::move(*texts[1]);
  analysis.audience = std::move(*texts[2]);
  analysis.tone = std::move(*texts[3]);
  analysis.themes = std::move(*themes);
  analysis.content_style = std::move(*texts[4]);
  if (const auto* confidence = std::get_if<double>(&values[6])) analysis.confidence = *confidence;
  return analysis;
}

TextResult<SiteAnalysis> analyze_site_with_ai(const ai::ProviderHandle& provider, std::string_view site_name,
                                              const std::vector<Post>& posts, const RetryEnvironment& retry) {
  if (posts.empty()) return tl::unexpected(std::string("No posts available for analysis"));
  const auto samples = select_profile_samples(posts, kSiteAnalysisSamples);
  if (samples.empty()) return tl::unexpected(std::string("Could not extract valid samples from posts"));
  // Shared with every attempt: one the loop gives up on may still be running on its own thread.
  auto prompt = std::make_shared<const std::string>(build_site_analysis_prompt(site_name, samples));
  ai::ProviderHandle shared = provider;
  auto reply = retry_with_backoff<std::string>(
      kSiteAnalysisName, kSiteAnalysisAttempts, kSiteAnalysisAttemptLimit,
      [shared, prompt](std::stop_token stop) { return shared->generate(*prompt, stop); }, retry);
  if (!reply) return tl::unexpected(std::move(reply.error()));
  auto analysis = parse_site_analysis(*reply);
  if (!analysis) return tl::unexpected(std::string("Failed to parse AI response as valid JSON"));
  return std::move(*analysis);
}

void apply_ai_analysis(SiteProfile& profile, const SiteAnalysis& analysis) {
  if (analysis.confidence >= kTypeConfidence) profile.detected_type = analysis.site_type;
  profile.niche = analysis.niche;
  profile.audience = analysis.audience;
  profile.tone = analysis.tone;
  profile.themes = join_themes(analysis.themes);
  profile.content_style = analysis.content_style;
  profile.ai_confidence = analysis.confidence;
  profile.analyzed_at = utc_now_rfc3339();
}

}  // namespace orvane::pipeline
