/*
 * Finds a keyword in UTF-8 text regardless of case and cuts a readable excerpt around it.
 * Lower-casing can change byte lengths, so the search runs on a lowered copy that carries a map
 * back, and the match is returned as byte offsets into the source. One kind of excerpt stays
 * within the paragraph of the match, the other cuts a plain window. Cuts are moved outward to
 * character boundaries so that no character is split.
 */
#include "base/text.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/edits.h>

#include "base/lossy_utf8.hpp"
#include "base/panic.hpp"

namespace orvane {

namespace {

// One stretch of the lower-cased text and the stretch of the source it came from. A changed
// stretch is one source character (ICU's fine edits), so any byte of it maps to that character.
struct Stretch {
  std::size_t lowered_begin, lowered_end;
  std::size_t source_begin, source_end;
  bool changed;
};

// The lower-cased text (as text::to_lower gives it) with the map back into the source.
struct Lowered {
  std::string text;
  std::vector<Stretch> stretches;
};

Lowered lower_with_offsets(std::string_view s) {
  Lowered out;
  // ICU takes 32-bit lengths, so a longer text would be cut or turn negative in the cast below.
  if (s.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) panic("text too long to lower-case");
  out.text.reserve(s.size());
  icu::StringByteSink<std::string> sink(&out.text);
  icu::Edits edits;
  UErrorCode status = U_ZERO_ERROR;
  // The empty locale means root rules, so the result does not depend on the system language.
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink, &edits, status);
  if (U_FAILURE(status)) panic(std::string("lower-casing failed: ") + u_errorName(status));
  // This iterator also yields unchanged stretches, which leaves no gaps in the map.
  auto it = edits.getFineIterator();
  while (it.next(status)) {
    const auto src = static_cast<std::size_t>(it.sourceIndex());
    const auto dst = static_cast<std::size_t>(it.destinationIndex());
    out.stretches.push_back({dst, dst + static_cast<std::size_t>(it.newLength()), src,
                             src + static_cast<std::size_t>(it.oldLength()), it.hasChange() != 0});
  }
  return out;
}

// The source character that byte `at` of the lowered text comes from, as [begin, end).
std::pair<std::size_t, std::size_t> source_character(std::string_view source, const Lowered& lowered,
                                                     std::size_t at) {
  // Stretches are in order, so this finds the first one ending after `at`.
  auto it = std::upper_bound(lowered.stretches.begin(), lowered.stretches.end(), at,
                             [](std::size_t pos, const Stretch& s) { return pos < s.lowered_end; });
  if (it == lowered.stretches.end()) return {source.size(), source.size()};
  // U+0130 takes 2 bytes and lowers to 3, so each of those 3 bytes maps to the same 2-byte source
  // character.
  if (it->changed) return {it->source_begin, it->source_end};
  // Unchanged bytes keep their distance from the stretch start; the position is then widened to
  // the whole character.
  const std::size_t pos = it->source_begin + (at - it->lowered_begin);
  return {utf8_boundary_at_or_before(source, pos), utf8_boundary_at_or_after(source, pos + 1)};
}

std::string wrap(std::string_view cut) {
  std::string out = "...";
  out.append(text::trim_white_space(cut));
  out.append("...");
  return out;
}

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> find_keyword_case_insensitive(std::string_view text,
                                                                                 std::string_view keyword) {
  // An empty needle would make `at + needle.size() - 1` below wrap around.
  if (keyword.empty()) return std::make_pair(std::size_t{0}, std::size_t{0});
  const auto lowered = lower_with_offsets(text);
  const auto needle = text::to_lower(keyword);
  const auto at = lowered.text.find(needle);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t s = source_character(text, lowered, at).first;
  // Maps the last matched byte, not the one after it, so the range ends with the character that
  // byte came from.
  const std::size_t e = source_character(text, lowered, at + needle.size() - 1).second;
  return std::make_pair(s, e);
}

std::optional<std::string> extract_keyword_context(std::string_view text, std::string_view keyword,
                                                   std::size_t window) {
  auto match = find_keyword_case_insensitive(text, keyword);
  if (!match) return std::nullopt;
  return extract_context_at(text, match->first, match->second, window);
}

std::string extract_context_at(std::string_view text, std::size_t s, std::size_t e, std::size_t window) {
  // Clamping `e` before `s` ensures s <= e <= text.size(), which the substr calls and subtractions
  // below rely on.
  e = std::min(e, text.size());
  s = std::min(s, e);
  std::string_view before = text.substr(0, s);
  std::size_t p = 0;
  // A blank line wins over a heading, even when the heading is nearer to the match.
  if (auto blank = before.rfind("\n\n"); blank != std::string_view::npos) {
    p = blank + 2;
  } else if (auto heading = before.rfind("\n#"); heading != std::string_view::npos) {
    std::size_t hash = heading + 1;
    auto newline = before.find('\n', hash);
    // Starts below the heading line. If no newline follows before the match, the match is in the
    // heading itself, which is then kept: in "x\n# A\nfoo", "foo" starts at 6 and "A" at 2.
    p = newline != std::string_view::npos ? newline + 1 : hash;
  }

  std::string_view after = text.substr(e);
  std::size_t q = text.size();
  if (auto blank = after.find("\n\n"); blank != std::string_view::npos) {
    q = e + blank;
  } else if (auto heading = after.find("\n#"); heading != std::string_view::npos) {
    q = e + heading;
  }

  std::string_view paragraph = text.substr(p, q - p);
  const std::size_t n = paragraph.size();
  // A short paragraph is returned whole and without dots. With window 100, a paragraph of 500
  // bytes and a match at 250 to 260 is cut to 150 to 360.
  if (n > 2 * window) {
    std::size_t rel_s = s - p;
    std::size_t rel_e = e - p;
    std::size_t start = rel_s > window ? rel_s - window : 0;
    std::size_t end = std::min(n, rel_e + window);
    start = utf8_boundary_at_or_before(paragraph, start);
    end = utf8_boundary_at_or_after(paragraph, end);
    return wrap(paragraph.substr(start, end - start));
  }
  return std::string(text::trim_white_space(paragraph));
}

std::optional<std::string> excerpt_around_keyword(std::string_view text, std::string_view keyword,
                                                  std::size_t window) {
  auto match = find_keyword_case_insensitive(text, keyword);
  if (!match) return std::nullopt;
  const auto [s, e] = *match;
  // Paragraphs are ignored here, and the dots are added even if the window reaches both ends of
  // the text.
  std::size_t start = s > window ? s - window : 0;
  std::size_t end = std::min(text.size(), e + window);
  start = utf8_boundary_at_or_before(text, start);
  end = utf8_boundary_at_or_after(text, end);
  return wrap(text.substr(start, end - start));
}

std::size_t utf8_boundary_before(std::string_view s, std::size_t pos) {
  // A position past the end becomes the end, which counts as a boundary. In the two bytes C3 A9,
  // position 1 moves back to 0.
  pos = std::min(pos, s.size());
  while (pos > 0 && pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) --pos;
  return pos;
}

std::size_t utf8_boundary_after(std::string_view s, std::size_t pos) {
  // The counterpart moves forward: position 1 in C3 A9 becomes 2, the end.
  pos = std::min(pos, s.size());
  while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
  return pos;
}

}  // namespace orvane
