#include "analyzer/word_match.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include <unicode/locid.h>
#include <unicode/ubrk.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include "analyzer/typography.hpp"

namespace orvane::analyzer {

namespace {

// The lower-case form of a text, character by character, with the source character behind each byte.
struct LoweredText {
  std::string text;
  std::vector<std::size_t> origin;      // start in the source of the character behind text[i]
  std::vector<std::size_t> origin_end;  // end of that character
  std::vector<bool> piece_start;        // text[i] is the first byte of its character's lower-case form
};

// Appends the full lower-case form of the character at `i` and advances `i` past it. Invalid bytes are
// kept as they are, one at a time.
void lower_next(std::string_view s, std::size_t& i, std::string& out) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    ++i;
    return;
  }
  const std::size_t start = i;
  auto pos = static_cast<int32_t>(i);
  UChar32 cp;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), cp);
  i = static_cast<std::size_t>(pos);
  if (cp < 0) {
    out.append(s.substr(start, i - start));
    return;
  }
  icu::UnicodeString u(cp);
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(out);
}

LoweredText lower_with_origins(std::string_view s) {
  LoweredText out;
  out.text.reserve(s.size());
  out.origin.reserve(s.size());
  out.origin_end.reserve(s.size());
  out.piece_start.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    const std::size_t before = out.text.size();
    lower_next(s, i, out.text);
    for (std::size_t b = before; b < out.text.size(); ++b) {
      out.origin.push_back(start);
      out.origin_end.push_back(i);
      out.piece_start.push_back(b == before);
    }
  }
  return out;
}

std::string lower_keyword(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) lower_next(s, i, out);
  return out;
}

// Word boundaries of one text by ICU's word break rules, over the UTF-8 bytes themselves so that
// positions are byte positions. Opened on first use: most texts hold no candidate at all.
class WordBoundaries {
 public:
  explicit WordBoundaries(std::string_view text) : text_(text) {}
  WordBoundaries(const WordBoundaries&) = delete;
  WordBoundaries& operator=(const WordBoundaries&) = delete;
  ~WordBoundaries() {
    if (breaks_) ubrk_close(breaks_);
    if (utext_) utext_close(utext_);
  }

  bool at(std::size_t pos) {
    if (pos == 0 || pos == text_.size()) return true;
    if (!open()) return false;
    return ubrk_isBoundary(breaks_, static_cast<int32_t>(pos)) != 0;
  }

 private:
  bool open() {
    if (breaks_) return true;
    if (failed_) return false;
    UErrorCode status = U_ZERO_ERROR;
    utext_ = utext_openUTF8(nullptr, text_.data(), static_cast<int64_t>(text_.size()), &status);
    breaks_ = ubrk_open(UBRK_WORD, "", nullptr, 0, &status);
    if (U_SUCCESS(status)) ubrk_setUText(breaks_, utext_, &status);
    if (U_FAILURE(status)) {
      // Without word rules no position can be shown to be a boundary: find nothing rather than guess.
      failed_ = true;
      if (breaks_) ubrk_close(breaks_);
      breaks_ = nullptr;
      return false;
    }
    return true;
  }

  std::string_view text_;
  UText* utext_ = nullptr;
  UBreakIterator* breaks_ = nullptr;
  bool failed_ = false;
};

// The text in its plain spelling (typography.hpp), with the way back to the text's own positions.
class PlainText {
 public:
  explicit PlainText(std::string_view text) : source_(text) {
    if (may_fold(text)) folded_ = fold_typography(text);
  }

  std::string_view text() const { return folded_ ? std::string_view(folded_->text) : source_; }

  // The text's own span for the plain span [start, end); none when either end splits a spelling.
  std::optional<TextSpan> source_span(std::size_t start, std::size_t end) const {
    if (!folded_) return TextSpan{start, end};
    if (!at_source_boundary(*folded_, start) || !at_source_boundary(*folded_, end)) return std::nullopt;
    return TextSpan{folded_->origin[start], folded_->origin[end]};
  }

 private:
  std::string_view source_;
  std::optional<FoldedText> folded_;
};

template <class OnMatch>
void scan(std::string_view text, std::string_view keyword, OnMatch on_match) {
  if (keyword.empty() || text.empty()) return;
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return;
  const std::string needle = lower_keyword(may_fold(keyword) ? folded_spelling(keyword) : std::string(keyword));
  if (needle.empty()) return;
  // Both sides in their plain spelling: WordPress serves "men's" as "men&#8217;s" and "--" as an en dash.
  const PlainText plain(text);
  const LoweredText lowered = lower_with_origins(plain.text());
  WordBoundaries boundaries(plain.text());
  std::size_t from = 0;
  while (from + needle.size() <= lowered.text.size()) {
    const std::size_t at = lowered.text.find(needle, from);
    if (at == std::string::npos) return;
    const std::size_t end = at + needle.size();
    const bool whole_characters =
        lowered.piece_start[at] && (end == lowered.text.size() || lowered.piece_start[end]);
    if (whole_characters) {
      const std::size_t start = lowered.origin[at];
      const std::size_t stop = lowered.origin_end[end - 1];
      const auto span = plain.source_span(start, stop);
      if (span && boundaries.at(start) && boundaries.at(stop)) {
        if (!on_match(*span)) return;
        from = end;
        continue;
      }
    }
    from = at + 1;
  }
}

}  // namespace

std::vector<TextSpan> find_word_occurrences(std::string_view text, std::string_view keyword) {
  std::vector<TextSpan> out;
  scan(text, keyword, [&](TextSpan span) {
    out.push_back(span);
    return true;
  });
  return out;
}

bool contains_word_occurrence(std::string_view text, std::string_view keyword) {
  return first_word_occurrence(text, keyword).has_value();
}

std::optional<TextSpan> first_word_occurrence(std::string_view text, std::string_view keyword) {
  std::optional<TextSpan> found;
  scan(text, keyword, [&](TextSpan span) {
    found = span;
    return false;
  });
  return found;
}

}  // namespace orvane::analyzer
