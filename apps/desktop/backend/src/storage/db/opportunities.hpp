#pragma once
// Table `opportunities`: proposed links from a source post to a target post of the same site,
// with their anchor phrase, score, reasoning and review status.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db/connection.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/table_access.hpp"

namespace orvane {

// Bytes either side of the anchor phrase in a suggestion's context.
inline constexpr std::size_t kOpportunityContextBytes = 100;

enum class WithdrawnEnd { Source, Target };
// Forgotten: the source was protected and its suggestions' texts forgotten; it is public again, but the row
// holds no anchor phrase to come back with. Returned: the post at that end is public again, but the row was
// withdrawn before the status it had was kept, so it has none to come back to.
enum class LeftHow { Unpublished, Protected, Forgotten, Returned };
// Why a suggestion was withdrawn: the post at `end` left the public site, `how`. Stored as its kind,
// "source_unpublished", "target_unpublished", "source_protected", "target_protected", "source_forgotten",
// "source_returned" or "target_returned".
struct Withdrawal {
  WithdrawnEnd end = WithdrawnEnd::Source;
  LeftHow how = LeftHow::Unpublished;
  bool operator==(const Withdrawal&) const = default;
};
std::string withdrawal_kind(const Withdrawal& withdrawal);
// Absent for any other text.
std::optional<Withdrawal> parse_withdrawal_kind(std::string_view kind);

struct Opportunity {
  std::string id;
  std::string site_id;
  std::int64_t source_post_id = 0;
  std::int64_t target_post_id = 0;
  std::string keyword;
  std::optional<std::string> context;
  std::optional<double> score;
  std::optional<std::string> ai_reasoning;
  std::string status;  // "pending", "approved", "rejected", "applied" or "deleted"
  std::string created_at;
  std::optional<std::string> applied_at;
  // Set while the row is withdrawn ("deleted") because its source or target left the public site: which
  // end, and how. Not written by insert_opportunity.
  std::optional<Withdrawal> withdrawn;
  // The status it had then ("pending" or "approved"), which it takes again once both posts take part;
  // absent when it is not to come back.
  std::optional<std::string> withdrawn_from;

  bool operator==(const Opportunity&) const = default;
};

// Maps a row of the thirteen columns in the order of `Opportunity`.
DbResult<Opportunity> row_to_opportunity(const Statement& row);

// Absent when no opportunity has the id.
DbResult<std::optional<Opportunity>> get_opportunity(DbConnection& db, std::string_view id);
// Stores a new opportunity; `applied_at` of the record is not written. An existing id fails.
DbResult<void> insert_opportunity(DbConnection& db, const Opportunity& opportunity);
// Stores new opportunities in order, as insert_opportunity would one by one up to the first failure
// (the rows before it stay), with one commit.
WritesOutcome insert_opportunities(DbConnection& db, const std::vector<Opportunity>& opportunities);
// Over every site; without a status, every row.
DbResult<std::uint32_t> count_opportunities_by_status(DbConnection& db, const std::optional<std::string>& status);
DbResult<std::uint32_t> count_site_opportunities(DbConnection& db, std::string_view site_id,
                                                 const std::optional<std::string>& status);
// Sets the status and overwrites applied_at (absent clears it). A row withdrawn because a post left stays as
// set: it no longer comes back by itself.
DbResult<void> set_opportunity_status(DbConnection& db, std::string_view id, std::string_view status,
                                      const std::optional<std::string>& applied_at);
// Marks each of the ids "deleted" (applied_at cleared) while its row is still "pending", in order up to
// the first failure (the rows before it stay changed), with one commit. A row whose status changed since
// the caller read it (approved, applied...) is left as it is and counts as written.
WritesOutcome withdraw_pending_opportunities(DbConnection& db, const std::vector<std::string>& ids);
// One page of the site's opportunities, highest score first, unscored last, ties by id, so that
// consecutive pages neither repeat nor skip a row. Page size absent: 50; page absent or 0: the first.
// A present status (even empty) filters on it. Page size 0 gives an empty list.
DbResult<std::vector<Opportunity>> list_opportunities_paged(DbConnection& db, std::string_view site_id,
                                                            const std::optional<std::string>& status,
                                                            std::optional<std::uint32_t> page,
                                                            std::optional<std::uint32_t> per_page);
DbResult<void> delete_site_opportunities(DbConnection& db, std::string_view site_id);
// Forgets every text the site's suggestions hold of the post, for a post whose text may no longer be kept
// (one now protected by a password). Where it is the source: the anchor phrase becomes empty (no link can
// then be placed), the context and the reasoning absent, and a row still "pending" is withdrawn as
// "deleted"; rows the user decided on keep their status, as the record of what was done. Where it is the
// target: the reasoning, written from its text, becomes absent.
DbResult<void> forget_post_opportunity_texts(DbTransaction& tx, std::string_view site_id, std::int64_t post_id);

// Withdraws ("deleted", applied_at cleared) the site's "pending" and "approved" rows whose source or target is
// the post, for a post that takes part no more (its row already says how), keeping the status each had.
// Every withdrawn row of the post then tells the first of its ends that takes no part, source first, and how
// it left as the posts table now says (no longer published before protected). Rows from an unpublished post
// lose their context, its sentence. Rows applied or rejected keep their status. Returns how many approved
// rows it withdrew.
DbResult<std::uint32_t> withdraw_post_opportunities(DbTransaction& tx, std::string_view site_id,
                                                    std::int64_t post_id);

// For a post that takes part again: its withdrawn rows tell their other end when that one still takes no
// part; those whose both ends take part again return to the status they had, unless their anchor phrase
// was forgotten (a protected source): those stay withdrawn and tell so ("source_forgotten"). Where the post is the source of a row still to come back, the context is
// taken anew from `post_text` (its text now), absent when the phrase is no longer in it. Rows that have no
// status to come back to (withdrawn before it was kept) keep telling which end left ("source_returned",
// "target_returned"). Adds how many rows became "approved" again to `approved_returned` when given.
DbResult<void> return_post_opportunities(DbTransaction& tx, std::string_view site_id, std::int64_t post_id,
                                         std::string_view post_text, std::uint32_t* approved_returned = nullptr);
// How many of the site's "approved" rows have the post as their source.
DbResult<std::uint32_t> count_approved_opportunities_from(DbTransaction& tx, std::string_view site_id,
                                                          std::int64_t post_id);

// A source and target post pair of one opportunity.
struct OpportunityPair {
  std::int64_t source_post_id = 0;
  std::int64_t target_post_id = 0;
  bool operator==(const OpportunityPair&) const = default;
};
// The distinct pairs of the site's opportunities the user has decided on ("approved", "rejected" or
// "applied"), in no particular order.
DbResult<std::vector<OpportunityPair>> list_reviewed_opportunity_pairs(DbConnection& db, std::string_view site_id);

}  // namespace orvane
