#include "analyzer/shown_occurrences.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "analyzer/body_parse.hpp"
#include "analyzer/post_alignment.hpp"
#include "analyzer/wordpress_markup.hpp"
#include "base/unicode_text.hpp"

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

TextSpan span_of(const Words& words, WordRange at) {
  return {words.start[at.first], words.end[at.second - 1]};
}

bool within(const ByteRanges& ranges, TextSpan span) { return one_range_holds(ranges, span.start, span.end); }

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

ShownOccurrenceFinder::ShownOccurrenceFinder(std::string_view raw, std::string_view rendered, Placing)
    : raw_(raw), rendered_(rendered), same_(raw == rendered) {
  if (same_) return;
  rendered_data_ = scan_character_data(rendered_);
  const ByteRanges raw_scan = scan_character_data(raw_);
  align(raw_scan, find_replaced_shortcodes(raw_, raw_scan, rendered_, rendered_data_));
}

ShownOccurrenceFinder ShownOccurrenceFinder::placing(std::string_view raw, std::string_view rendered) {
  return ShownOccurrenceFinder(raw, rendered, Placing{});
}

void ShownOccurrenceFinder::align(const ByteRanges& raw_scan, const Shortcodes& shortcodes) {
  raw_data_ = ranges_without(raw_scan, shortcodes.tags);
  alignment_.emplace(
      align_post_words(raw_, raw_data_, shortcodes.tags, rendered_, rendered_data_, keys_, raw_words_, rendered_words_));
}

namespace {

// What a synced-pattern reference encloses is text the page never shows: no link goes there, and it is
// told as text the page hides. Its words stay in the alignment, so that the pattern's own copy of them,
// which WordPress prints in its place, is answered by them and takes no link either.
void leave_out_unprinted(std::string_view raw, const ByteRanges& character_data, std::vector<TextRegion>& regions,
                         ByteRanges& no_link) {
  const ByteRanges unprinted = find_unprinted_block_content(raw);
  if (unprinted.empty()) return;
  regions = regions_without(regions, unprinted);
  ByteRanges held = ranges_without(character_data, ranges_without(character_data, unprinted));
  held.insert(held.end(), no_link.begin(), no_link.end());
  no_link = merged_ranges(std::move(held));
}

}  // namespace

void ShownOccurrenceFinder::read_regions(std::optional<BodyParse>& raw_parse) {
  if (same_) {
    raw_regions_ = find_text_regions(raw_, find_shortcodes(raw_, ShortcodeNames()), raw_parse, raw_no_link_);
    leave_out_unprinted(raw_, scan_character_data(raw_), raw_regions_, raw_no_link_);
    return;
  }
  // The rendered content first: its tree is gone before the raw one, which the caller may keep, is made.
  rendered_data_ = scan_character_data(rendered_);
  {
    std::optional<BodyParse> rendered_parse;
    rendered_regions_ =
        find_text_regions(rendered_, find_shortcodes(rendered_, ShortcodeNames()), rendered_parse, rendered_no_link_);
  }
  const ByteRanges raw_scan = scan_character_data(raw_);
  const Shortcodes shortcodes = find_replaced_shortcodes(raw_, raw_scan, rendered_, rendered_data_);
  raw_regions_ = find_text_regions(raw_, shortcodes, raw_parse, raw_no_link_);
  align(raw_scan, shortcodes);
  leave_out_unprinted(raw_, raw_data_, raw_regions_, raw_no_link_);
}

namespace {

// The lower-case forms of the words of `keyword`, as the alignment reads words.
std::vector<std::string> lower_words(std::string_view keyword) {
  std::vector<std::string> out;
  WordKeys keys;
  Words words;
  keys.read(keyword, {{0, keyword.size()}}, words);
  for (std::size_t k = 0; k < words.size(); ++k) out.push_back(text::to_lower(keys.spelling(words.key[k])));
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

std::optional<TextSpan> ShownOccurrenceFinder::shown_at(TextSpan at, std::string_view keyword) const {
  if (same_) return at;
  const std::vector<std::string> own = lower_words(keyword);
  const auto certifies = [&](std::uint32_t key) {
    return !std::binary_search(own.begin(), own.end(), text::to_lower(keys_.spelling(key)));
  };
  const WordRange words = raw_words_.overlapping(at.start, at.end);
  if (words.first >= words.second) return std::nullopt;
  const auto there = alignment_->counterpart(words, certifies);
  if (!there) return std::nullopt;
  return span_of(rendered_words_, *there);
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
    out.where_no_link = occurrences_in(raw_, raw_no_link_, keyword).size();
    return out;
  }
  // The keyword's own words place nothing: a page may show them from anywhere.
  const std::vector<std::string> own = lower_words(keyword);
  const auto certifies = [&](std::uint32_t key) {
    return !std::binary_search(own.begin(), own.end(), text::to_lower(keys_.spelling(key)));
  };
  std::vector<std::size_t> answered;  // first words of the rendered occurrences some raw one answers to
  const std::vector<TextSpan> written = occurrences_in(raw_, raw_data_, keyword);
  std::size_t written_where_no_link = 0;
  for (const auto& span : written) {
    const auto here = kind_of(raw_regions_, span);
    if (within(raw_no_link_, span)) ++written_where_no_link;
    if (const auto there = alignment_->counterpart(raw_words_.overlapping(span.start, span.end), certifies)) {
      answered.push_back(there->first);
      const TextSpan shown_at = span_of(rendered_words_, *there);
      const auto shown = kind_of(rendered_regions_, shown_at);
      if (here == RegionKind::Text && shown == RegionKind::Text)
        out.in_text.push_back(span);
      else if (here == RegionKind::InLink || shown == RegionKind::InLink)
        ++out.in_link;
      else if (within(raw_no_link_, span) && !within(rendered_no_link_, shown_at))
        ++out.where_no_link;  // a caption's text WordPress shows as a paragraph; the page's own count the rest
      continue;
    }
    // What WordPress makes of the text here is not known; what the page shows tells the refusal.
    if (here == RegionKind::Text) out.unplaced.push_back(span);
  }
  std::sort(answered.begin(), answered.end());
  for (const auto& span : occurrences_in(rendered_, rendered_data_, keyword)) {
    const WordRange words = rendered_words_.overlapping(span.start, span.end);
    if (words.first < words.second && std::binary_search(answered.begin(), answered.end(), words.first)) continue;
    const auto shown = kind_of(rendered_regions_, span);
    if (shown == RegionKind::Text) out.uncertain = true;
    if (shown == RegionKind::InLink) ++out.in_link;
  }
  out.where_no_link += occurrences_in(rendered_, rendered_no_link_, keyword).size();
  // Body text whose every written source is a caption or a heading, say, has no place that could take a
  // link, whichever of them it shows.
  if (out.uncertain && !written.empty() && written_where_no_link == written.size()) {
    out.uncertain = false;
    out.where_no_link += written_where_no_link;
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
