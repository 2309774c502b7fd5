#include "apply/write_check.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "analyzer/rendered_links.hpp"
#include "apply/opportunity_apply.hpp"
#include "base/bounded_excerpt.hpp"
#include "base/html_entities.hpp"
#include "base/text.hpp"
#include "wordpress/client.hpp"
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

// What a putting back left: the message, and what the post holds afterwards when WordPress told it.
struct PutBackOutcome {
  std::string message;
  std::optional<std::string> holds;
  bool changed_meanwhile = false;  // not put back: a save made in WordPress after the write is kept
};

// The written link element: its first byte in the written content, and its text.
std::pair<std::size_t, std::string_view> written_link(const ContentWrite& w) {
  const std::size_t link_end = w.placed.end + analyzer::link_start_tag(html::escape(w.target_url)).size() + 4;
  const std::string_view held = w.placed.content;
  const std::size_t end = std::min(held.size(), link_end);
  return {w.placed.start, held.substr(w.placed.start, end - w.placed.start)};
}

// The written link in `written` as an excerpt, for a post that still holds it.
std::string held_link(const ContentWrite& w) {
  const auto [at, element] = written_link(w);
  return link_excerpt(w.placed.content, at, at + element.size());
}

// Where `now`, the post as changed in WordPress after the write, still holds the written link: the one
// nearest the place it was written; none when it holds it no more.
std::optional<std::size_t> still_written_at(const ContentWrite& w, std::string_view now) {
  const auto [at, element] = written_link(w);
  std::optional<std::size_t> nearest;
  for (std::size_t p = now.find(element); p != std::string_view::npos; p = now.find(element, p + 1)) {
    const auto distance = [at](std::size_t q) { return q > at ? q - at : at - q; };
    if (!nearest || distance(p) < distance(*nearest)) nearest = p;
    if (p >= at) break;
  }
  return nearest;
}

// What `now`, read after a putting back, says of it; `trouble` leads the failure (WordPress's own error, or
// empty when it answered).
PutBackOutcome told_by(const ContentWrite& w, std::string_view written, std::string now, const std::string& reason,
                       std::string_view trouble) {
  const char* noun = noun_of(w.source);
  const std::string& original = w.before.raw;
  if (now == original) {
    log::info(kTarget, "Put {} {} back as it was before opportunity {}", noun, w.source.id, w.opportunity_id);
    if (trouble.empty()) return {fmt::format("{} {}", reason, kPutBack), std::move(now)};
    return {fmt::format("{} {} WordPress answered the putting back with an error, but holds the {} as it was: {}",
                        reason, kPutBack, noun, trouble),
            std::move(now)};
  }
  const std::string failed = trouble.empty() ? std::string() : fmt::format(" {}", trouble);
  if (now == written) {
    log::warn(kTarget, "Could not put {} {} back as it was before opportunity {}:{}", noun, w.source.id,
              w.opportunity_id, failed);
    return {fmt::format("{} Putting the {} back failed:{} The {} still holds the link: \"{}\". Remove it in the "
                        "WordPress editor, or restore the revision before it.",
                        reason, noun, failed, noun, held_link(w)),
            std::move(now)};
  }
  const std::size_t at = first_difference(now, original);
  log::warn(kTarget, "Putting {} {} back for opportunity {} left other content than before, from byte {}", noun,
            w.source.id, w.opportunity_id, at);
  std::string message = fmt::format("{} Putting the {} back failed:{} WordPress now holds other content than before, "
                                    "from \"{}\". Restore the revision before the link in the WordPress editor.",
                                    reason, noun, failed, bounded_excerpt(excerpt(now, at, at, kHeldWindow)));
  return {std::move(message), std::move(now)};
}

