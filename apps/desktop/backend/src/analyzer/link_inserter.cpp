#include "analyzer/link_inserter.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "analyzer/html_text_regions.hpp"
#include "analyzer/insertion_check.hpp"
#include "analyzer/post_alignment.hpp"
#include "analyzer/rendered_links.hpp"
#include "analyzer/shown_occurrences.hpp"
#include "analyzer/word_match.hpp"
#include "analyzer/wordpress_markup.hpp"
#include "base/ascii.hpp"
#include "base/html_entities.hpp"
#include "base/text.hpp"
#include "base/url_parts.hpp"

namespace orvane::analyzer {

namespace {

// Any address serves for counting: whether a link can stand somewhere does not depend on where it points.
constexpr std::string_view kCountingUrl = "https://link.invalid/";

std::string with_link(std::string_view content, TextSpan span, std::string_view escaped_url) {
  std::string out;
  out.reserve(content.size() + escaped_url.size() + 16);
  out.append(content.substr(0, span.start));
  out.append(link_start_tag(escaped_url));
  out.append(content.substr(span.start, span.end - span.start));
  out.append("</a>");
  out.append(content.substr(span.end));
  return out;
}

// Which candidates can take a link. With `jointly`, all of them are linked in one copy of the content and
// proven together (one parse for the common case); when that copy does not hold, or without `jointly`,
// each is proven alone.
std::vector<TextSpan> linkable_spans(std::string_view content, const std::vector<TextSpan>& spans,
                                     const InsertionCheck& check, std::string_view url, bool jointly = true) {
  if (spans.empty()) return {};
  const std::string escaped = html::escape(url);
  if (jointly) {
    std::string all;
    all.reserve(content.size() + (escaped.size() + 15) * spans.size());  // <a href=""> and </a> each
    std::vector<InsertedLink> links;
    links.reserve(spans.size());
    std::size_t copied = 0;
    for (const auto& span : spans) {
      all.append(content.substr(copied, span.start - copied));
      links.push_back({all.size(), content.substr(span.start, span.end - span.start)});
      all.append(link_start_tag(escaped));
      all.append(content.substr(span.start, span.end - span.start));
      all.append("</a>");
      copied = span.end;
    }
    all.append(content.substr(copied));
    if (check.accepts_all(all, links, url)) return spans;
    // A lone candidate's copy is the one its own proof would read.
    if (spans.size() == 1) return {};
  }
  std::vector<TextSpan> out;
  for (const auto& span : spans)
    if (check.accepts(with_link(content, span, escaped), span.start, url, content.substr(span.start, span.end - span.start)))
      out.push_back(span);
  return out;
}

// The proof's reading of the raw content, made from the tree its regions were read from when there is one.
InsertionCheck raw_content_check(std::string_view raw, std::optional<BodyParse>& raw_parse) {
  if (!raw_parse) return InsertionCheck(raw);
  InsertionCheck check(*raw_parse);
  raw_parse.reset();  // the proofs to come parse trees of their own: one tree at a time
  return check;
}

bool is_blank(std::string_view text) { return text::trim_white_space(text).empty(); }

bool is_web_address(std::string_view url) {
  // As written: libcurl would also read "https:/host" and decode an escaped host.
  auto parts = parse_url(url, {.written_form = true});
  return parts && (parts->scheme == "http" || parts->scheme == "https") && !parts->host.empty();
}

struct Linked {
  std::string content;
  TextSpan span;
};

// Whether the keyword stands as words inside a shortcode tag of the raw content: one WordPress replaced, or
// one of any name with attributes.
bool in_shortcode_tag(const PostContent& content, std::string_view keyword) {
  ByteRanges tags = find_attribute_shortcode_tags(content.raw);
  if (content.raw != content.rendered) {
    const Shortcodes replaced = find_replaced_shortcodes(content.raw, content.rendered);
    tags.insert(tags.end(), replaced.tags.begin(), replaced.tags.end());
  }
  for (const auto& [start, end] : merged_ranges(std::move(tags)))
    if (contains_word_occurrence(content.raw.substr(start, end - start), keyword)) return true;
  return false;
}

// The link at the `occurrence`-th linkable occurrence, or at the one at `at` when given.
TextResult<Linked> link_occurrence(const PostContent& content, std::string_view keyword, std::string_view target_url,
                                   std::uint32_t occurrence, std::optional<TextSpan> at = std::nullopt) {
  if (keyword.empty() || is_blank(keyword)) return tl::unexpected(std::string("Keyword cannot be empty"));
  if (target_url.empty()) return tl::unexpected(std::string("Target URL cannot be empty"));
  if (!is_web_address(target_url)) return tl::unexpected(std::string("Target URL must be an http or https address"));
  const std::string_view raw = content.raw;
  std::optional<BodyParse> raw_parse;
  const ShownOccurrences candidates = ShownOccurrenceFinder(raw, content.rendered, raw_parse).find(keyword);
  std::vector<TextSpan> linkable;
  if (at) {
    if (std::find(candidates.in_text.begin(), candidates.in_text.end(), *at) != candidates.in_text.end()) {
      const InsertionCheck check = raw_content_check(raw, raw_parse);
      std::string result = with_link(raw, *at, html::escape(target_url));
      if (check.accepts(result, at->start, target_url, raw.substr(at->start, at->end - at->start)))
        return Linked{std::move(result), *at};
      return tl::unexpected(unlinkable_text(Unlinkable::ChangesPage, keyword));
    }
    if (std::find(candidates.unplaced.begin(), candidates.unplaced.end(), *at) != candidates.unplaced.end())
      return tl::unexpected(unlinkable_text(Unlinkable::UncertainPlace, keyword));
    return tl::unexpected(fmt::format("Keyword '{}' can no longer take a link at the place the preview showed", keyword));
  }
  if (!candidates.in_text.empty()) {
    const InsertionCheck check = raw_content_check(raw, raw_parse);
    linkable = linkable_spans(raw, candidates.in_text, check, target_url);
    if (occurrence >= 1 && occurrence <= linkable.size()) {
      TextSpan span = linkable[occurrence - 1];
      std::string result = with_link(raw, span, html::escape(target_url));
      // What is given out is proven on its own, whatever the joint proof said; should the two disagree,
      // every candidate is proven alone and counted again. A lone candidate's joint proof was of this
      // very text.
      if (candidates.in_text.size() == 1 ||
          check.accepts(result, span.start, target_url, raw.substr(span.start, span.end - span.start)))
        return Linked{std::move(result), span};
      linkable = linkable_spans(raw, candidates.in_text, check, target_url, false);
      if (occurrence <= linkable.size()) {
        span = linkable[occurrence - 1];
        return Linked{with_link(raw, span, html::escape(target_url)), span};
      }
    }
  }
  if (!linkable.empty())
    return tl::unexpected(
        fmt::format("Occurrence {} not found (only {} occurrences available)", occurrence, linkable.size()));
  UnlinkableReasons reasons(content);
  return tl::unexpected(
      unlinkable_text(reasons.why(keyword, candidates, !candidates.in_text.empty(), raw_parse), keyword));
}

// Whether the keyword stands in `html` past `stop`, where the markup scan stopped reading it.
bool stands_past(std::string_view html, std::size_t stop, std::string_view keyword) {
  return stop != std::string_view::npos && contains_word_occurrence(html.substr(stop), keyword);
}

std::string excerpt_around(std::string_view text, TextSpan span, std::size_t window) {
  const std::size_t start = utf8_boundary_before(text, span.start > window ? span.start - window : 0);
  const std::size_t end = utf8_boundary_after(text, span.end + std::min(window, text.size() - span.end));
  std::string out = "...";
  out.append(text::trim_white_space(text.substr(start, end - start)));
  out.append("...");
  return out;
}

}  // namespace

std::string link_start_tag(std::string_view escaped_url) {
  std::string tag = "<a href=\"";
  tag.append(escaped_url).append("\">");
  return tag;
}

TextResult<std::string> insert_link(std::string_view content, std::string_view keyword, std::string_view target_url,
                                    std::uint32_t occurrence) {
  return insert_link(PostContent{content, content}, keyword, target_url, occurrence);
}

std::uint32_t count_insertable_occurrences(std::string_view content, std::string_view keyword) {
  return InsertableOccurrenceCounter(content).count(keyword);
}

std::uint32_t count_insertable_occurrences(const PostContent& content, std::string_view keyword) {
  return InsertableOccurrenceCounter(content).count(keyword);
}

std::string unlinkable_text(Unlinkable why, std::string_view keyword) {
  switch (why) {
    case Unlinkable::UnreadableMarkup: return unreadable_markup_error(keyword);
    case Unlinkable::ChangesPage:
      return fmt::format(
          "Keyword '{}' stands as text, but a link around it would change how a browser reads the HTML around it. "
          "Nothing was written; the link can be added in the WordPress editor.",
          keyword);
    case Unlinkable::UncertainPlace: return uncertain_place_error(keyword);
    case Unlinkable::InLink: return fmt::format("Keyword '{}' is already inside an existing link", keyword);
    case Unlinkable::NoLinkPlace: return no_link_place_error(keyword);
    case Unlinkable::ShortcodeTag: return shortcode_tag_error(keyword);
    case Unlinkable::NotInContent: break;
  }
  return fmt::format("Keyword '{}' not found in content", keyword);
}

bool UnlinkableReasons::raw_has_tree(const std::optional<BodyParse>& raw_parse) {
  if (raw_parse) return raw_parse->document() != nullptr;
  if (!raw_tree_) raw_tree_ = BodyParse(content_.raw).document() != nullptr;
  return *raw_tree_;
}

bool UnlinkableReasons::rendered_has_tree() {
  if (content_.raw == content_.rendered) return true;  // the raw form's answer stands for both
  if (!rendered_tree_) rendered_tree_ = BodyParse(content_.rendered).document() != nullptr;
  return *rendered_tree_;
}

Unlinkable UnlinkableReasons::why(std::string_view keyword, const ShownOccurrences& found, bool proofs_refused,
                                  const std::optional<BodyParse>& raw_parse) {
  if (!scan_stops_) {
    scan_stops_.emplace(character_data_scan_stop(content_.raw), content_.raw == content_.rendered
                                                                   ? std::string_view::npos
                                                                   : character_data_scan_stop(content_.rendered));
  }
  // Markup that cannot be read hides where the keyword stands: no other reason could be told true. Text
  // in the raw form was found only through its tree.
  if (contains_word_occurrence(content_.raw, keyword) &&
      ((!proofs_refused && !raw_has_tree(raw_parse)) || !rendered_has_tree() ||
       stands_past(content_.raw, scan_stops_->first, keyword) ||
       stands_past(content_.rendered, scan_stops_->second, keyword)))
    return Unlinkable::UnreadableMarkup;
  if (proofs_refused) return Unlinkable::ChangesPage;
  // From here on, what the page shows decides: a raw occurrence with no certain place is told by it too.
  if (found.uncertain) return Unlinkable::UncertainPlace;
  if (found.in_link > 0) return Unlinkable::InLink;
  if (found.where_no_link > 0) return Unlinkable::NoLinkPlace;
  if (in_shortcode_tag(content_, keyword)) return Unlinkable::ShortcodeTag;
  return Unlinkable::NotInContent;
}

std::string unreadable_markup_error(std::string_view keyword) {
  return fmt::format(
      "Keyword '{}' cannot be linked: the post's HTML is nested too deeply or malformed in a way that cannot be "
      "read safely. Nothing was written; the link can be added in the WordPress editor.",
      keyword);
}

std::string shortcode_tag_error(std::string_view keyword) {
  return fmt::format(
      "Keyword '{}' stands only inside a shortcode tag such as [name key=\"value\"], which WordPress reads as the "
      "shortcode's name and settings, not as text: a link there would break the shortcode, now or once its plugin "
      "or theme is active again. Nothing was written.",
      keyword);
}

std::string no_link_place_error(std::string_view keyword) {
  return fmt::format(
      "Keyword '{}' stands only where no link is placed: in a heading, a caption, code, a script, a form field or "
      "text the page hides. Nothing was written.",
      keyword);
}

std::string uncertain_place_error(std::string_view keyword) {
  return fmt::format(
      "Keyword '{}' could not be placed with certainty: the words around it in the post's stored content do not "
      "match one place in what WordPress shows (a shortcode may write it or show its content in another order, or "
      "the post changed since it was read). Nothing was written; the link can be added in the WordPress editor.",
      keyword);
}

TextResult<LinkPlacement> place_link(const PostContent& content, std::string_view keyword,
                                     std::string_view target_url, std::uint32_t occurrence) {
  auto linked = link_occurrence(content, keyword, target_url, occurrence);
  if (!linked) return tl::unexpected(std::move(linked.error()));
  return LinkPlacement{std::move(linked->content), linked->span.start, linked->span.end, true};
}

TextResult<LinkPlacement> place_link_at(const PostContent& content, std::string_view keyword,
                                        std::string_view target_url, TextSpan at) {
  auto linked = link_occurrence(content, keyword, target_url, 1, at);
  if (!linked) return tl::unexpected(std::move(linked.error()));
  return LinkPlacement{std::move(linked->content), linked->span.start, linked->span.end, true};
}

TextResult<std::string> insert_link(const PostContent& content, std::string_view keyword, std::string_view target_url,
                                    std::uint32_t occurrence) {
  auto placed = place_link(content, keyword, target_url, occurrence);
  if (!placed) return tl::unexpected(std::move(placed.error()));
  return std::move(placed->content);
}

std::uint32_t InsertableOccurrenceCounter::count(std::string_view keyword) {
  if (keyword.empty() || is_blank(keyword)) return 0;
  if (!finder_) finder_.emplace(content_.raw, content_.rendered, raw_parse_);
  const ShownOccurrences candidates = finder_->find(keyword);
  if (candidates.in_text.empty()) return 0;
  if (!check_) check_.emplace(raw_content_check(content_.raw, raw_parse_));
  return static_cast<std::uint32_t>(linkable_spans(content_.raw, candidates.in_text, *check_, kCountingUrl).size());
}

Unlinkable InsertableOccurrenceCounter::why_none(std::string_view keyword) {
  if (!finder_) finder_.emplace(content_.raw, content_.rendered, raw_parse_);
  const ShownOccurrences candidates = finder_->find(keyword);
  return reasons_.why(keyword, candidates, !candidates.in_text.empty(), raw_parse_);
}

bool holds_link(std::string_view content, std::string_view keyword, std::string_view target_url) {
  if (target_url.empty()) return false;
  return holds_link(content, keyword, [&](std::string_view href) { return href == target_url; });
}

bool holds_link(std::string_view content, std::string_view keyword,
                const std::function<bool(std::string_view href)>& is_target) {
  return !keyword_links(content, keyword, is_target).empty();
}

TextResult<LinkPreview> preview_link_insertion(std::string_view content, std::string_view keyword,
                                               std::string_view target_url, std::uint32_t occurrence,
                                               std::size_t window) {
  return preview_link_insertion(PostContent{content, content}, keyword, target_url, occurrence, window);
}

TextResult<LinkPreview> preview_link_insertion(const PostContent& pair, std::string_view keyword,
                                               std::string_view target_url, std::uint32_t occurrence,
                                               std::size_t window) {
  const std::string_view content = pair.raw;
  auto linked = link_occurrence(pair, keyword, target_url, occurrence);
  if (!linked) {
    std::string error = std::move(linked.error());
    auto context = excerpt_around_keyword(content, keyword, window);
    // The keyword in another spelling ("men’s" for "men's"): around its first occurrence as words.
    if (!context || context->empty())
      if (const auto span = first_word_occurrence(content, keyword)) context = excerpt_around(content, *span, window);
    if (context && !context->empty()) error += "\n\nContext: " + *context;
    return tl::unexpected(std::move(error));
  }
  const std::string_view modified = linked->content;
  const std::size_t at = linked->span.start;
  const std::size_t start = utf8_boundary_before(modified, at > window ? at - window : 0);
  const std::size_t end = utf8_boundary_after(modified, at + window + 100);
  LinkPreview preview;
  preview.original_excerpt = excerpt_around(content, linked->span, window);
  preview.modified_excerpt = "..." + std::string(modified.substr(start, end - start));
  return preview;
}

}  // namespace orvane::analyzer
