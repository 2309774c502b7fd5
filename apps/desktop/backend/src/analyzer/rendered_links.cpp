#include "analyzer/rendered_links.hpp"

#include <cstdint>
#include <string>

#include <gumbo.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "analyzer/shown_occurrences.hpp"
#include "base/html_entities.hpp"
#include "base/unicode_text.hpp"
#include "parser/html_tokens.hpp"

namespace orvane::analyzer {

namespace {

// Whether `text` (a link's source text, character references read) holds no letter and no digit.
bool without_letters(std::string_view text) {
  const auto size = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < size;) {
    UChar32 c = 0;
    std::uint32_t cp = 0;
    if (const std::size_t n = text[i] == '&' ? html::read_character_reference(text, i, cp) : 0; n > 0) {
      c = static_cast<UChar32>(cp);
      i += static_cast<std::int32_t>(n);
    } else {
      U8_NEXT(text.data(), i, size, c);
    }
    if (c >= 0 && u_isalnum(c)) return false;
  }
  return true;
}

}  // namespace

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
  if (found.size() != 1) return false;
  const std::string_view read = joined;
  return without_letters(read.substr(0, found[0].start)) && without_letters(read.substr(found[0].end));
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

std::vector<ShownLink> keyword_link_candidates(std::string_view html, std::string_view keyword,
                                               const LinkTest& is_target) {
  std::vector<ShownLink> out;
  if (keyword.empty() || text::is_blank(keyword)) return out;
  for (auto& link : find_shown_links(html))
    if (is_target(link.href) && reads_as(link.text, keyword)) out.push_back(std::move(link));
  return out;
}

std::vector<ShownLink> keyword_links(std::string_view html, std::string_view keyword, const LinkTest& is_target) {
  std::vector<ShownLink> out;
  for (auto& link : keyword_link_candidates(html, keyword, is_target))
    if (outside_other_links(html, link)) out.push_back(std::move(link));
  return out;
}

namespace {

// The keyword link of `candidates` (keyword_link_candidates of `html`) that holds `place`: only it is asked
// whether it stands inside another link, so the page is read again at most once.
std::optional<ShownLink> link_holding(std::string_view html, const std::vector<ShownLink>& candidates, TextSpan place) {
  for (const auto& link : candidates)
    if (link.at <= place.start && place.end <= link.end && outside_other_links(html, link)) return link;
  return std::nullopt;
}

// The first byte after the end tag of `link` in `html`, or the end of its words when none follows.
std::size_t link_element_end(std::string_view html, const ShownLink& link) {
  for (std::size_t p = html.find("</", link.end); p != npos; p = html.find("</", p + 2)) {
    if (!html::opens_tag(html, p)) continue;
    const html::Tag tag = html::read_tag(html, p);
    if (tag.end == npos) break;
    if (tag.is_end && tag.tag == GUMBO_TAG_A) return tag.end;
  }
  return link.end;
}

}  // namespace

PlaceReading read_place(std::string_view raw, TextSpan at, std::string_view rendered, std::string_view keyword,
                        const LinkTest& is_target) {
  PlaceReading reading;
  reading.place = ShownOccurrenceFinder::placing(raw, rendered).shown_at(at, keyword);
  if (!reading.place) return reading;
  reading.link = link_holding(rendered, keyword_link_candidates(rendered, keyword, is_target), *reading.place);
  return reading;
}

std::optional<OwnLinkReading> read_own_link(std::string_view raw, std::string_view rendered, std::string_view keyword,
                                            const LinkTest& is_target) {
  // Whether one of them stands inside another link is for the page to tell, where it is read.
  const std::vector<ShownLink> own = keyword_link_candidates(raw, keyword, is_target);
  if (own.empty()) return std::nullopt;
  OwnLinkReading reading;
  reading.link = {own.front().at, link_element_end(raw, own.front())};
  const auto finder = ShownOccurrenceFinder::placing(raw, rendered);
  std::optional<std::vector<ShownLink>> page;
  for (const auto& link : own) {
    if (!html::opens_tag(raw, link.at)) continue;
    const html::Tag start = html::read_tag(raw, link.at);
    if (start.end == npos || start.end > link.end) continue;
    const auto place = finder.shown_at({start.end, link.end}, keyword);
    if (!place) continue;
    if (!page) page = keyword_link_candidates(rendered, keyword, is_target);
    if (link_holding(rendered, *page, *place)) {
      reading.shown = true;
      reading.link = {link.at, link_element_end(raw, link)};
      break;
    }
  }
  return reading;
}

}  // namespace orvane::analyzer
