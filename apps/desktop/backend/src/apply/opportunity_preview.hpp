#pragma once
// What applying an opportunity would do to its source post, shown before the user applies it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.hpp"
#include "replies/opportunity_replies.hpp"
#include "storage/db/connection.hpp"
#include "storage/db/posts.hpp"

namespace orvane {

inline constexpr std::size_t kPreviewWindow = 100;

// The link as the content road would place it into the source post's content as last crawled (the
// stored pair: its editable form beside the rendered HTML), the excerpts being of the editable form;
// writes nothing. Apply writes only at this place (the same bytes within kPreviewWindow around it). The
// preview itself carries in `error` a source or target that takes part no more (part_refusal, told first),
// a link the apply would refuse (apply/link_refusal.hpp), a source no link
// may be written into (source_refusal), a page-builder source, and insertion failures.
// Errors: "Opportunity not found", "Source post not found", "Target post not found", "Database error: {}".
TextResult<OpportunityPreview> preview_opportunity_apply(DbConnection& db, std::string_view opportunity_id);

// Why a source post stored without its editable form (synced by a version that did not keep it, or through
// a WordPress user refused the edit context) is neither previewed nor applied on the content road: its
// rendered HTML does not tell where the link goes in the content as stored, so no place shown from it
// could be held to the one apply writes. The preview's `error` and apply's message alike.
std::string no_editable_form_error(const Post& source);

// Why no link may be written into `source` (takes_links is false): the site's password may not edit it, or
// no_editable_form_error; none when one may. Preview and both apply roads refuse with it before anything
// else of the post is read.
std::optional<std::string> source_refusal(const Post& source);

// Why a link written into `source` (its content as the editor stores it: `content`) through the site's
// account `account` would cost the post other markup: WordPress puts every save of an account that may not
// save unfiltered markup through its filter of allowed post markup (analyzer/allowed_post_markup.hpp), and
// `content` holds markup that filter removes. `saves_unfiltered` is what WordPress said of the account: the
// apply's live edit read, or for the preview the last crawl's (which asks nothing where no crawl told it).
// None: WordPress did not say (a plugin or a proxy took its links out), and such markup is refused with a text
// that says so, claiming nothing of the account. None where the account saves as written or the filter keeps
// it all. Preview and the content road refuse with it before anything is written.
std::optional<std::string> filtered_markup_refusal(const Post& source, std::string_view content,
                                                   std::string_view account, std::optional<bool> saves_unfiltered);

}  // namespace orvane
