/*
 * Converts the analysis, listing, sync, apply and preview records to JSON objects. RecordWriter
 * picks each form from the field's type, so pages and batches hand their elements, and a sync
 * result its profile, to the other overloads here. Keys appear in the order of the field calls,
 * which is separate from the member order in the structs. A member added to a struct stays out of
 * the reply until a field call is added here.
 */
#include "replies/opportunity_replies.hpp"

namespace orvane {

// failure_reason can be set on a successful run, beside a posts_failed above 0, so its presence
// does not mean that the run failed.
nlohmann::ordered_json to_json(const AnalyzeResult& result) {
  return RecordWriter()
      .field("site_id", result.site_id)
      .field("opportunities_found", result.opportunities_found)
      .field("posts_analyzed", result.posts_analyzed)
      .field("chunks_searched", result.chunks_searched)
      .field("posts_failed", result.posts_failed)
      .field("failure_reason", result.failure_reason)
      .done();
}

// score is an optional double, so it goes through json_float: absent, NaN and infinite all become
// null, while a stored 0 stays a number and remains distinct from "no score".
nlohmann::ordered_json to_json(const OpportunityView& view) {
  return RecordWriter()
      .field("id", view.id)
      .field("source_post_id", view.source_post_id)
      .field("source_title", view.source_title)
      .field("source_url", view.source_url)
      .field("source_builder_type", view.source_builder_type)
      .field("target_post_id", view.target_post_id)
      .field("target_title", view.target_title)
      .field("target_url", view.target_url)
      .field("target_builder_type", view.target_builder_type)
      .field("keyword", view.keyword)
      .field("context", view.context)
      .field("score", view.score)
      .field("ai_reasoning", view.ai_reasoning)
      .field("status", view.status)
      .field("created_at", view.created_at)
      .field("applied_at", view.applied_at)
      .field("withdrawn_reason", view.withdrawn_reason)
      .field("put_back_reason", view.put_back_reason)
      .field("put_back_at", view.put_back_at)
      .done();
}

// The paging numbers are copied, not derived from the items; a page without items still gives an
// "items" array.
nlohmann::ordered_json to_json(const OpportunityPage& page) {
  return RecordWriter()
      .field("items", page.items)
      .field("total", page.total)
      .field("page", page.page)
      .field("per_page", page.per_page)
      .field("total_pages", page.total_pages)
      .done();
}

// Only detected_type is always text; the other four are null when the profile lacks them.
nlohmann::ordered_json to_json(const SiteProfileSummary& summary) {
  return RecordWriter()
      .field("detected_type", summary.detected_type)
      .field("niche", summary.niche)
      .field("audience", summary.audience)
      .field("tone", summary.tone)
      .field("themes", summary.themes)
      .done();
}

// site_profile has two levels of absence: the whole value is null when no profile was made,
// otherwise it is an object whose own fields may be null. The notices are independent of each
// other, each null when unset.
nlohmann::ordered_json to_json(const SyncResult& result) {
  return RecordWriter()
      .field("site_id", result.site_id)
      .field("posts_crawled", result.posts_crawled)
      .field("posts_processed", result.posts_processed)
      .field("chunks_embedded", result.chunks_embedded)
      .field("opportunities_found", result.opportunities_found)
      .field("site_profile", result.site_profile)
      .field("posts_failed", result.posts_failed)
      .field("failure_reason", result.failure_reason)
      .field("approved_withdrawn", result.approved_withdrawn)
      .field("withdrawal_notice", result.withdrawal_notice)
      .field("approved_returned", result.approved_returned)
      .field("returned_notice", result.returned_notice)
      .field("unchecked_notice", result.unchecked_notice)
      .done();
}

// message is always written as text, for success and failure alike, while applied_at is null when
// unset.
nlohmann::ordered_json to_json(const ApplyResult& result) {
  return RecordWriter()
      .field("opportunity_id", result.opportunity_id)
      .field("success", result.success)
      .field("message", result.message)
      .field("applied_at", result.applied_at)
      .done();
}

// The counts are written as given, so the caller must keep their sum right: a total of 5 could be
// 3 succeeded, 1 failed and 1 already applied. Each result goes through the ApplyResult overload.
nlohmann::ordered_json to_json(const BatchApplyResult& result) {
  return RecordWriter()
      .field("total", result.total)
      .field("succeeded", result.succeeded)
      .field("failed", result.failed)
      .field("already_applied", result.already_applied)
      .field("results", result.results)
      .done();
}

// Both excerpts are plain strings, so an unfilled one is written as "" and not null; error is the
// only key here that can be null.
nlohmann::ordered_json to_json(const OpportunityPreview& preview) {
  return RecordWriter()
      .field("opportunity_id", preview.opportunity_id)
      .field("source_post_id", preview.source_post_id)
      .field("source_post_title", preview.source_post_title)
      .field("target_url", preview.target_url)
      .field("keyword", preview.keyword)
      .field("original_excerpt", preview.original_excerpt)
      .field("modified_excerpt", preview.modified_excerpt)
      .field("can_apply", preview.can_apply)
      .field("error", preview.error)
      .done();
}

}  // namespace orvane
