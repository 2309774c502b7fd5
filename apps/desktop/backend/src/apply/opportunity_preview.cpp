/*
 * Works out, without writing anything, what applying an opportunity would do to its source post.
 * The preview reads the opportunity, both posts and the site, runs the refusals in turn, and asks
 * the link inserter for excerpts only when none applies. Failed reads and missing rows come back
 * as the function's error, while a refusal or a failed insertion travels inside a preview that is
 * itself a success. The refusal functions at the top work only on values handed to them, so they
 * can judge stored content as well as a live read.
 */
#include "apply/opportunity_preview.hpp"

#include <fmt/format.h>

#include "analyzer/allowed_post_markup.hpp"
#include "analyzer/link_inserter.hpp"
#include "analyzer/put_back_notice.hpp"
#include "apply/link_refusal.hpp"
#include "storage/db/opportunities.hpp"
#include "storage/db/opportunity_put_backs.hpp"
#include "storage/db/posts.hpp"
#include "storage/db/sites.hpp"

namespace orvane {

std::string no_editable_form_error(const Post& source) {
  const char* noun = source.type == "page" ? "page" : "post";
  return fmt::format(
      "The stored copy of this {} holds only the HTML WordPress shows, not the content as its editor stores it, so "
      "where the link would go cannot be shown. Sync the site, then preview and apply again (the sync needs a "
      "WordPress user who may edit the {}).",
      noun, noun);
}

std::optional<std::string> source_refusal(const Post& source) {
  if (takes_links(source)) return std::nullopt;
  const char* noun = source.type == "page" ? "page" : "post";
  // Tested before the missing editable form, since a new sync through the same WordPress user
  // would not help here: the user has to change first.
  if (source.view_only)
    return fmt::format(
        "The site's WordPress user may not edit this {}, so no link can be written into it. Connect the site with "
        "an Application Password of a user who may edit the {}, then sync it.",
        noun, noun);
  return no_editable_form_error(source);
}

std::optional<std::string> filtered_markup_refusal(const Post& source, std::string_view content,
                                                   std::string_view account, std::optional<bool> saves_unfiltered) {
  // Only a known true skips the scan. Both false and no answer go on to it, and content the filter
  // leaves alone is then accepted whatever the account.
  if (saves_unfiltered.value_or(false)) return std::nullopt;
  auto removed = analyzer::markup_removed_by_post_filter(content);
  if (!removed) return std::nullopt;
  const char* noun = source.type == "page" ? "page" : "post";
  // Tests whether there is an answer, not what it says: an empty optional takes this text, while a
  // known false falls through to the one below, which may name the missing capability as fact.
  if (!saves_unfiltered)
    return fmt::format("WordPress did not say whether it saves the markup of the account {} as written (its answer "
                       "carried no links), and if that account lacks the unfiltered_html capability, WordPress "
                       "would remove other markup of this {} ({}) when it saves it. Nothing was written. Apply it "
                       "through an administrator's or an editor's account.",
                       account, noun, removed->what);
  return fmt::format("WordPress would remove other markup of this {} ({}) when the account {} saves it, because "
                     "that account lacks the unfiltered_html capability. Nothing was written. Apply it through an "
                     "administrator's or an editor's account.",
                     noun, removed->what, account);
}

namespace {

// The refusal of filtered_markup_refusal for the stored content, by what the last crawl's edit reads said of
// the site's account; none when there is none (or no site row to say it).
std::optional<TextResult<std::string>> preview_filtered_markup_refusal(DbConnection& db, const Post& source,
                                                                      const std::optional<Site>& site) {
  // Three results leave this function: an empty optional lets the preview go on, an inner value is
  // the refusal's text, and an inner error is a failed database read.
  if (!site) return std::nullopt;
  auto saves = get_site_saves_unfiltered_html(db, site->id);
  if (!saves) return TextResult<std::string>(tl::unexpected(db_error_text(saves.error())));
  if (!*saves) return std::nullopt;  // no crawl told it: the apply's own read decides
  // The flag holds a value by now, so the wording for an account WordPress said nothing about
  // cannot come from the preview.
  auto refusal = filtered_markup_refusal(source, editable_content(source), site->username, *saves);
  if (!refusal) return std::nullopt;
  return TextResult<std::string>(std::move(*refusal));
}

}  // namespace

TextResult<OpportunityPreview> preview_opportunity_apply(DbConnection& db, std::string_view opportunity_id) {
  auto opportunity = get_opportunity(db, opportunity_id);
  // The result has two layers, as for the posts below: the outer one fails on a database error,
  // the inner one is empty when no such row exists.
  if (!opportunity) return tl::unexpected(db_error_text(opportunity.error()));
  if (!*opportunity) return tl::unexpected(std::string("Opportunity not found"));
  const Opportunity& row = **opportunity;
  auto source = get_post(db, row.site_id, row.source_post_id);
  if (!source) return tl::unexpected(db_error_text(source.error()));
  if (!*source) return tl::unexpected(std::string("Source post not found"));
  auto target = get_post(db, row.site_id, row.target_post_id);
  if (!target) return tl::unexpected(db_error_text(target.error()));
  if (!*target) return tl::unexpected(std::string("Target post not found"));

  // Filled before the first refusal, so that a preview returned with only an error still names its
  // source post, target address and keyword.
  OpportunityPreview preview;
  preview.opportunity_id = std::string(opportunity_id);
  preview.source_post_id = (*source)->id;
  preview.source_post_title = (*source)->title;
  preview.target_url = (*target)->permalink;
  preview.keyword = row.keyword;
  if (auto left = part_refusal(**source, **target)) {
    preview.error = std::move(*left);
    return preview;
  }
  // What the apply would refuse is refused here too, whichever road the source post takes.
  auto site = get_site_by_id(db, row.site_id);
  if (!site) return tl::unexpected(db_error_text(site.error()));
  // A missing site row is no error here: the check then runs with an empty base address. The view
  // points into `site`, which lives until the function returns.
  auto refusal = link_refusal(db, row, **target, *site ? std::string_view((*site)->base_url) : std::string_view());
  if (!refusal) return tl::unexpected(refusal.error());
  if (*refusal) {
    preview.error = std::move(**refusal);
    return preview;
  }
  // Comes before the builder test, so a builder page that takes no links gets the reason for that
  // instead of the builder text.
  if (auto refused = source_refusal(**source)) {
    preview.error = std::move(*refused);
    return preview;
  }
  if ((*source)->builder_type) {
    preview.error = fmt::format(
        "Preview is not available for {} pages. Links are inserted directly into the builder's data by the Orvane "
        "Helper plugin at apply time.",
        *(*source)->builder_type);
    return preview;
  }
  // A write WordPress did not keep is shown as such while the post, as last read, holds what it held then.
  auto kept = get_opportunity_put_back(db, row.id);
  if (!kept) return tl::unexpected(db_error_text(kept.error()));
  if (auto notice = held_put_back_notice(*kept, editable_content(**source), (*source)->type)) {
    preview.error = std::move(*notice);
    return preview;
  }
  // Anything returned ends the preview: an inner error becomes this function's error, an inner
  // text the preview's.
  if (auto refused = preview_filtered_markup_refusal(db, **source, *site)) {
    if (!*refused) return tl::unexpected(std::move(refused->error()));
    preview.error = std::move(**refused);
    return preview;
  }
  const analyzer::PostContent content{editable_content(**source), (*source)->content_raw};
  auto excerpts = analyzer::preview_link_insertion(content, row.keyword, preview.target_url, 1, kPreviewWindow);
  if (!excerpts) {
    preview.error = excerpts.error();
    return preview;
  }
  preview.original_excerpt = std::move(excerpts->original_excerpt);
  preview.modified_excerpt = std::move(excerpts->modified_excerpt);
  // Set only here, once every refusal has passed and both excerpts exist; a new check belongs
  // above this line and must return early.
  preview.can_apply = true;
  return preview;
}

}  // namespace orvane