// Writes the content read before the write back, only while the post still holds what was written
// (`written`: the raw content WordPress answered the write with), and checks what WordPress then holds. The
// message tells `reason` and what became of the post.
PutBackOutcome put_back(const WpClient& client, const ContentWrite& w, std::string_view written,
                        const std::string& reason) {
  const char* noun = noun_of(w.source);
  const std::string& original = w.before.raw;
  // A save made in WordPress since the write is not overwritten: the post is read first.
  auto current = read_source_content(client, w.source, w.not_before);
  if (!current) {
    log::warn(kTarget, "Did not put {} {} back for opportunity {}: reading it first failed: {}", noun, w.source.id,
              w.opportunity_id, current.error());
    return {fmt::format("{} The {} was not put back, since reading it first, to make sure it was not changed "
                        "meanwhile, failed: {} It may still hold the link: \"{}\". Check the {} in the WordPress "
                        "editor; the revision before the link holds it as it was.",
                        reason, noun, current.error(), held_link(w), noun),
            std::nullopt};
  }
  // What was sent counts as written too: an answer altered on the way says nothing of what WordPress saved.
  if (current->raw == w.placed.content) written = w.placed.content;
  if (current->raw != written) {
    if (current->raw == original) return told_by(w, written, std::move(current->raw), reason, "");
    const std::size_t at = first_difference(current->raw, written);
    log::warn(kTarget, "Did not put {} {} back for opportunity {}: it changed in WordPress after the write, from byte {}",
              noun, w.source.id, w.opportunity_id, at);
    std::string message = fmt::format(
        "{} The {} was not put back: it changed in WordPress after the link was written, and now holds \"{}\". "
        "Check it in the WordPress editor: the change is kept, and the revision before the link holds the {} as "
        "it was.",
        reason, noun, bounded_excerpt(excerpt(current->raw, at, at, kHeldWindow)), noun);
    // Not a link WordPress failed to keep: the post holds it still, and only its editor can take it out.
    if (const auto held = still_written_at(w, current->raw))
      message += fmt::format(" The {} still holds the written link where no reader sees it: \"{}\". Remove it in "
                             "the WordPress editor.",
                             noun, link_excerpt(current->raw, *held, *held + written_link(w).second.size()));
    return {std::move(message), std::move(current->raw), true};
  }
  WpUpdateFault fault = WpUpdateFault::Unknown;
  auto back = write_source_content(client, w.source, original, &fault);
  // An answer that is not WordPress's JSON for the post says nothing either way: the read below tells.
  if (!back && fault == WpUpdateFault::NotItsAnswer) back = std::optional<WpPost>();
  if (!back) {
    // A failed answer does not say what WordPress did: it may have saved the post before failing, or after
    // the client gave up waiting. One read tells.
    auto after = read_source_content(client, w.source, w.not_before);
    if (!after) {
      log::warn(kTarget, "Could not put {} {} back as it was before opportunity {}: {}; reading it then failed: {}",
                noun, w.source.id, w.opportunity_id, back.error(), after.error());
      return {fmt::format("{} Putting the {} back failed: {} Reading it afterwards failed too: {} Check the {} in "
                          "the WordPress editor: it may still hold the link \"{}\"; the revision before the link "
                          "holds it as it was.",
                          reason, noun, back.error(), after.error(), noun, held_link(w)),
              std::nullopt};
    }
    return told_by(w, written, std::move(after->raw), reason, back.error());
  }
  if (*back && (*back)->content.raw) return told_by(w, written, *(*back)->content.raw, reason, "");
  auto reread = read_source_content(client, w.source, w.not_before);
  if (!reread) {
    log::warn(kTarget, "Could not confirm that {} {} was put back as it was before opportunity {}: {}", noun,
              w.source.id, w.opportunity_id, reread.error());
    return {fmt::format("{} The {} was written back as it was, but WordPress's answer could not be read to confirm "
                        "it: {} Check the {} in the WordPress editor; the revision before the link holds it as it "
                        "was.",
                        reason, noun, reread.error(), noun),
            std::nullopt};
  }
  return told_by(w, written, std::move(reread->raw), reason, "");
}

// What the write's answer says of the rest of the content: WordPress saves what it was sent, or changed more.
std::optional<std::string> saved_otherwise(const ContentWrite& w, bool raw_known, std::string_view raw_after) {
  const char* noun = noun_of(w.source);
  if (!raw_known) {
    log::warn(kTarget, "WordPress's answer to the update of {} {} for opportunity {} did not hold its content: what "
              "else it saved is not known", noun, w.source.id, w.opportunity_id);
    return fmt::format("WordPress's answer did not hold the {}'s content, so whether it changed anything else is "
                       "not known. Check the {} in the WordPress editor.",
                       noun, noun);
  }
  auto changes = other_changes(w.placed.content, raw_after);
  if (!changes) return std::nullopt;
  log::warn(kTarget, "WordPress saved {} {} for opportunity {} with other changes than the link: {}", noun,
            w.source.id, w.opportunity_id, *changes);
  return fmt::format("WordPress also changed other content of this {} when it saved it: {}. Check the {} in the "
                     "WordPress editor; the revision before the link holds it as it was.",
                     noun, *changes, noun);
}

}  // namespace

