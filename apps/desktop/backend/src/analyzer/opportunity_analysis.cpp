#include "analyzer/opportunity_analysis.hpp"

#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "analyzer/anchor_candidates.hpp"
#include "analyzer/anchor_discovery.hpp"
#include "analyzer/anchor_rules.hpp"
#include "analyzer/link_inserter.hpp"
#include "analyzer/word_match.hpp"
#include "app/runtime.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "logging/logger.hpp"
#include "storage/db/chunk_embeddings.hpp"
#include "storage/db/chunks.hpp"
#include "storage/db/existing_links.hpp"
#include "storage/db/opportunities.hpp"
#include "storage/db/posts.hpp"
#include "vector/store.hpp"

namespace orvane::analyzer {

namespace {

constexpr const char* kTarget = kAnalyzeLogTarget;
constexpr const char* kPhase = "analyzing";
constexpr std::uint32_t kReportEvery = 3;

using TargetSet = std::unordered_set<std::int64_t>;

// The site's rows, loaded once and held for the whole run.
struct SiteRows {
  std::vector<Chunk> chunks;
  std::vector<Post> posts;  // without their texts
  std::unordered_map<std::int64_t, const Post*> posts_by_id;
  std::unordered_map<std::int64_t, std::vector<const Chunk*>> chunks_by_post;
  std::unordered_map<std::int64_t, TargetSet> linked_by_post;
  std::unordered_map<std::int64_t, TargetSet> reviewed_by_post;
};

class AnalysisRun {
 public:
  AnalysisRun(AppHandle& app, AppState& state, std::string_view site_id, ai::ProviderHandle provider,
              ProgressReporter& reporter, const RetryEnvironment& retry)
      : app_(app), db_(*state.db), site_id_(site_id), provider_(std::move(provider)), reporter_(reporter),
        retry_(retry) {}

  TextResult<AnalyzeResult> run() {
    log::info(kTarget, "Analyze using provider={}, embedding_dim={}", provider_->name(), provider_->dimension());
    auto data_dir = app_.app_data_dir();
    if (!data_dir) return tl::unexpected(AppError::vector_store("No app data dir: " + data_dir.error()).display());
    auto store = vector::open_vector_store(*data_dir, static_cast<std::uint32_t>(provider_->dimension()), false);
    if (!store) return tl::unexpected(store.error().display());
    store_ = &*store;

    if (auto loaded = load_rows(); !loaded) return tl::unexpected(loaded.error());
    if (auto cleared = clear_pending_opportunities(db_, site_id_); !cleared) return tl::unexpected(cleared.error());

    std::vector<const Post*> sources;
    for (const auto& post : rows_.posts)
      if (post.word_count >= kMinSourceWords) sources.push_back(&post);
    const auto total = static_cast<std::uint32_t>(sources.size());
    reporter_.report(kPhase, 0, total, "Starting analysis...");

    for (std::uint32_t i = 0; i < total; ++i) {
      const Post& source = *sources[i];
      const auto chunks = rows_.chunks_by_post.find(source.id);
      if (chunks == rows_.chunks_by_post.end()) continue;
      if (auto analysed = analyse_source(source, chunks->second); !analysed) return tl::unexpected(analysed.error());
      ++posts_analysed_;
      if (i % kReportEvery == 0 || i + 1 == total) {
        reporter_.report(kPhase, i + 1, total,
                         fmt::format("Analyzed {}/{} posts, found {} opportunities", i + 1, total, found_));
        if (found_ > 0) emit_opportunities_created(app_, site_id_, static_cast<std::int64_t>(found_));
      }
    }
    reporter_.report(kPhase, total, total, fmt::format("Complete! Found {} opportunities", found_));
    log::info(kTarget, "Analysis complete: {} opportunities from {} posts", found_, posts_analysed_);
    return AnalyzeResult{site_id_, static_cast<std::int64_t>(found_), static_cast<std::int32_t>(posts_analysed_),
                         static_cast<std::int32_t>(chunks_searched_)};
  }

