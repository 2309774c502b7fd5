#include "apply/opportunity_apply.hpp"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "analyzer/link_inserter.hpp"
#include "analyzer/put_back_notice.hpp"
#include "analyzer/rendered_links.hpp"
#include "apply/link_refusal.hpp"
#include "apply/opportunity_preview.hpp"
#include "apply/target_address.hpp"
#include "apply/write_check.hpp"
#include "base/content_hash.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "logging/logger.hpp"
#include "storage/db/opportunities.hpp"
#include "storage/db/opportunity_put_backs.hpp"
#include "storage/db/posts.hpp"
#include "storage/db/sites.hpp"
#include "storage/secrets.hpp"
#include "wordpress/permalink_index.hpp"

namespace orvane {

namespace {

constexpr const char* kTarget = kApplyLogTarget;
// An earlier apply wrote it: a batch counts it apart from its failures.
constexpr const char* kAlreadyApplied = "Opportunity already applied";

ApplyResult refused(std::string_view id, std::string message, std::optional<std::string> applied_at = std::nullopt) {
  return ApplyResult{std::string(id), false, std::move(message), std::move(applied_at)};
}

// Why `opportunity` is not applied for its status; none for the two statuses that are.
std::optional<std::string> status_refusal(const Opportunity& opportunity, const Post& source, const Post& target) {
  const std::string& status = opportunity.status;
  if (status == "pending" || status == "approved") return std::nullopt;
  if (status == "rejected") return std::string("Opportunity was rejected. Approve it first to apply it.");
  // Withdrawn because a post left, not replaced: it says so, as its row does.
  if (status == "deleted" && opportunity.withdrawn)
    return withdrawal_text(*opportunity.withdrawn, source.type, target.type);
  if (status == "deleted")
    return std::string("Opportunity was withdrawn by a newer analysis and can no longer be applied.");
  return fmt::format("Opportunity cannot be applied from status '{}'. Only pending or approved opportunities can be "
                     "applied.",
                     status);
}

// Writes "applied" with the time after WordPress took the link. The failure is the storage error: the
// link stands in WordPress while the row keeps its status, which the next apply finds in the content.
TextResult<ApplyResult> record_applied(AppState& state, const Opportunity& opportunity, std::string message) {
  const std::string now = utc_now_rfc3339();
  if (auto written = set_opportunity_status(*state.db, opportunity.id, "applied", now); !written) {
    log::warn(kTarget, "Opportunity {} is applied in WordPress, but its status could not be recorded: {}",
              opportunity.id, db_error_text(written.error()));
    return tl::unexpected(db_error_text(written.error()));
  }
  return ApplyResult{opportunity.id, true, std::move(message), now};
}

// Why the live state of the post at `end` of the link refuses it; none when WordPress publishes it without a
// password. Private and protected is told as not published.
std::optional<std::string> live_refusal(LinkEnd end, const Post& post, const WpItemState& state) {
  if (state.published() && !state.is_protected) return std::nullopt;
  return left_site_refusal(end, post.type, state.published());
}

// The live target read before anything is written: a post trashed, drafted, made private or deleted since
// the last sync takes no link, though its row still reads published.
TextResult<std::optional<std::string>> live_target_refusal(const WpClient& client, const Post& target) {
  auto state = client.get_item_state(target.type, target.id);
  if (!state)
    return tl::unexpected(
        fmt::format("Failed to check the target {}: {}", target.type == "page" ? "page" : "post", state.error()));
  return live_refusal(LinkEnd::Target, target, *state);
}

// Both ends as WordPress holds them now: the source in `source_state`, the target read here.
TextResult<std::optional<std::string>> live_ends_refusal(const WpClient& client, const Post& source,
                                                         const WpItemState& source_state, const Post& target) {
  if (auto refusal = live_refusal(LinkEnd::Source, source, source_state)) return refusal;
  return live_target_refusal(client, target);
}

ApplyResult refused_logged(const Opportunity& opportunity, std::string why) {
  log::warn(kTarget, "Refusing to apply opportunity {}: {}", opportunity.id, why);
  return refused(opportunity.id, std::move(why));
}

// Why a write WordPress did not keep is not made again: the live post (`live_raw` is its raw content now) still
// holds what WordPress held after it. Once it changed, the apply goes on; the record is the crawl's to forget.
TextResult<std::optional<std::string>> put_back_refusal(AppState& state, const Opportunity& opportunity,
                                                        const Post& source, std::string_view live_raw) {
  auto kept = get_opportunity_put_back(*state.db, opportunity.id);
  if (!kept) return tl::unexpected(db_error_text(kept.error()));
  auto notice = held_put_back_notice(*kept, live_raw, source.type);
  if (!notice && *kept)
    log::info(kTarget, "The source of opportunity {} changed in WordPress since its link was not kept; applying again",
              opportunity.id);
  return notice;
}

// Keeps on the row why WordPress did not keep the write, with what the post held afterwards. Where that is the
// content read before the write, the stored pair follows it, so the preview holds to the same post.
void keep_not_kept(AppState& state, const Opportunity& opportunity, const Post& source,
                   const WpEditableContent& before, const NotKeptWrite& not_kept) {
  const OpportunityPutBack put_back{not_kept.reason, utc_now_rfc3339(), hash_content(not_kept.holds)};
  if (auto kept = set_opportunity_put_back(*state.db, opportunity.id, put_back); !kept)
    log::warn(kTarget, "Could not keep why the link of opportunity {} was not kept: {}", opportunity.id,
              db_error_text(kept.error()));
  if (not_kept.holds != before.raw) return;
  if (auto kept = set_post_contents(*state.db, source.site_id, source.id, before.rendered, before.raw); !kept)
    log::warn(kTarget, "Could not keep the content of {} {} as it was put back: {}",
              source.type == "page" ? "page" : "post", source.id, db_error_text(kept.error()));
}

TextResult<ApplyResult> apply_through_plugin(AppState& state, const WpClient& client, const Opportunity& opportunity,
                                             const Post& source, const Post& target) {
  const std::string& builder = *source.builder_type;
  auto capabilities = get_plugin_capabilities(*state.db, opportunity.site_id);
  if (!capabilities) return tl::unexpected(db_error_text(capabilities.error()));
  if (!*capabilities || !(*capabilities)->plugin_version)
    return refused(opportunity.id,
                   fmt::format("This post uses {}. Install the free Orvane Helper plugin on your WordPress site to "
                               "enable automatic link insertion for page builder content.",
                               builder));
  if (!plugin_supports_builder(**capabilities, builder))
    return refused(opportunity.id, fmt::format("The installed Orvane Helper plugin does not support {} yet. Update "
                                               "the plugin to the latest version and try again.",
                                               builder));
  // The plugin reads no state of the post for us: both ends are read before it is asked to write.
  const char* noun = source.type == "page" ? "page" : "post";
  auto live = client.get_item_state(source.type, source.id);
  if (!live) return tl::unexpected(fmt::format("Failed to check the source {}: {}", noun, live.error()));
  // A 401 is the password refused, not a post gone: told as the authentication failure it is.
  if (live->refused_with == 401)
    return tl::unexpected(fmt::format("Failed to check the source {}: {}", noun,
                                      wordpress_error_message(401, fmt::format("Reading {} status", noun), "")));
  auto ends = live_ends_refusal(client, source, *live, target);
  if (!ends) return tl::unexpected(std::move(ends.error()));
  if (*ends) return refused_logged(opportunity, std::move(**ends));
  auto inserted = client.insert_builder_link(source.id, opportunity.keyword, target.permalink, 1);
  if (!inserted) {
    log::warn(kTarget, "Plugin insert-link failed for opportunity {}: {}", opportunity.id, inserted.error());
    return refused(opportunity.id, fmt::format("Failed to apply via Orvane Helper: {}", inserted.error()));
  }
  if (!inserted->success) return refused(opportunity.id, "Plugin reported no insertion (keyword may no longer match)");
  auto applied = record_applied(state, opportunity, fmt::format("Link applied in {} content", builder));
  if (applied) log::info(kTarget, "Applied via plugin (builder={}): opportunity {}", builder, opportunity.id);
  return applied;
}

// "Link applied successfully" only where WordPress saved exactly what was sent and said so; else what else it
// changed, or what it answered the write with.
std::string applied_message(const WriteOutcome& outcome, const std::optional<std::string>& answered) {
  if (outcome.also_changed) return fmt::format("The link was written, but {}", *outcome.also_changed);
  if (answered)
    return fmt::format("The link was written and WordPress shows it, though the write was answered so: {}", *answered);
  return "Link applied successfully";
}

// The key of one post of one WordPress, for AppState::post_apply_locks and AppState::last_writes. Two site
// rows may name the same WordPress in two spellings, so the key is its address as the site rules compare it
// (the host as `host_key` with kSiteHost keys it, then the path), not the row; an address without such a key
// reaches no WordPress and keeps its row's key.
std::string apply_lock_key(const Site& site, std::int64_t post_id) {
  if (auto address = wp::permalink_key(site.base_url)) return fmt::format("{} {}", *address, post_id);
  return fmt::format("site {} {}", site.id, post_id);
}

std::string last_write_of(AppState& state, const std::string& key) {
  std::lock_guard guard(state.last_writes.mutex);
  auto found = state.last_writes.modified_gmt.find(key);
  return found == state.last_writes.modified_gmt.end() ? std::string() : found->second;
}

void keep_last_write(AppState& state, const std::string& key, const std::string& modified_gmt) {
  if (modified_gmt.empty()) return;
  std::lock_guard guard(state.last_writes.mutex);
  std::string& kept = state.last_writes.modified_gmt[key];
  kept = std::max(kept, modified_gmt);
}

TextResult<ApplyResult> apply_to_content(AppState& state, const WpClient& client, std::string_view account,
                                         const std::string& write_key, const Opportunity& opportunity,
                                         const Post& source, const Post& target) {
  const char* noun = source.type == "page" ? "page" : "post";
  const std::string not_before = last_write_of(state, write_key);
  // Only the edit context gives the content as stored; the rendered HTML written back would replace it.
  auto live = read_source_content(client, source, not_before);
  if (!live) {
    // A deleted post answers the edit read with 404: its state tells that from a failed read.
    auto state = client.get_item_state(source.type, source.id);
    if (state && state->refused_with != 401 && state->refused_with != 403) {
      if (auto refusal = live_refusal(LinkEnd::Source, source, *state))
        return refused_logged(opportunity, std::move(*refusal));
    }
    return tl::unexpected(fmt::format("Failed to fetch current content: {}", live.error()));
  }
  auto ends = live_ends_refusal(client, source, WpItemState{0, live->status, live->is_protected, {}}, target);
  if (!ends) return tl::unexpected(std::move(ends.error()));
  if (*ends) return refused_logged(opportunity, std::move(**ends));
  auto not_kept = put_back_refusal(state, opportunity, source, live->raw);
  if (!not_kept) return tl::unexpected(std::move(not_kept.error()));
  if (*not_kept) return refused_logged(opportunity, std::move(**not_kept));

  auto is_target = target_address_matcher(*state.db, client.base_url(), source, target);
  if (!is_target) return tl::unexpected(std::move(is_target.error()));
  // The post's own link is read at its place on the page, as the check after a write reads it: links to the
  // target that the page prints elsewhere (a "see also" line, a box) decide nothing.
  if (const auto own = analyzer::read_own_link(live->raw, live->rendered, opportunity.keyword, *is_target)) {
    // Written by an earlier apply whose page did not show it and whose putting back failed, or into a block the
    // theme hides: not applied.
    if (!own->shown)
      return refused_logged(opportunity, fmt::format("The {} holds this link already: \"{}\". {} Remove it in the "
                                                     "WordPress editor.",
                                                     noun, link_excerpt(live->raw, own->link.start, own->link.end),
                                                     kLinkNotShown));
    auto applied = record_applied(state, opportunity, "Link already present in the post; recorded as applied");
    if (applied) log::info(kTarget, "Link of opportunity {} was already in WordPress; recorded as applied", opportunity.id);
    return applied;
  }

  if (auto refusal = filtered_markup_refusal(source, live->raw, account, live->saves_unfiltered_html))
    return refused_logged(opportunity, std::move(*refusal));

  auto placed = analyzer::place_link({live->raw, live->rendered}, opportunity.keyword, target.permalink, 1);
  if (!placed) {
    log::warn(kTarget, "Failed to insert link for opportunity {}: {}", opportunity.id, placed.error());
    return refused(opportunity.id, fmt::format("Failed to insert link: {}", placed.error()));
  }
  // The preview showed a place in the content the crawl stored: the link goes to that place, found in the live
  // content by the words around it, or nowhere.
  const std::string_view stored = editable_content(source);  // held by every source that takes links
  const bool changed = stored != live->raw;
  std::optional<std::string> refusal;
  const std::string changed_refusal =
      fmt::format("The {} changed in WordPress since the last sync, so the place the preview showed for '{}' "
                  "cannot be confirmed. Sync the site, then preview and apply again.",
                  noun, opportunity.keyword);
  // The same pair gives the same place: read once.
  auto previewed = !changed && source.content_raw == live->rendered
                       ? placed
                       : analyzer::place_link({stored, source.content_raw}, opportunity.keyword, target.permalink, 1);
  if (previewed) {
    const auto at = analyzer::same_occurrence_in(stored, {previewed->start, previewed->end}, live->raw,
                                                 opportunity.keyword, kPreviewWindow);
    if (!at) {
      refusal = changed_refusal;
    } else if (at->start != placed->start) {
      auto there = analyzer::place_link_at({live->raw, live->rendered}, opportunity.keyword, target.permalink, *at);
      if (there) placed = std::move(there);
      else refusal = changed ? changed_refusal : fmt::format("Failed to insert link: {}", there.error());
    }
  } else if (changed) {
    refusal = changed_refusal;
  }
  if (refusal) {
    log::warn(kTarget, "Refusing to apply opportunity {} to {} {}: {}", opportunity.id, noun, source.id, *refusal);
    return refused(opportunity.id, std::move(*refusal));
  }

  const ContentWrite write{source, *live, *placed, target.permalink, opportunity.keyword, opportunity.id, not_before};
  std::optional<std::string> answered;
  auto written = write_link(client, write, &answered);
  if (!written) {
    log::warn(kTarget, "Failed to update WordPress {} for opportunity {}: {}", noun, opportunity.id, written.error());
    return refused(opportunity.id, std::move(written.error()));
  }
  // The page WordPress serves now decides whether the link stays; where it does not show it, the post is
  // put back as it was read.
  const WriteOutcome outcome = confirm_written_link(client, write, std::optional<WpPost>(std::move(*written)), *is_target);
  keep_last_write(state, write_key, outcome.modified_gmt);
  if (outcome.refusal) {
    if (outcome.not_kept) keep_not_kept(state, opportunity, source, *live, *outcome.not_kept);
    return refused(opportunity.id, *outcome.refusal);
  }
  // The stored pair follows the site, so the next preview and apply into this post (a batch of several
  // into one post) hold the live content to what this write left, not to the crawl's copy. Without both
  // forms the stored pair stays, and a later apply near this link waits for a sync.
  if (outcome.after) {
    if (auto kept = set_post_contents(*state.db, source.site_id, source.id, outcome.after->second,
                                      outcome.after->first);
        !kept)
      log::warn(kTarget, "Could not keep the updated content of {} {}: {}", noun, source.id,
                db_error_text(kept.error()));
  }

  auto applied = record_applied(state, opportunity, applied_message(outcome, answered));
  if (applied) log::info(kTarget, "Successfully applied opportunity: {}", opportunity.id);
  return applied;
}

bool shows_auth_failure(std::string_view text) {
  return text.find("Authentication failed") != std::string_view::npos || text.find("(401)") != std::string_view::npos ||
         text.find("(403)") != std::string_view::npos;
}

}  // namespace

bool plugin_supports_builder(const SitePluginCapabilities& capabilities, std::string_view builder) {
  if (builder == "elementor") return capabilities.supports_elementor;
  if (builder == "wpbakery") return capabilities.supports_wpbakery;
  if (builder == "bricks") return capabilities.supports_bricks;
  if (builder == "beaver") return capabilities.supports_beaver;
  return false;
}

TextResult<ApplyResult> apply_single_opportunity(AppState& state, std::string_view opportunity_id,
                                                 const ApplyEnvironment& environment) {
  log::info(kTarget, "Applying opportunity: {}", opportunity_id);
  auto found = get_opportunity(*state.db, opportunity_id);
  if (!found) return tl::unexpected(db_error_text(found.error()));
  if (!*found) return tl::unexpected(std::string("Opportunity not found"));
  // A site row's address never changes, so the row read here serves the whole apply.
  auto site = get_site_by_id(*state.db, (*found)->site_id);
  if (!site) return tl::unexpected(db_error_text(site.error()));
  if (!*site) return tl::unexpected(std::string("Site not found"));
  // Held to the end: the next apply into this post (this opportunity's again, or another's, from a single
  // or a batch, through this site row or another of the same WordPress) fetches the content only after
  // this one has written it and recorded its outcome. The opportunity is read again under the lock, where
  // its status can no longer change under us. One lock at a time per caller (a batch takes each item's in
  // turn), so no lock order can deadlock.
  const std::string post_key = apply_lock_key(**site, (*found)->source_post_id);
  auto turn = state.post_apply_locks.acquire(post_key);
  found = get_opportunity(*state.db, opportunity_id);
  if (!found) return tl::unexpected(db_error_text(found.error()));
  if (!*found) return tl::unexpected(std::string("Opportunity not found"));
  const Opportunity& opportunity = **found;
  auto source = get_post(*state.db, opportunity.site_id, opportunity.source_post_id);
  if (!source) return tl::unexpected(db_error_text(source.error()));
  if (!*source) return tl::unexpected(std::string("Source post not found"));
  auto target = get_post(*state.db, opportunity.site_id, opportunity.target_post_id);
  if (!target) return tl::unexpected(db_error_text(target.error()));
  if (!*target) return tl::unexpected(std::string("Target post not found"));
  // Before the status: a sync that found a post gone withdraws its suggestions, and only this says why.
  if (auto refusal = part_refusal(**source, **target)) return refused_logged(opportunity, std::move(*refusal));
  if (opportunity.status == "applied") return refused(opportunity_id, kAlreadyApplied, opportunity.applied_at);
  if (auto refusal = status_refusal(opportunity, **source, **target))
    return refused(opportunity_id, std::move(*refusal));

  auto password = get_wp_password(*state.db, state.secret_service, (*site)->id);
  if (!password) return tl::unexpected(password.error());
  if (!*password) return tl::unexpected(std::string("Password not found. Please delete and re-add the site."));
  const WpClient client((*site)->base_url, (*site)->username, **password, environment.client);

  // One rule for both roads: nothing that fails it reaches WordPress or the plugin.
  auto refusal = link_refusal(*state.db, opportunity, **target, (*site)->base_url);
  if (!refusal) return tl::unexpected(refusal.error());
  if (*refusal) {
    log::warn(kTarget, "Refusing to apply opportunity {}: {}", opportunity.id, **refusal);
    return refused(opportunity_id, std::move(**refusal));
  }

  // The preview showed no place for such a post; a link placed by the live pair alone could land elsewhere.
  if (auto refusal = source_refusal(**source)) {
    log::warn(kTarget, "Refusing to apply opportunity {}: {}", opportunity.id, *refusal);
    return refused(opportunity_id, std::move(*refusal));
  }
  if ((*source)->builder_type) return apply_through_plugin(state, client, opportunity, **source, **target);
  return apply_to_content(state, client, (*site)->username, post_key, opportunity, **source, **target);
}

BatchApplyResult apply_opportunities_batch(AppState& state, const std::vector<std::string>& opportunity_ids,
                                           const ApplyEnvironment& environment) {
  log::info(kTarget, "Batch applying {} opportunities", opportunity_ids.size());
  BatchApplyResult batch;
  batch.total = static_cast<std::int32_t>(opportunity_ids.size());
  for (std::size_t i = 0; i < opportunity_ids.size(); ++i) {
    if (i > 0) {
      if (environment.pause) {
        environment.pause(kBatchApplyPause);
      } else {
        std::this_thread::sleep_for(kBatchApplyPause);
      }
    }
    const std::string& id = opportunity_ids[i];
    auto outcome = apply_single_opportunity(state, id, environment);
    std::string failure;
    if (!outcome) {
      failure = outcome.error();
      batch.results.push_back(refused(id, failure));
    } else if (outcome->success) {
      batch.results.push_back(std::move(*outcome));
      ++batch.succeeded;
      continue;
    } else if (outcome->message == kAlreadyApplied) {
      batch.results.push_back(std::move(*outcome));
      ++batch.already_applied;
      continue;
    } else {
      failure = outcome->message;
      batch.results.push_back(std::move(*outcome));
    }
    ++batch.failed;
    if (!shows_auth_failure(failure)) continue;
    const std::size_t remaining = opportunity_ids.size() - i - 1;
    for (std::size_t k = i + 1; k < opportunity_ids.size(); ++k) {
      batch.results.push_back(refused(opportunity_ids[k], fmt::format("Skipped: {}", failure)));
      ++batch.failed;
    }
    log::warn(kTarget, "Aborting batch apply: authentication failed, {} remaining skipped", remaining);
    break;
  }
  return batch;
}

}  // namespace orvane
