#pragma once
// One spelling for the text WordPress rewrites on its way to the reader. `content.rendered` comes out of
// wptexturize: "men's" is served as "men&#8217;s", "trail--shoes" as "trail&#8211;shoes", "..." as
// "&#8230;", "2x4" as "2&#215;4"; the editor's raw content keeps what the author typed, and a chunk (made
// from the rendered form) or a chat model's answer may carry either. Every comparison of a keyword with a
// text, or of the raw form with the rendered one, folds both sides here first, so that the spellings
// count as one while every position still refers to the text itself.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::analyzer {

// A text in its plain spelling, and where each byte of it comes from.
struct FoldedText {
  std::string text;
  // origin[i]: the byte offset in the source of the spelling folded byte i belongs to; every byte of one
  // folded spelling has the same origin. origin.size() == text.size() + 1, the last being the source's size.
  std::vector<std::size_t> origin;
};

// `source` (UTF-8; invalid bytes pass as they are) with character references decoded and then:
// ‘ ’ ′ to ', “ ” ″ (and '' or ``) to ", every run of hyphens, en dashes and em dashes to one '-',
// … to "...", × to 'x', ™ to "(tm)", no-break spaces to ' '. Letter case is kept.
FoldedText fold_typography(std::string_view source);

// False when the text of fold_typography is `source` itself; a quick scan of the bytes.
bool may_fold(std::string_view source);

// Just the text of fold_typography.
std::string folded_spelling(std::string_view source);

// Whether folded position `at` (at most text.size()) starts or ends a source spelling, so that a cut there
// splits no reference, dash run or rewritten character.
bool at_source_boundary(const FoldedText& folded, std::size_t at);

}  // namespace orvane::analyzer