 private:
  TextResult<void> load_rows() {
    auto chunks = list_site_chunks(db_, site_id_);
    if (!chunks) return tl::unexpected(db_error_text(chunks.error()));
    if (chunks->empty()) return tl::unexpected(std::string("No embedded content found. Please run content processing first."));
    rows_.chunks = std::move(*chunks);
    log::info(kTarget, "Found {} chunks for site {}", rows_.chunks.size(), site_id_);

    auto posts = list_site_posts_without_texts(db_, site_id_);
    if (!posts) return tl::unexpected(db_error_text(posts.error()));
    if (posts->empty()) return tl::unexpected(std::string("No content to analyze. Please crawl the site first."));
    rows_.posts = std::move(*posts);

    for (const auto& post : rows_.posts) rows_.posts_by_id.emplace(post.id, &post);
    for (const auto& chunk : rows_.chunks) rows_.chunks_by_post[chunk.post_id].push_back(&chunk);
    for (const auto& post : rows_.posts) {
      auto targets = list_link_targets(db_, site_id_, post.id);
      if (targets) rows_.linked_by_post[post.id] = TargetSet(targets->begin(), targets->end());
    }
    // Pairs the user approved, rejected or applied are not offered again as new suggestions.
    auto reviewed = list_reviewed_opportunity_pairs(db_, site_id_);
    if (!reviewed) return tl::unexpected(db_error_text(reviewed.error()));
    for (const auto& pair : *reviewed) rows_.reviewed_by_post[pair.source_post_id].insert(pair.target_post_id);
    return {};
  }

  static const TargetSet& targets_of(const std::unordered_map<std::int64_t, TargetSet>& map, std::int64_t post) {
    static const TargetSet kNone;
    auto it = map.find(post);
    return it == map.end() ? kNone : it->second;
  }

  std::vector<AnchorCandidate> find_candidates(const Post& source, const std::vector<const Chunk*>& chunks) {
    const CandidateRules rules{rows_.posts_by_id, targets_of(rows_.linked_by_post, source.id),
                               targets_of(rows_.reviewed_by_post, source.id)};
    CandidateCollector collector(rules);
    for (const Chunk* chunk : chunks) {
      auto embedding = get_chunk_embedding(db_, chunk->id);
      if (!embedding || !embedding->has_value()) continue;
      auto hits = vector::search_similar_chunks(*store_, site_id_, std::move((*embedding)->embedding),
                                                kNeighboursPerChunk, {source.id});
      if (!hits) {
        log::warn(kTarget, "Search failed for chunk {}: {}", chunk->id, hits.error());
        continue;
      }
      chunks_searched_ += static_cast<std::uint32_t>(hits->size());
      collector.add_hits(*chunk, *hits);
    }
    return collector.first(kCandidatesPerSource);
  }

  // The outcomes of the candidates' discoveries with the candidates' indexes, in the order they finished.
  std::vector<std::pair<std::size_t, AnchorOutcome>> discover(const std::vector<AnchorCandidate>& candidates) {
    std::mutex mutex;
    std::vector<std::size_t> finished;
    auto outcomes = runtime::map_bounded(candidates.size(), kDiscoveriesInFlight, [&](std::size_t i) {
      const AnchorCandidate candidate = candidates[i];
      AnchorOutcome outcome = discover_anchor(provider_, candidate.source_content, candidate.target_title,
                                              candidate.target_summary, retry_);
      std::lock_guard lock(mutex);
      finished.push_back(i);
      return outcome;
    });
    std::vector<std::pair<std::size_t, AnchorOutcome>> in_finish_order;
    in_finish_order.reserve(finished.size());
    for (std::size_t i : finished) in_finish_order.emplace_back(i, std::move(outcomes[i]));
    return in_finish_order;
  }

  // Why a proposal was dropped; each reason but `Silently` has its warning.
  enum class Drop { Silently, DiscoveryFailed, NotInChunk, InHeading, NotLinkable };

  // What became of one proposal: a row to store, or the reason it was dropped with the text its
  // warning names (the discovery's failure text or the anchor).
  struct Verdict {
    std::optional<Opportunity> row;
    Drop drop = Drop::Silently;
    std::string detail;
  };

  static void log_drop(const Verdict& verdict) {
    switch (verdict.drop) {
      case Drop::Silently: return;
      case Drop::DiscoveryFailed: log::warn(kTarget, "LLM anchor discovery failed: {}", verdict.detail); return;
      case Drop::NotInChunk:
        log::warn(kTarget, "LLM returned anchor '{}' not found in source chunk", verdict.detail);
        return;
      case Drop::InHeading: log::warn(kTarget, "Rejecting anchor '{}' - appears in heading", verdict.detail); return;
      case Drop::NotLinkable:
        log::warn(kTarget, "Rejecting anchor '{}' - not linkable in source HTML (already in a link or tag)",
                  verdict.detail);
        return;
    }
  }

