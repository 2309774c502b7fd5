#pragma once
// The checks and the score an anchor phrase gets once the chat model has proposed it.
#include <cstdint>
#include <string_view>

namespace orvane::analyzer {

// True when `anchor` occurs (as whole words, any letter case) in a heading line of `text`: a line that,
// trimmed, begins with "#", or is at least 4 bytes long, holds a character other than '-' and '=', and has
// no alphabetic character that is not upper case. Lines split at "\n", a "\r" before it dropped.
bool anchor_in_heading(std::string_view text, std::string_view anchor);

// Runs of non-white-space characters in `anchor`.
std::size_t anchor_word_count(std::string_view anchor);

// length part + (similarity × 0.4 + anchor bonus) + 0.15, in that order, where the length part is
// (min(target/500, 1) + min(source/500, 1)) × 0.5 × 0.2 and the bonus by word count is 0.05 for none,
// 0.1 for one, 0.2 for two to five and 0.05 for more. At most 0.95.
double opportunity_score(float similarity, std::int32_t source_word_count, std::int32_t target_word_count,
                         std::string_view anchor);

}  // namespace orvane::analyzer