std::string link_excerpt(std::string_view content, std::size_t from, std::size_t to) {
  return bounded_excerpt(excerpt(content, from, std::min(content.size(), to), kHeldWindow));
}

std::optional<std::string> other_changes(std::string_view sent, std::string_view held) {
  if (sent == held) return std::nullopt;
  const std::size_t at = std::min(first_difference(held, sent), first_difference(sent, held));
  return fmt::format("from byte {} it holds \"{}\" where \"{}\" was sent", at,
                     bounded_excerpt(excerpt(held, at, at, kShapeWindow)),
                     bounded_excerpt(excerpt(sent, at, at, kShapeWindow)));
}

WpResult<WpEditableContent> read_source_content(const WpClient& client, const Post& source,
                                                std::string_view not_before) {
  auto read = source.type == "page" ? client.get_editable_page_content(source.id)
                                    : client.get_editable_post_content(source.id);
  // WordPress's times are "YYYY-MM-DDTHH:MM:SS": their order is that of their text.
  if (!read || not_before.empty() || read->modified_gmt.empty() || read->modified_gmt >= not_before) return read;
  const char* noun = noun_of(source);
  log::warn(kTarget, "The read of {} {} was last modified at {}, before this application's own write at {}: an old copy",
            noun, source.id, read->modified_gmt, not_before);
  return tl::unexpected(fmt::format(
      "Fetching {} content: the answer is an old copy: it was last saved at {} GMT, before this application's own "
      "write into it at {} GMT. Something between the application and WordPress (a cache or a proxy) answers with "
      "an old copy, so nothing more is written into this {}.",
      noun, read->modified_gmt, not_before, noun));
}

WpResult<WpPost> write_link(const WpClient& client, const ContentWrite& w, std::optional<std::string>* answered) {
  WpUpdateFault fault = WpUpdateFault::Unknown;
  auto answer = write_source_content(client, w.source, w.placed.content, &fault);
  if (answer && *answer) return std::move(**answer);
  const char* noun = noun_of(w.source);
  if (!answer && fault == WpUpdateFault::Refused)
    return tl::unexpected(fmt::format("Failed to update WordPress: {}", answer.error()));
  const std::string trouble = answer ? fmt::format("WordPress's answer to the update of this {} could not be read.", noun)
                                     : std::move(answer.error());
  // A failed answer does not say what WordPress did: it may have saved the post before failing, or after the
  // client gave up waiting. One read tells.
  log::warn(kTarget, "The update of {} {} for opportunity {} was answered so: {}; reading it again", noun, w.source.id,
            w.opportunity_id, trouble);
  const std::string late =
      trouble.find(wp::kTimedOut) == std::string::npos
          ? std::string()
          : fmt::format(" WordPress may still save the link after the time-out; the next apply reads the {} first.", noun);
  auto now = read_source_content(client, w.source, w.not_before);
  if (!now)
    return tl::unexpected(fmt::format("Failed to update WordPress: {} Reading the {} afterwards failed too: {} Check "
                                      "the {} in the WordPress editor: it may hold the link.{}",
                                      trouble, noun, now.error(), noun, late));
  if (now->raw == w.placed.content) {
    log::info(kTarget, "WordPress saved {} {} for opportunity {} as it was sent", noun, w.source.id, w.opportunity_id);
    if (answered) *answered = trouble;
    WpPost saved;
    saved.id = w.source.id;
    saved.modified_gmt = std::move(now->modified_gmt);
    saved.content.raw = std::move(now->raw);
    saved.content.rendered = std::move(now->rendered);
    return saved;
  }
  if (now->raw == w.before.raw) return tl::unexpected(fmt::format("Failed to update WordPress: {}{}", trouble, late));
  const std::size_t at = first_difference(now->raw, w.before.raw);
  log::warn(kTarget, "After the failed update of {} {} for opportunity {} it holds other content, from byte {}", noun,
            w.source.id, w.opportunity_id, at);
  return tl::unexpected(fmt::format("Failed to update WordPress: {} The {} now holds other content than before and "
                                    "than what was sent, from \"{}\". Check it in the WordPress editor.",
                                    trouble, noun, bounded_excerpt(excerpt(now->raw, at, at, kHeldWindow))));
}

