#pragma once
// The opportunity analysis of one site: for every source post, the nearest chunks of other posts in the
// site's vector collection give link candidates; the chat model proposes an anchor for each; proposals
// that stand in the source's text, outside headings, and can be linked in its HTML are scored and stored
// as "pending" opportunities. A source's earlier pending rows are withdrawn ("deleted") once it has been
// analysed again. Used by the command `analyze_site` and by the unified sync.
#include <cstdint>
#include <functional>
#include <string_view>

#include "ai/factory.hpp"
#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "app/progress.hpp"
#include "app/retry.hpp"
#include "base/app_error.hpp"
#include "replies/opportunity_replies.hpp"
#include "storage/db/connection.hpp"
#include "storage/db/opportunities.hpp"

namespace orvane::analyzer {

inline constexpr const char* kAnalyzeLogTarget = "orvane_lib::commands::analyze";
inline constexpr std::size_t kContextWindow = kOpportunityContextBytes;
inline constexpr std::uint32_t kClearBatchRows = 500;
inline constexpr std::uint32_t kClearMaxPasses = 200;

// Rebuilds the site's collection from its stored embeddings (the embedding step's rebuild, which lives in
// a sibling layer and so comes in from the caller).
using IndexRebuild = std::function<TextResult<void>(AppHandle&, AppState&, std::string_view site_id)>;

// Runs one analysis of `site_id` with the configured provider, reporting phase "analyzing" through
// `reporter` and emitting `opportunities_created` through `app`. Blocks the calling worker until the run
// ends. Result: the counters, or the failure text that ended the run (opportunities stored before it stay).
//
// What it could not redo it does not withdraw: when the site has embedded chunks but its collection cannot
// be searched, `rebuild` is tried first and the run fails (pending rows untouched) when that does not give
// a searchable collection; a source post whose searches or anchor discoveries failed keeps its pending
// opportunities; and a run fails when the provider could not be reached for any source post, or when every
// anchor discovery of every source post that asked for one failed (the key text for a refused key).
// A run in which only some sources' discoveries failed succeeds; its result counts those sources and
// says what failed and what helps (`posts_failed`, `failure_reason`, also logged as a warning).
TextResult<AnalyzeResult> analyze_site_opportunities(AppHandle& app, AppState& state, std::string_view site_id,
                                                     ProgressReporter& reporter, const IndexRebuild& rebuild = {});

// The same run with a provider already built (logged as the run's provider) and the retry loop's pauses
// and time limits given: what the command and the sync do after building the provider.
TextResult<AnalyzeResult> run_opportunity_analysis(AppHandle& app, AppState& state, std::string_view site_id,
                                                   const ai::ProviderHandle& provider, ProgressReporter& reporter,
                                                   const RetryEnvironment& retry = RetryEnvironment::real(),
                                                   const IndexRebuild& rebuild = {});

// Whether a failure text says the provider could not be reached at all (no connection, or no answer in
// time), as opposed to an answer that refused or could not be read.
bool is_unreachable_error(std::string_view error);

// Marks the site's "pending" opportunities "deleted", 500 a pass, at most 200 passes (then a warning).
// Failure: "Database error: {}" (rows marked so far stay marked).
TextResult<void> clear_pending_opportunities(DbConnection& db, std::string_view site_id);

}  // namespace orvane::analyzer
