#include "analyzer/rendered_links.hpp"

#include <string>

#include <gumbo.h>

#include "analyzer/shown_occurrences.hpp"
#include "base/unicode_text.hpp"
#include "parser/html_tokens.hpp"

namespace orvane::analyzer {

bool reads_as(std::string_view words, std::string_view keyword) {
  if (keyword.empty() || text::is_blank(keyword)) return false;
  // Markup inside a link leaves its words in several text nodes, joined with the line breaks between them.
  std::string joined;
  for (const char c : text::trim_white_space(words)) {
    if (html::is_tag_space(c)) {
      if (!joined.empty() && joined.back() != ' ') joined.push_back(' ');
    } else {
      joined.push_back(c);
    }
  }
  const auto found = find_word_occurrences(joined, keyword);
  return found.size() == 1 && found[0] == TextSpan{0, joined.size()};
}

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Whether the words of `link` would stand in body text without it: a link written inside another one is
// split off it by the parser, yet the page shows it inside the other.
bool outside_other_links(std::string_view html, const ShownLink& link) {
  if (!html::opens_tag(html, link.at)) return false;
  const html::Tag start = html::read_tag(html, link.at);
  if (start.end == npos || start.end > link.end) return false;
  std::size_t close_at = html.size();
  std::size_t close_end = html.size();
  for (std::size_t p = html.find('<', link.end); p != npos; p = html.find('<', p + 1)) {
    if (!html::opens_tag(html, p)) continue;
    const html::Tag tag = html::read_tag(html, p);
    if (tag.end == npos) break;
    if (tag.is_end && tag.tag == GUMBO_TAG_A) {
      close_at = p;
      close_end = tag.end;
      break;
    }
  }
  std::string unlinked(html.substr(0, link.at));
  unlinked.append(html.substr(start.end, close_at - start.end));
  unlinked.append(html.substr(close_end));
  const std::size_t shift = start.end - link.at;
  for (const auto& region : find_rendered_text_regions(unlinked)) {
    if (region.end <= link.at) continue;
    if (region.start >= link.end - shift) break;
    if (region.kind == RegionKind::InLink) return false;
  }
  return true;
}

}  // namespace

std::vector<ShownLink> keyword_links(std::string_view html, std::string_view keyword, const LinkTest& is_target) {
  std::vector<ShownLink> out;
  if (keyword.empty() || text::is_blank(keyword)) return out;
  for (auto& link : find_shown_links(html))
    if (is_target(link.href) && reads_as(link.text, keyword) && outside_other_links(html, link))
      out.push_back(std::move(link));
  return out;
}

PlaceReading read_place(std::string_view raw, TextSpan at, std::string_view rendered, std::string_view keyword,
                        const LinkTest& is_target) {
  PlaceReading reading;
  {
    const ShownOccurrenceFinder finder(raw, rendered);
    reading.place = finder.shown_at(at, keyword);
  }
  if (!reading.place) return reading;
  for (auto& link : keyword_links(rendered, keyword, is_target)) {
    if (link.at <= reading.place->start && reading.place->end <= link.end) {
      reading.link = std::move(link);
      break;
    }
  }
  return reading;
}

}  // namespace orvane::analyzer
