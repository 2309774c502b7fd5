#include "analyzer/shown_occurrences.hpp"

#include <algorithm>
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
  const std::vector<TextSpan> raw = occurrences_in(raw_, raw_data_, keyword);
  const std::vector<TextSpan> rendered = occurrences_in(rendered_, rendered_data_, keyword);
  if (raw.size() == rendered.size()) {
    for (std::size_t i = 0; i < raw.size(); ++i) {
      const auto here = kind_of(raw_regions_, raw[i]);
      const auto shown = kind_of(rendered_regions_, rendered[i]);
      if (here == RegionKind::Text && shown == RegionKind::Text)
        out.in_text.push_back(raw[i]);
      else if (here == RegionKind::InLink || shown == RegionKind::InLink)
        ++out.in_link;
    }
    return out;
  }
  for (const auto& span : raw) {
    const auto outside = kind_of(raw_outside_, span);
    if (outside == RegionKind::Text)
      out.in_text.push_back(span);
    else if (outside == RegionKind::InLink)
      ++out.in_link;
    else if (kind_of(raw_regions_, span) == RegionKind::Text)
      out.uncertain = true;  // enclosed by a shortcode: what it makes of the text is not known
  }
  std::size_t shown_as_text = 0;
  for (const auto& span : rendered) {
    const auto shown = kind_of(rendered_regions_, span);
    if (shown == RegionKind::Text) ++shown_as_text;
    if (shown == RegionKind::InLink) ++out.in_link;
  }
  if (shown_as_text > out.in_text.size()) out.uncertain = true;
  return out;
}

}  // namespace orvane::analyzer
