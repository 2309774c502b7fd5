#pragma once
// The prompt that asks the chat model for one anchor phrase of a source text that could link to a
// target page, and the reply record it prescribes (LLMAnchorResponse: anchor, reasoning, confidence).
#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::prompts {

// At most this many characters (Unicode scalar values) of the source text and of the target summary go
// into the prompt.
inline constexpr std::size_t kAnchorSourceChars = 2000;
inline constexpr std::size_t kAnchorSummaryChars = 500;

// The prompt with the first 2000 characters of `source`, the whole `title` and the first 500 characters of
// `summary` inserted unchanged (nothing escaped, no ellipsis). 23 lines, no line feed after the last.
std::string build_anchor_prompt(std::string_view source, std::string_view title, std::string_view summary);

// The first `count` characters of `text` (an ill-formed UTF-8 sequence counts as one), never cut inside one.
std::string_view first_characters(std::string_view text, std::size_t count);

}  // namespace orvane::prompts
