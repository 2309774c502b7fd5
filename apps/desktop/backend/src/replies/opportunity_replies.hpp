#pragma once
// Reply records of the analysis, sync, opportunity listing, preview and apply commands.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "replies/json_values.hpp"

namespace orvane {

struct AnalyzeResult {
  std::string site_id;
  std::int64_t opportunities_found = 0;
  std::int32_t posts_analyzed = 0;
  std::int32_t chunks_searched = 0;
  // Source posts some of whose anchor requests failed, and what the user is told about it: the run still
  // succeeded, but those posts kept their earlier suggestions instead of new ones.
  std::int32_t posts_failed = 0;
  std::optional<std::string> failure_reason;
};

// One opportunity with the titles and addresses of its two posts.
struct OpportunityView {
  std::string id;
  std::int64_t source_post_id = 0;
  std::string source_title;
  std::string source_url;
  std::optional<std::string> source_builder_type;
  std::int64_t target_post_id = 0;
  std::string target_title;
  std::string target_url;
  std::optional<std::string> target_builder_type;
  std::string keyword;
  std::optional<std::string> context;
  std::optional<double> score;
  std::optional<std::string> ai_reasoning;
  std::string status;
  std::string created_at;
  // Set only while the status is "applied".
  std::optional<std::string> applied_at;
  // Why it was withdrawn ("deleted") when its source or target left the public site, as preview and apply
  // tell it.
  std::optional<std::string> withdrawn_reason;
  // Why its last write was not kept in WordPress (the page did not show the link), as preview and apply tell
  // it while the post stays so; never on an applied row.
  std::optional<std::string> put_back_reason;
  // When that write was made (RFC 3339 UTC), beside the reason.
  std::optional<std::string> put_back_at;
};

struct OpportunityPage {
  std::vector<OpportunityView> items;
  std::uint32_t total = 0;
  std::uint32_t page = 0;
  std::uint32_t per_page = 0;
  std::uint32_t total_pages = 0;
};

// The profile part of a sync result.
struct SiteProfileSummary {
  std::string detected_type;
  std::optional<std::string> niche;
  std::optional<std::string> audience;
  std::optional<std::string> tone;
  std::optional<std::string> themes;
};

struct SyncResult {
  std::string site_id;
  std::int32_t posts_crawled = 0;
  std::int32_t posts_processed = 0;
  std::int32_t chunks_embedded = 0;
  std::int64_t opportunities_found = 0;
  std::optional<SiteProfileSummary> site_profile;
  // The analysis step's `posts_failed` and `failure_reason`.
  std::int32_t posts_failed = 0;
  std::optional<std::string> failure_reason;
  // Approved suggestions the crawl withdrew because a post they link left the public site, and those it gave
  // back because it is public again, each with what the user is told of them; stored items no longer listed
  // whose read failed, told likewise (each notice absent when there is nothing to tell).
  std::int32_t approved_withdrawn = 0;
  std::optional<std::string> withdrawal_notice{};
  std::int32_t approved_returned = 0;
  std::optional<std::string> returned_notice{};
  std::optional<std::string> unchecked_notice{};
};

struct ApplyResult {
  std::string opportunity_id;
  bool success = false;
  std::string message;
  std::optional<std::string> applied_at;
};

struct BatchApplyResult {
  std::int32_t total = 0;
  std::int32_t succeeded = 0;
  std::int32_t failed = 0;
  // Applied by an earlier apply: neither written now nor failed. succeeded + failed + already_applied = total.
  std::int32_t already_applied = 0;
  // One per requested opportunity, in request order.
  std::vector<ApplyResult> results;
};

struct OpportunityPreview {
  std::string opportunity_id;
  std::int64_t source_post_id = 0;
  std::string source_post_title;
  std::string target_url;
  std::string keyword;
  std::string original_excerpt;
  std::string modified_excerpt;
  bool can_apply = false;
  std::optional<std::string> error;
};

nlohmann::ordered_json to_json(const AnalyzeResult& result);
nlohmann::ordered_json to_json(const OpportunityView& view);
nlohmann::ordered_json to_json(const OpportunityPage& page);
nlohmann::ordered_json to_json(const SiteProfileSummary& summary);
nlohmann::ordered_json to_json(const SyncResult& result);
nlohmann::ordered_json to_json(const ApplyResult& result);
nlohmann::ordered_json to_json(const BatchApplyResult& result);
nlohmann::ordered_json to_json(const OpportunityPreview& preview);

}  // namespace orvane
