/*
 * Judges an anchor phrase by where it occurs in the text and by a weighted score. The heading
 * check walks the text line by line, classifies each line by its characters alone and looks for
 * the phrase only in lines that pass. The score needs no text besides the anchor, whose word count
 * picks the bonus.
 */
#include "analyzer/anchor_rules.hpp"

#include <algorithm>
#include <cstddef>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "analyzer/word_match.hpp"
#include "base/text.hpp"
#include "base/unicode_text.hpp"

namespace orvane::analyzer {

namespace {

// True for an empty line as well; is_heading_line has already turned those away.
bool only_rule_characters(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return c == '-' || c == '='; });
}

// No alphabetic character other than an upper-case one (a letter without case does not pass).
bool has_no_lower_letters(std::string_view line) {
  const auto* data = reinterpret_cast<const uint8_t*>(line.data());
  const auto length = static_cast<int32_t>(line.size());
  int32_t pos = 0;
  while (pos < length) {
    UChar32 c;
    U8_NEXT(data, pos, length, c);
    // A malformed byte sequence decodes to a negative value and is skipped, so it neither makes
    // nor spoils a heading.
    if (c < 0) continue;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) && !u_hasBinaryProperty(c, UCHAR_UPPERCASE)) return false;
  }
  return true;
}

bool is_heading_line(std::string_view line) {
  const std::string_view t = text::trim_white_space(line);
  if (t.empty()) return false;
  if (t.front() == '#') return true;
  // The length is in bytes: "FAQ" is too short, "FAQS" passes. "2024" passes too, since digits are
  // not alphabetic, while "----" is ruled out as a rule line.
  return !only_rule_characters(t) && t.size() >= 4 && has_no_lower_letters(t);
}

}  // namespace

bool anchor_in_heading(std::string_view text, std::string_view anchor) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t newline = text.find('\n', start);
    std::string_view line =
        text.substr(start, newline == std::string_view::npos ? std::string_view::npos : newline - start);
    if (newline != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (is_heading_line(line) && contains_word_occurrence(line, anchor)) return true;
    if (newline == std::string_view::npos) break;
    start = newline + 1;
  }
  return false;
}

std::size_t anchor_word_count(std::string_view anchor) { return text::count_words(anchor); }

double opportunity_score(float similarity, std::int32_t source_word_count, std::int32_t target_word_count,
                         std::string_view anchor) {
  const std::size_t words = anchor_word_count(anchor);
  const double bonus = words == 0 ? 0.05 : words == 1 ? 0.1 : words <= 5 ? 0.2 : 0.05;
  const double length = (std::min(static_cast<double>(target_word_count) / 500.0, 1.0) +
                         std::min(static_cast<double>(source_word_count) / 500.0, 1.0)) *
                        0.5 * 0.2;
  // Similarity 0.8, 250 source words, 1000 target words and a three-word anchor give a length part
  // of (1 + 0.5) × 0.1 = 0.15, then 0.15 + (0.32 + 0.2) + 0.15 = 0.82.
  return length + (static_cast<double>(similarity) * 0.4 + bonus) + 0.15;
}

}  // namespace orvane::analyzer
