#pragma once
// The records the site profiling and the anchor discovery read from the chat model's JSON replies.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace orvane::ai {

struct SiteAnalysis {
  std::string site_type;
  std::string niche;
  std::string audience;
  std::string tone;
  std::vector<std::string> themes;
  std::string content_style;
  double confidence = 0.0;  // 0 when the reply leaves it out
};

struct LLMAnchorResponse {
  std::optional<std::string> anchor;
  std::optional<std::string> reasoning;
  std::optional<double> confidence;
};

// One JSON text (an object, or an array by position) read strictly; the error is the reader's
// text, e.g. "missing field `niche`" or "duplicate field `tone`".
tl::expected<SiteAnalysis, std::string> site_analysis_from_json(std::string_view text);
tl::expected<LLMAnchorResponse, std::string> llm_anchor_response_from_json(std::string_view text);

}  // namespace orvane::ai