  // The proposals of one source post are checked first and their rows stored with one commit. Their
  // warnings are logged afterwards in the same order, and those after a row that failed to store are
  // not logged, as when each proposal is handled and stored in turn.
  TextResult<void> analyse_source(const Post& source, const std::vector<const Chunk*>& chunks) {
    const auto candidates = find_candidates(source, chunks);
    if (candidates.empty()) return {};
    std::vector<Verdict> verdicts;
    std::vector<Opportunity> rows;
    // The source's HTML is read when it is needed, one post at a time.
    auto full = get_post(db_, site_id_, source.id);
    if (!full) return tl::unexpected(db_error_text(full.error()));
    const std::string content_raw = *full ? std::move((*full)->content_raw) : std::string();
    InsertableOccurrenceCounter insertable(content_raw);
    for (auto& [index, outcome] : discover(candidates)) {
      Verdict verdict = check(source, candidates[index], outcome, insertable);
      if (verdict.row) rows.push_back(*verdict.row);
      verdicts.push_back(std::move(verdict));
    }
    const WritesOutcome stored = insert_opportunities(db_, rows);
    std::size_t row_number = 0;
    for (const auto& verdict : verdicts) {
      if (!verdict.row) {
        log_drop(verdict);
        continue;
      }
      if (row_number++ == stored.written) return tl::unexpected(db_error_text(*stored.failure));
      ++found_;
    }
    return {};
  }

  // Checks one proposal and builds its row.
  Verdict check(const Post& source, const AnchorCandidate& candidate, const AnchorOutcome& outcome,
                InsertableOccurrenceCounter& insertable) const {
    if (!outcome) return {std::nullopt, Drop::DiscoveryFailed, outcome.error()};
    if (!outcome->has_value()) return {};
    const AnchorSuggestion& suggestion = **outcome;
    // Blanks around the phrase would end up inside the link; a phrase of blanks links nothing.
    const std::string anchor(trim_unicode_whitespace(suggestion.anchor));
    if (anchor.empty()) return {};
    if (!contains_word_occurrence(candidate.source_content, anchor))
      return {std::nullopt, Drop::NotInChunk, anchor};
    if (anchor_in_heading(candidate.source_content, anchor))
      return {std::nullopt, Drop::InHeading, anchor};
    if (insertable.count(anchor) == 0)
      return {std::nullopt, Drop::NotLinkable, anchor};
    Opportunity row;
    row.id = new_uuid_v4();
    row.site_id = site_id_;
    row.source_post_id = source.id;
    row.target_post_id = candidate.target_post_id;
    row.keyword = anchor;
    row.context = extract_keyword_context(candidate.source_content, anchor, kContextWindow);
    row.score = opportunity_score(candidate.similarity, candidate.source_word_count, candidate.target_word_count, anchor);
    row.ai_reasoning = suggestion.reasoning;
    row.status = "pending";
    row.created_at = utc_now_rfc3339();
    return {std::move(row), Drop::Silently, {}};
  }

  AppHandle& app_;
  DbConnection& db_;
  std::string site_id_;
  ai::ProviderHandle provider_;
  ProgressReporter& reporter_;
  const RetryEnvironment& retry_;
  const vector::VectorStore* store_ = nullptr;
  SiteRows rows_;
  std::uint64_t found_ = 0;
  std::uint32_t posts_analysed_ = 0;
  std::uint32_t chunks_searched_ = 0;
};

}  // namespace

TextResult<AnalyzeResult> analyze_site_opportunities(AppHandle& app, AppState& state, std::string_view site_id,
                                                     ProgressReporter& reporter) {
  log::info(kTarget, "Starting analysis for site: {}", site_id);
  auto provider = ai::require_ai_provider(*state.db, state.secret_service);
  if (!provider) return tl::unexpected(provider.error().display());
  return AnalysisRun(app, state, site_id, std::move(*provider), reporter, RetryEnvironment::real()).run();
}

TextResult<AnalyzeResult> run_opportunity_analysis(AppHandle& app, AppState& state, std::string_view site_id,
                                                   const ai::ProviderHandle& provider, ProgressReporter& reporter,
                                                   const RetryEnvironment& retry) {
  return AnalysisRun(app, state, site_id, provider, reporter, retry).run();
}

TextResult<void> clear_pending_opportunities(DbConnection& db, std::string_view site_id) {
  const std::optional<std::string> pending("pending");
  for (std::uint32_t pass = 0; pass < kClearMaxPasses; ++pass) {
    auto rows = list_opportunities_paged(db, site_id, pending, std::nullopt, kClearBatchRows);
    if (!rows) return tl::unexpected(db_error_text(rows.error()));
    if (rows->empty()) return {};
    std::vector<std::string> ids;
    ids.reserve(rows->size());
    for (const auto& row : *rows) ids.push_back(row.id);
    // One commit per pass; a failure keeps the rows marked before it.
    if (auto marked = set_opportunities_status(db, ids, "deleted", std::nullopt); marked.failure)
      return tl::unexpected(db_error_text(*marked.failure));
  }
  log::warn(kTarget, "clear_pending_opportunities: hit safety limit, stopping");
  return {};
}

}  // namespace orvane::analyzer
