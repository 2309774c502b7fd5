#pragma once
// Chat-model cleaning of one post's Markdown: noise (shortcodes, related posts, author bios, share prompts,
// leaked navigation ...) is removed, the article kept; a post that is mostly noise is judged "SKIP".
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "ai/provider.hpp"

namespace orvane::pipeline {

// The instruction text of the cleaning request (28 lines, 1547 bytes).
extern const std::string_view CLEANING_SYSTEM_PROMPT;

// Markdown shorter than this is returned as it is, without a request.
inline constexpr std::size_t kMinCleanableBytes = 100;

// "{prompt}\n\n---\n\nINPUT MARKDOWN:\n\n{markdown}\n\n---\n\nCLEANED MARKDOWN:".
std::string build_cleaning_prompt(std::string_view markdown);

// The cleaned text (trimmed), or none for noise: a blank input (no request), an empty reply or exactly "SKIP".
// Markdown shorter than 100 bytes comes back unchanged without a request. A provider failure is its error text.
ai::AiResult<std::optional<std::string>> clean_with_llm(const ai::AiProvider& provider, const std::string& markdown,
                                                        std::stop_token stop = {});

}  // namespace orvane::pipeline
