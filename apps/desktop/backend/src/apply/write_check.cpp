#include "apply/write_check.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "analyzer/rendered_links.hpp"
#include "apply/opportunity_apply.hpp"
#include "base/bounded_excerpt.hpp"
#include "base/html_entities.hpp"
#include "base/text.hpp"
#include "logging/logger.hpp"

namespace orvane {

namespace {

constexpr const char* kTarget = kApplyLogTarget;
constexpr std::size_t kShapeWindow = 80;
constexpr std::size_t kHeldWindow = 100;
constexpr std::size_t kShapeLinks = 4;

// `text` from `window` bytes before `from` to `window` bytes after `to`, as "...{}...".
std::string excerpt(std::string_view text, std::size_t from, std::size_t to, std::size_t window) {
  const std::size_t start = utf8_boundary_before(text, from > window ? from - window : 0);
  const std::size_t end = utf8_boundary_after(text, std::min(text.size(), to + window));
  return fmt::format("...{}...", text.substr(start, end - start));
}

// The first byte at which `a` and `b` differ.
std::size_t first_difference(std::string_view a, std::string_view b) {
  const auto differ = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return utf8_boundary_before(a, static_cast<std::size_t>(differ.first - a.begin()));
}

const char* noun_of(const Post& post) { return post.type == "page" ? "page" : "post"; }

// Writes the content read before the write back, and checks that WordPress now holds it. The message tells
// `reason` and what became of the post.
std::string put_back(const WpClient& client, const ContentWrite& w, const std::string& reason) {
  const char* noun = noun_of(w.source);
  const std::string& original = w.before.raw;
  auto back = write_source_content(client, w.source, original);
  if (!back) {
    // The post holds what was written: the link, where the user can find and remove it.
    const std::size_t link_end = w.placed.end + analyzer::link_start_tag(html::escape(w.target_url)).size() + 4;
    const std::string& held = w.placed.content;
    const std::string holds = excerpt(held, w.placed.start, std::min(held.size(), link_end), kHeldWindow);
    log::warn(kTarget, "Could not put {} {} back as it was before opportunity {}: {}", noun, w.source.id,
              w.opportunity_id, back.error());
    return fmt::format("{} Putting the {} back failed: {} The {} still holds the link: \"{}\". Remove it in the "
                       "WordPress editor, or restore the revision before it.",
                       reason, noun, back.error(), noun, bounded_excerpt(holds));
  }
  std::optional<std::string> now;
  if (*back && (*back)->content.raw) {
    now = *(*back)->content.raw;
  } else {
    auto reread = read_source_content(client, w.source);
    if (!reread) {
      log::warn(kTarget, "Could not confirm that {} {} was put back as it was before opportunity {}: {}", noun,
                w.source.id, w.opportunity_id, reread.error());
      return fmt::format("{} The {} was written back as it was, but WordPress's answer could not be read to confirm "
                         "it: {} Check the {} in the WordPress editor; the revision before the link holds it as it "
                         "was.",
                         reason, noun, reread.error(), noun);
    }
    now = std::move(reread->raw);
  }
  if (*now == original) {
    log::info(kTarget, "Put {} {} back as it was before opportunity {}", noun, w.source.id, w.opportunity_id);
    return fmt::format("{} {}", reason, kPutBack);
  }
  const std::size_t at = first_difference(*now, original);
  log::warn(kTarget, "Putting {} {} back for opportunity {} left other content than before, from byte {}", noun,
            w.source.id, w.opportunity_id, at);
  return fmt::format("{} Putting the {} back failed: WordPress now holds other content than before, from \"{}\". "
                     "Restore the revision before the link in the WordPress editor.",
                     reason, noun, bounded_excerpt(excerpt(*now, at, at, kHeldWindow)));
}

}  // namespace

WpResult<WpEditableContent> read_source_content(const WpClient& client, const Post& source) {
  return source.type == "page" ? client.get_editable_page_content(source.id)
                               : client.get_editable_post_content(source.id);
}

WpResult<std::optional<WpPost>> write_source_content(const WpClient& client, const Post& source,
                                                     const std::string& content) {
  return source.type == "page" ? client.write_page_content(source.id, content)
                               : client.write_post_content(source.id, content);
}

WrittenLinkVerdict judge_written_link(const analyzer::PostContent& before, const analyzer::LinkPlacement& placed,
                                      std::string_view target_url, std::string_view after_rendered,
                                      std::string_view keyword, const LinkTargetMatcher& is_target) {
  // The keyword's words in the written content stand right after the link's start tag.
  const std::size_t words_at = placed.start + analyzer::link_start_tag(html::escape(target_url)).size();
  const analyzer::TextSpan written{words_at, words_at + (placed.end - placed.start)};
  const auto after = analyzer::read_place(placed.content, written, after_rendered, keyword, is_target);
  const auto was = analyzer::read_place(before.raw, {placed.start, placed.end}, before.rendered, keyword, is_target);
  WrittenLinkVerdict verdict;
  verdict.shown = after.link.has_value() && !was.link.has_value();
  if (!after.place) {
    verdict.shape = "the words around the written place are not on the page";
  } else if (!after.link) {
    verdict.shape = fmt::format("no link to the target with the keyword as its words at the written place, byte {}: {}",
                                after.place->start,
                                excerpt(after_rendered, after.place->start, after.place->end, kShapeWindow));
  } else {
    verdict.shape = fmt::format("the link at the written place, byte {}", after.link->at);
    if (was.link) verdict.shape += fmt::format(", stood there before the write, byte {}", was.link->at);
  }
  const auto links_before = analyzer::keyword_links(before.rendered, keyword, is_target);
  const auto links_after = analyzer::keyword_links(after_rendered, keyword, is_target);
  verdict.shape += fmt::format("; links to the target with the keyword as its words: {} before, {} after",
                               links_before.size(), links_after.size());
  std::size_t told = 0;
  for (const auto& link : links_after) {
    if (after.link && link.at == after.link->at) continue;
    if (told++ == kShapeLinks) {
      verdict.shape += "; ...";
      break;
    }
    verdict.shape += fmt::format("; another at byte {}: {}", link.at,
                                 excerpt(after_rendered, link.at, link.at, kShapeWindow));
  }
  return verdict;
}

WriteOutcome confirm_written_link(const WpClient& client, const ContentWrite& w, const std::optional<WpPost>& reply,
                                  const LinkTargetMatcher& is_target) {
  const char* noun = noun_of(w.source);
  WriteOutcome outcome;
  std::string raw_after;
  std::string rendered_after;
  bool raw_known = false;
  if (reply) {
    rendered_after = reply->content.rendered;
    if (reply->content.raw) {
      raw_after = *reply->content.raw;
      raw_known = true;
    }
  } else {
    // The reply did not say what the page shows: one read in the edit context does.
    log::warn(kTarget, "WordPress accepted the update of {} {} but its reply could not be read; reading it again",
              noun, w.source.id);
    auto reread = read_source_content(client, w.source);
    if (!reread) {
      log::warn(kTarget, "Could not read {} {} after writing the link of opportunity {}: {}", noun, w.source.id,
                w.opportunity_id, reread.error());
      const std::string reason = fmt::format(
          "WordPress took the link, but what the page shows could not be read to confirm it: {}", reread.error());
      outcome.refusal = put_back(client, w, reason);
      return outcome;
    }
    raw_after = std::move(reread->raw);
    rendered_after = std::move(reread->rendered);
    raw_known = true;
  }
  const WrittenLinkVerdict verdict = judge_written_link({w.before.raw, w.before.rendered}, w.placed, w.target_url,
                                                       rendered_after, w.keyword, is_target);
  if (verdict.shown) {
    if (raw_known) outcome.after.emplace(std::move(raw_after), std::move(rendered_after));
    return outcome;
  }
  log::warn(kTarget, "WordPress does not show the link of opportunity {} where it was written in {} {}: {}",
            w.opportunity_id, noun, w.source.id, verdict.shape);
  outcome.refusal = put_back(client, w, kLinkNotShown);
  return outcome;
}

}  // namespace orvane
