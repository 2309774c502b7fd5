#pragma once
// The prompt of the chat model's site analysis: a fixed instruction, the site's name and one block per
// sample post, long sample texts cut at a sentence end.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/site_profiling.hpp"

namespace orvane::pipeline {

// The fixed instruction: 22 lines of ASCII, no line feed after the last.
extern const std::string_view kSiteAnalysisPrompt;

// Sample texts longer than this many bytes are cut.
inline constexpr std::size_t kSampleTextLimit = 1500;

// `text` when it holds at most `limit` bytes; else its longest beginning of at most `limit` bytes that
// ends on a character boundary, cut after the full stop of its last ". " (else before its last line
// feed, else not further), followed by "...". The result may exceed `limit` by those three dots.
std::string truncate_at_sentence(std::string_view text, std::size_t limit);

// "--- POST {number} ---\nTitle: ...\nURL: ...\nType: ...\nContent:\n{cut text}\n"; nothing is escaped.
std::string format_post_sample(std::size_t number, const ProfileSample& sample);

// The instruction, the site's name and the samples numbered from 1, ending in the JSON-only marker line.
std::string build_site_analysis_prompt(std::string_view site_name, const std::vector<ProfileSample>& samples);

}  // namespace orvane::pipeline
