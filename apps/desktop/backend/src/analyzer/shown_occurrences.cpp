#include "analyzer/shown_occurrences.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "analyzer/body_parse.hpp"
#include "analyzer/wordpress_markup.hpp"

namespace orvane::analyzer {

namespace {

// The kind of the region that holds all of `span`, if one does.
std::optional<RegionKind> kind_of(const std::vector<TextRegion>& regions, TextSpan span) {
  const auto it = std::upper_bound(regions.begin(), regions.end(), span.start,
                                   [](std::size_t at, const TextRegion& r) { return at < r.end; });
  if (it == regions.end() || it->start > span.start || span.end > it->end) return std::nullopt;
  return it->kind;
}

std::vector<TextSpan> occurrences_in(std::string_view text, const ByteRanges& ranges, std::string_view keyword) {
  std::vector<TextSpan> out;
  for (const auto& [start, end] : ranges)
    for (const auto& span : find_word_occurrences(text.substr(start, end - start), keyword))
      out.push_back({start + span.start, start + span.end});
  return out;
}

// `ranges` (sorted, disjoint) less the bytes of `cut` (sorted, disjoint).
ByteRanges ranges_without(const ByteRanges& ranges, const ByteRanges& cut) {
  if (cut.empty()) return ranges;
  ByteRanges out;
  std::size_t first = 0;
  for (const auto& [start, end] : ranges) {
    while (first < cut.size() && cut[first].second <= start) ++first;
    std::size_t from = start;
    for (std::size_t k = first; k < cut.size() && cut[k].first < end; ++k) {
      if (cut[k].first > from) out.emplace_back(from, cut[k].first);
      from = std::max(from, cut[k].second);
    }
    if (from < end) out.emplace_back(from, end);
  }
  return out;
}

// The comments of `html` ("<!--" to "-->"), where block attributes are written.
ByteRanges comment_ranges(std::string_view html) {
  ByteRanges out;
  std::size_t at = 0;
  while ((at = html.find("<!--", at)) != std::string_view::npos) {
    const std::size_t end = html.find("-->", at + 4);
    out.emplace_back(at, end == std::string_view::npos ? html.size() : end + 3);
    at = out.back().second;
  }
  return out;
}

// Per range of `ranges`: how many of `cuts` (sorted) begin before it. Ranges so told apart are segments.
std::vector<std::uint32_t> segments_between(const ByteRanges& ranges, const ByteRanges& cuts) {
  std::vector<std::uint32_t> out;
  out.reserve(ranges.size());
  std::size_t k = 0;
  for (const auto& range : ranges) {
    while (k < cuts.size() && cuts[k].first < range.first) ++k;
    out.push_back(static_cast<std::uint32_t>(k));
  }
  return out;
}

TextSpan span_of(const Words& words, WordRange at) {
  return {words.start[at.first], words.end[at.second - 1]};
}

}  // namespace

ShownOccurrenceFinder::ShownOccurrenceFinder(std::string_view raw, std::string_view rendered)
    : raw_(raw), rendered_(rendered), same_(raw == rendered) {
  std::optional<BodyParse> raw_parse;
  read_regions(raw_parse);
}

ShownOccurrenceFinder::ShownOccurrenceFinder(std::string_view raw, std::string_view rendered,
                                             std::optional<BodyParse>& raw_parse)
    : raw_(raw), rendered_(rendered), same_(raw == rendered) {
  read_regions(raw_parse);
}

void ShownOccurrenceFinder::read_regions(std::optional<BodyParse>& raw_parse) {
  if (same_) {
    raw_regions_ = find_text_regions(raw_, ShortcodeNames(), raw_parse);
    return;
  }
  // The rendered content first: its tree is gone before the raw one, which the caller may keep, is made.
  rendered_data_ = scan_character_data(rendered_);
  rendered_regions_ = find_text_regions(rendered_, ShortcodeNames());
  const ShortcodeNames names = ShortcodeNames::replaced(raw_, rendered_);
  const Shortcodes shortcodes = find_shortcodes(raw_, names);
  raw_regions_ = find_text_regions(raw_, names, raw_parse);
  enclosed_ = shortcodes.enclosed;
  raw_outside_ = regions_without(raw_regions_, enclosed_);
  raw_data_ = ranges_without(scan_character_data(raw_), shortcodes.tags);
  const std::vector<std::uint32_t> segments = segments_between(raw_data_, shortcodes.tags);
  keys_.read(raw_, raw_data_, raw_words_, &segments);
  Words elsewhere;
  keys_.read(raw_, merged_ranges([&] {
               ByteRanges all = shortcodes.tags;
               const ByteRanges comments = comment_ranges(raw_);
               all.insert(all.end(), comments.begin(), comments.end());
               return all;
             }()),
             elsewhere);
  keys_.read(rendered_, rendered_data_, rendered_words_);
  alignment_.emplace(raw_words_, rendered_words_, keys_.size(), elsewhere.key);
}

ShownOccurrences ShownOccurrenceFinder::find(std::string_view keyword) const {
  ShownOccurrences out;
  if (same_) {
    for (const auto& region : raw_regions_) {
      const auto found = find_word_occurrences(raw_.substr(region.start, region.end - region.start), keyword);
      if (region.kind == RegionKind::InLink) {
        out.in_link += found.size();
        continue;
      }
      for (const auto& span : found) out.in_text.push_back({region.start + span.start, region.start + span.end});
    }
    return out;
  }
  std::vector<std::size_t> answered;  // first words of the rendered occurrences some raw one answers to
  for (const auto& span : occurrences_in(raw_, raw_data_, keyword)) {
    const auto here = kind_of(raw_regions_, span);
    if (const auto there = alignment_->counterpart(raw_words_.overlapping(span.start, span.end))) {
      answered.push_back(there->first);
      const auto shown = kind_of(rendered_regions_, span_of(rendered_words_, *there));
      if (here == RegionKind::Text && shown == RegionKind::Text)
        out.in_text.push_back(span);
      else if (here == RegionKind::InLink || shown == RegionKind::InLink)
        ++out.in_link;
      continue;
    }
    const auto outside = kind_of(raw_outside_, span);
    if (outside == RegionKind::Text)
      out.in_text.push_back(span);
    else if (outside == RegionKind::InLink)
      ++out.in_link;
    else if (here == RegionKind::Text)
      out.unplaced.push_back(span);  // enclosed by a shortcode: what it makes of the text is not known
  }
  const auto keys = keys_.lookup(keyword);
  if (!keys || keys->empty()) return out;
  std::sort(answered.begin(), answered.end());
  const Words& words = rendered_words_;
  for (std::size_t p = 0; p + keys->size() <= words.size(); ++p) {
    if (!std::equal(keys->begin(), keys->end(), words.key.begin() + static_cast<std::ptrdiff_t>(p))) continue;
    if (std::binary_search(answered.begin(), answered.end(), p)) continue;
    const auto shown = kind_of(rendered_regions_, span_of(words, {p, p + keys->size()}));
    if (shown == RegionKind::Text) out.uncertain = true;
    if (shown == RegionKind::InLink) ++out.in_link;
  }
  return out;
}

std::optional<TextSpan> same_occurrence_in(std::string_view from, TextSpan at, std::string_view to,
                                           std::string_view keyword, std::size_t window) {
  if (from == to) return at;
  WordKeys keys;
  Words before;
  Words after;
  keys.read(from, scan_character_data(from), before);
  const ByteRanges to_data = scan_character_data(to);
  keys.read(to, to_data, after);
  const WordAlignment alignment(before, after, keys.size());
  // The words a preview shows around the place all stand there still, in one certain run.
  if (!alignment.counterpart(before.overlapping(at.start - std::min(at.start, window), at.end + window)))
    return std::nullopt;
  const auto there = alignment.counterpart(before.overlapping(at.start, at.end));
  if (!there) return std::nullopt;
  const TextSpan words = span_of(after, *there);
  for (const auto& span : occurrences_in(to, to_data, keyword))
    if (span.start <= words.start && words.end <= span.end && after.overlapping(span.start, span.end) == *there)
      return span;
  return std::nullopt;
}

}  // namespace orvane::analyzer