WpResult<std::optional<WpPost>> write_source_content(const WpClient& client, const Post& source,
                                                     const std::string& content, WpUpdateFault* fault) {
  return source.type == "page" ? client.write_page_content(source.id, content, fault)
                               : client.write_post_content(source.id, content, fault);
}

WrittenLinkVerdict judge_written_link(const analyzer::PostContent& before, const analyzer::LinkPlacement& placed,
                                      std::string_view target_url, std::string_view after_rendered,
                                      std::string_view keyword, const LinkTargetMatcher& is_target) {
  // The keyword's words in the written content stand right after the link's start tag.
  const std::size_t words_at = placed.start + analyzer::link_start_tag(html::escape(target_url)).size();
  const analyzer::TextSpan written{words_at, words_at + (placed.end - placed.start)};
  const auto after = analyzer::read_place(placed.content, written, after_rendered, keyword, is_target);
  // The inserter placed the link only where the page read before showed the words as body text, outside every
  // link: what it read of that pair already says that no link stood there.
  const auto was = placed.in_body_text
                       ? analyzer::PlaceReading{}
                       : analyzer::read_place(before.raw, {placed.start, placed.end}, before.rendered, keyword, is_target);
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
  // The rest of the shape only goes into the log of a link the page does not show: a kept one costs no more
  // reading of either page.
  if (verdict.shown) return verdict;
  // One reading of each page, whatever the number of links on it.
  const auto links_before = analyzer::keyword_link_candidates(before.rendered, keyword, is_target);
  const auto links_after = analyzer::keyword_link_candidates(after_rendered, keyword, is_target);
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

WriteOutcome confirm_written_link(const WpClient& client, const ContentWrite& write, const std::optional<WpPost>& reply,
                                  const LinkTargetMatcher& is_target) {
  const char* noun = noun_of(write.source);
  WriteOutcome outcome;
  // Every later read holds to what WordPress answered this write with.
  if (reply) outcome.modified_gmt = std::max(std::string(write.not_before), reply->modified_gmt);
  ContentWrite w = write;
  if (!outcome.modified_gmt.empty()) w.not_before = outcome.modified_gmt;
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
      outcome.refusal = put_back(client, w, w.placed.content, reason).message;
      return outcome;
    }
    raw_after = std::move(reread->raw);
    rendered_after = std::move(reread->rendered);
    raw_known = true;
  }
  const WrittenLinkVerdict verdict = judge_written_link({w.before.raw, w.before.rendered}, w.placed, w.target_url,
                                                       rendered_after, w.keyword, is_target);
  if (verdict.shown) {
    if (raw_known && raw_after != w.placed.content) {
      // Only what WordPress stored tells that it changed more than the link: an answer can be altered on the way.
      auto stored = read_source_content(client, w.source, w.not_before);
      if (stored) {
        raw_after = std::move(stored->raw);
        rendered_after = std::move(stored->rendered);
      } else {
        log::warn(kTarget, "Could not read {} {} to see what else WordPress saved for opportunity {}: {}", noun,
                  w.source.id, w.opportunity_id, stored.error());
        raw_known = false;
      }
    }
    outcome.also_changed = saved_otherwise(w, raw_known, raw_after);
    if (raw_known) outcome.after.emplace(std::move(raw_after), std::move(rendered_after));
    return outcome;
  }
  log::warn(kTarget, "WordPress does not show the link of opportunity {} where it was written in {} {}: {}",
            w.opportunity_id, noun, w.source.id, verdict.shape);
  const std::string_view written = raw_known ? std::string_view(raw_after) : std::string_view(w.placed.content);
  auto back = put_back(client, w, written, kLinkNotShown);
  outcome.refusal = std::move(back.message);
  // Known to hold no more what was written: the next apply, while the post stays so, would write and undo again.
  // A post changed in WordPress meanwhile is the editor's now, whatever it holds: the next apply reads it anew.
  if (back.holds && *back.holds != written && !back.changed_meanwhile)
    outcome.not_kept.emplace(NotKeptWrite{kLinkNotShown, std::move(*back.holds)});
  return outcome;
}

}  // namespace orvane
