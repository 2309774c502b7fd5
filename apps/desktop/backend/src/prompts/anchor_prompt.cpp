/*
 * Builds the request text for one anchor phrase by appending fixed instructions and caller values
 * to a single string. Source and summary pass through first_characters, which bounds them by
 * characters rather than bytes, while the title goes in whole. The values land between the fixed
 * labels in call order: source, title, summary, then the rules and the two reply shapes.
 */
#include "prompts/anchor_prompt.hpp"

#include <cstdint>

#include <unicode/utf8.h>

namespace orvane::prompts {

std::string_view first_characters(std::string_view text, std::size_t count) {
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t pos = 0;
  // Stops at whichever comes first, the count or the end of the text, so a short text comes back
  // whole and an empty one stays empty.
  for (std::size_t taken = 0; taken < count && pos < length; ++taken) {
    UChar32 c;
    // U8_NEXT moves pos past one whole sequence, and past an ill-formed one too, so the loop
    // always advances.
    U8_NEXT(data, pos, length, c);
    (void)c;
  }
  // pos is a byte offset on a sequence boundary: for "éa" and a count of 1 it is 2, giving "é".
  // The view points into the caller's text and must not outlive it.
  return text.substr(0, static_cast<std::size_t>(pos));
}

std::string build_anchor_prompt(std::string_view source, std::string_view title, std::string_view summary) {
  std::string prompt;
  // Only a capacity estimate to spare reallocations; a longer prompt still grows as needed.
  prompt.reserve(2400 + source.size() / 2 + title.size() + summary.size());
  prompt +=
      "Find an anchor text phrase in the SOURCE that could link to the TARGET page. The content may be in any "
      "language \u2014 work with whatever language is present.\n"
      "\n"
      "SOURCE CONTENT:\n";
  prompt += first_characters(source, kAnchorSourceChars);
  prompt +=
      "\n"
      "\n"
      "TARGET PAGE:\n"
      "Title: ";
  prompt += title;
  prompt += "\nSummary: ";
  prompt += first_characters(summary, kAnchorSummaryChars);
  prompt +=
      "\n"
      "\n"
      "Rules:\n"
      "- The anchor MUST be an exact phrase from the body text of the source (preserve original language)\n"
      "- NEVER select text from headings (lines starting with # or in ALL CAPS)\n"
      "- NEVER select the first few words of a paragraph that repeat a heading\n"
      "- 2-5 words is ideal, natural phrases that flow in a sentence\n"
      "- Must be semantically relevant to the target topic\n"
      "- Prefer phrases in the middle of paragraphs, not at the start\n"
      "- Avoid generic/navigational phrases in any language (e.g., \"click here\", \"en savoir plus\", \"lire la "
      "suite\", \"mehr erfahren\")\n"
      "\n"
      "Respond with JSON only:\n"
      "{\"anchor\": \"exact phrase from source\", \"reasoning\": \"why this phrase links well\", \"confidence\": "
      "0.8}\n"
      "\n"
      "If no good anchor exists in the body text, respond:\n"
      "{\"anchor\": null, \"reasoning\": \"no suitable phrase found\", \"confidence\": 0}";
  return prompt;
}

}  // namespace orvane::prompts
