#include "analyzer/opportunity_analysis.hpp"

#include <algorithm>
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
#include "analyzer/link_target_check.hpp"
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
#include "storage/db/sites.hpp"
#include "vector/collection_name.hpp"
#include "vector/index_marker.hpp"
#include "vector/store.hpp"

namespace orvane::analyzer {

namespace {

constexpr const char* kTarget = kAnalyzeLogTarget;
constexpr const char* kPhase = "analyzing";
constexpr std::uint32_t kReportEvery = 3;

using TargetSet = std::unordered_set<std::int64_t>;

// A pending opportunity as the run found it before changing anything.
struct PendingRow {
  std::string id;
  std::int64_t target_post_id = 0;
};

// The site's rows, loaded once and held for the whole run.
struct SiteRows {
  std::vector<Chunk> chunks;
  std::vector<Post> posts;  // without their texts
  std::unordered_map<std::int64_t, const Post*> posts_by_id;
  std::unordered_map<std::int64_t, std::vector<const Chunk*>> chunks_by_post;
  std::unordered_map<std::int64_t, TargetSet> linked_by_post;
  std::unordered_map<std::int64_t, TargetSet> reviewed_by_post;
  TargetSet refused_targets;
  std::vector<std::int64_t> absent_posts;  // taking no part: never a search's hit
};

class AnalysisRun {
 public:
  AnalysisRun(AppHandle& app, AppState& state, std::string_view site_id, ai::ProviderHandle provider,
              ProgressReporter& reporter, const RetryEnvironment& retry, const IndexRebuild& rebuild)
      : app_(app), state_(state), db_(*state.db), site_id_(site_id), provider_(std::move(provider)),
        reporter_(reporter), retry_(retry), rebuild_(rebuild) {}

  TextResult<AnalyzeResult> run() {
    log::info(kTarget, "Analyze using provider={}, embedding_dim={}", provider_->name(), provider_->dimension());
    // A local server that is down fails here, at once, rather than through every discovery's retries.
    if (auto healthy = provider_->health_check(); !healthy) return tl::unexpected(healthy.error());
    if (auto opened = open_store(); !opened) return tl::unexpected(opened.error());

    if (auto loaded = load_rows(); !loaded) return tl::unexpected(loaded.error());
    if (auto searchable = ensure_searchable(); !searchable) return tl::unexpected(searchable.error());
    if (auto listed = load_pending(); !listed) return tl::unexpected(listed.error());

    std::vector<const Post*> sources;
    // A post no link may be written into would have its suggestions refused by preview and apply: it is a
    // target only. One that takes no part (protected, no longer published) is neither.
    for (const auto& post : rows_.posts)
      if (post.word_count >= kMinSourceWords && takes_links(post) && takes_part(post)) sources.push_back(&post);
    const auto total = static_cast<std::uint32_t>(sources.size());
    reporter_.report(kPhase, 0, total, "Starting analysis...");

    for (std::uint32_t i = 0; i < total; ++i) {
      const Post& source = *sources[i];
      const auto chunks = rows_.chunks_by_post.find(source.id);
      if (chunks == rows_.chunks_by_post.end()) continue;
      analysed_sources_.insert(source.id);
      if (auto analysed = analyse_source(source, chunks->second); !analysed) return tl::unexpected(analysed.error());
      ++posts_analysed_;
      if (i % kReportEvery == 0 || i + 1 == total) {
        reporter_.report(kPhase, i + 1, total,
                         fmt::format("Analyzed {}/{} posts, found {} opportunities", i + 1, total, found_));
        if (found_ > 0) emit_opportunities_created(app_, site_id_, static_cast<std::int64_t>(found_));
      }
    }
    if (asking_sources_ > 0 && unreachable_sources_ == asking_sources_)
      return tl::unexpected(fmt::format("{} could not be reached for any post ({}). {}; the earlier suggestions were kept.",
                                        provider_->name(), last_unreachable_, remedy(FailureKind::Unreachable)));
    if (asking_sources_ > 0 && failed_sources_ == asking_sources_) return tl::unexpected(refusal_text());
    // Posts that were not analysed as sources this time (no chunks, too short now) have nothing left to
    // redo: their earlier suggestions go.
    std::vector<std::string> stale;
    for (const auto& [source, pending] : pending_by_source_)
      if (!analysed_sources_.count(source))
        for (const auto& row : pending) stale.push_back(row.id);
    if (auto withdrawn = withdraw(stale); !withdrawn) return tl::unexpected(withdrawn.error());
    reporter_.report(kPhase, total, total, fmt::format("Complete! Found {} opportunities", found_));
    log::info(kTarget, "Analysis complete: {} opportunities from {} posts", found_, posts_analysed_);
    AnalyzeResult result;
    result.site_id = site_id_;
    result.opportunities_found = static_cast<std::int64_t>(found_);
    result.posts_analyzed = static_cast<std::int32_t>(posts_analysed_);
    result.chunks_searched = static_cast<std::int32_t>(chunks_searched_);
    if (partly_failed_sources_ > 0) {
      result.posts_failed = static_cast<std::int32_t>(partly_failed_sources_);
      result.failure_reason = partial_failure_text();
      log::warn(kTarget, "Analysis incomplete: {}", *result.failure_reason);
    }
    return result;
  }

 private:
  TextResult<void> open_store() {
    store_.reset();
    auto data_dir = app_.app_data_dir();
    if (!data_dir) return tl::unexpected(AppError::vector_store("No app data dir: " + data_dir.error()).display());
    auto store = vector::open_vector_store(*data_dir, static_cast<std::uint32_t>(provider_->dimension()), false);
    if (!store) return tl::unexpected(store.error().display());
    store_.emplace(std::move(*store));
    return {};
  }

  // Why the site's collection cannot serve searches; none when it can.
  std::optional<std::string> unsearchable_reason() const {
    if (vector::site_collection_ready(*store_, site_id_)) return std::nullopt;
    const auto name = vector::collection_name(site_id_);
    if (auto it = store_->unloaded.find(name); it != store_->unloaded.end()) return it->second;
    return std::string("the collection is missing");
  }

  // A site with embedded chunks whose collection cannot be searched would find nothing and withdraw every
  // suggestion: its collection is rebuilt from the stored embeddings first, or the run fails here.
  TextResult<void> ensure_searchable() {
    const bool embedded = std::any_of(rows_.chunks.begin(), rows_.chunks.end(),
                                      [](const Chunk& chunk) { return chunk.embedded_at.has_value(); });
    if (!embedded) return {};
    auto reason = unsearchable_reason();
    if (!reason) return {};
    log::warn(kTarget, "The vector index of site {} cannot be searched ({}); rebuilding it from the stored embeddings",
              site_id_, *reason);
    if (rebuild_) {
      store_.reset();  // the rebuild replaces the collection on disk; this handle would keep the old state
      auto rebuilt = rebuild_(app_, state_, site_id_);
      if (auto reopened = open_store(); !reopened) return reopened;
      if (!rebuilt) reason = rebuilt.error();
      else reason = unsearchable_reason();
      if (!reason) return {};
    }
    log::error(kTarget, "Rebuilding the vector index of site {} failed: {}", site_id_, *reason);
    return tl::unexpected(fmt::format(
        "The vector index of this site is damaged and could not be rebuilt from the stored embeddings ({}). "
        "Use \"Reset Data\" for this site on the Sites page, then analyze it again; the earlier suggestions were "
        "kept.",
        *reason));
  }

  // The site's pending opportunities by source post, read before the run changes any.
  TextResult<void> load_pending() {
    const std::optional<std::string> pending("pending");
    for (std::uint32_t page = 1; page <= kClearMaxPasses; ++page) {
      auto rows = list_opportunities_paged(db_, site_id_, pending, page, kClearBatchRows);
      if (!rows) return tl::unexpected(db_error_text(rows.error()));
      for (const auto& row : *rows) pending_by_source_[row.source_post_id].push_back({row.id, row.target_post_id});
      if (rows->size() < kClearBatchRows) return {};
    }
    log::warn(kTarget, "Listing pending opportunities: hit safety limit, stopping");
    return {};
  }

  // Marks the rows "deleted" where they are still pending, one commit per 500.
  TextResult<void> withdraw(const std::vector<std::string>& ids) {
    for (std::size_t start = 0; start < ids.size(); start += kClearBatchRows) {
      const auto end = std::min<std::size_t>(ids.size(), start + kClearBatchRows);
      const std::vector<std::string> batch(ids.begin() + static_cast<std::ptrdiff_t>(start),
                                           ids.begin() + static_cast<std::ptrdiff_t>(end));
      if (auto marked = withdraw_pending_opportunities(db_, batch); marked.failure)
        return tl::unexpected(db_error_text(*marked.failure));
    }
    return {};
  }

  // Withdraws the source's earlier pending rows: its analysis was redone whole.
  TextResult<void> withdraw_source(std::int64_t source) {
    auto it = pending_by_source_.find(source);
    if (it == pending_by_source_.end()) return {};
    std::vector<std::string> ids;
    for (const auto& row : it->second) ids.push_back(row.id);
    return withdraw(ids);
  }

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

    auto site = get_site_by_id(db_, site_id_);
    if (!site) return tl::unexpected(db_error_text(site.error()));
    rows_.refused_targets = refused_link_targets(rows_.posts, *site ? (*site)->base_url : std::string());

    for (const auto& post : rows_.posts) {
      rows_.posts_by_id.emplace(post.id, &post);
      // The index may still hold its vectors until the next rebuild: the searches leave them out.
      if (!takes_part(post)) {
        rows_.refused_targets.insert(post.id);
        rows_.absent_posts.push_back(post.id);
      }
    }
    for (const auto& chunk : rows_.chunks) rows_.chunks_by_post[chunk.post_id].push_back(&chunk);
    // One pass over the site's links; when it fails every post's set stays empty, as a failed read of one
    // post's links leaves that post's set empty.
    if (auto links = list_site_link_targets(db_, site_id_))
      for (const auto& link : *links) rows_.linked_by_post[link.source_post_id].insert(link.target_post_id);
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
                               targets_of(rows_.reviewed_by_post, source.id), rows_.refused_targets};
    CandidateCollector collector(rules);
    std::vector<std::int64_t> excluded = rows_.absent_posts;
    excluded.push_back(source.id);
    for (const Chunk* chunk : chunks) {
      auto embedding = get_chunk_embedding(db_, chunk->id);
      if (!embedding || !embedding->has_value()) continue;
      auto hits = vector::search_similar_chunks(*store_, site_id_, std::move((*embedding)->embedding),
                                                kNeighboursPerChunk, excluded);
      if (!hits) {
        log::warn(kTarget, "Search failed for chunk {}: {}", chunk->id, hits.error());
        search_failed_ = true;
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
    Unlinkable unlinkable = Unlinkable::NotInContent;  // with NotLinkable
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
        // In the words the preview and apply give for it.
        log::warn(kTarget, "Rejecting anchor '{}' - not linkable in source HTML: {}", verdict.detail,
                  unlinkable_text(verdict.unlinkable, verdict.detail));
        return;
    }
  }

  // The proposals of one source post are checked first and their rows stored with one commit. Their
  // warnings are logged afterwards in the same order, and those after a row that failed to store are
  // not logged, as when each proposal is handled and stored in turn.
  //
  // A source whose searches or discoveries failed was not redone whole: its earlier pending rows stay, and
  // of its new proposals only those for other targets are added.
  TextResult<void> analyse_source(const Post& source, const std::vector<const Chunk*>& chunks) {
    search_failed_ = false;
    const auto candidates = find_candidates(source, chunks);
    if (candidates.empty()) return search_failed_ ? TextResult<void>{} : withdraw_source(source.id);
    auto outcomes = discover(candidates);
    std::size_t failures = 0;
    std::size_t unreachable = 0;
    for (const auto& [index, outcome] : outcomes) {
      if (outcome) continue;
      ++failures;
      note_failure(outcome.error());
      if (is_unreachable_error(outcome.error())) {
        ++unreachable;
        last_unreachable_ = outcome.error();
      }
    }
    ++asking_sources_;
    if (unreachable == outcomes.size()) ++unreachable_sources_;
    if (failures == outcomes.size()) ++failed_sources_;
    if (failures > 0) ++partly_failed_sources_;
    const bool redone = failures == 0 && !search_failed_;
    TargetSet kept;
    if (redone) {
      if (auto withdrawn = withdraw_source(source.id); !withdrawn) return withdrawn;
    } else if (auto it = pending_by_source_.find(source.id); it != pending_by_source_.end()) {
      for (const auto& row : it->second) kept.insert(row.target_post_id);
      log::info(kTarget, "Keeping the {} pending opportunities of post {}: its analysis did not complete",
                it->second.size(), source.id);
    }
    std::vector<Verdict> verdicts;
    std::vector<Opportunity> rows;
    // The source's HTML is read when it is needed, one post at a time.
    auto full = get_post(db_, site_id_, source.id);
    if (!full) return tl::unexpected(db_error_text(full.error()));
    const Post held = *full ? std::move(**full) : Post{};
    InsertableOccurrenceCounter insertable(PostContent{editable_content(held), held.content_raw});
    for (auto& [index, outcome] : outcomes) {
      Verdict verdict = check(source, candidates[index], outcome, insertable);
      if (verdict.row && kept.count(verdict.row->target_post_id)) verdict = {};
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

  // What a discovery's failure says about the provider, and so what helps.
  enum class FailureKind { RefusedKey, Unreachable, UnreadableReply, Other };

  static FailureKind kind_of(std::string_view error) {
    // First: the model's own prose quoted in the text may well say "unauthorized".
    if (is_unreadable_anchor_reply(error)) return FailureKind::UnreadableReply;
    if (is_auth_error(error)) return FailureKind::RefusedKey;
    if (is_unreachable_error(error)) return FailureKind::Unreachable;
    return FailureKind::Other;
  }

  std::string remedy(FailureKind kind) const {
    switch (kind) {
      case FailureKind::RefusedKey: return "Check your API key and provider settings, then analyze the site again";
      case FailureKind::Unreachable:
        return provider_->name() == ai::display_name(ai::ProviderKind::Ollama)
                   ? "Make sure the Ollama server is running, then analyze the site again"
                   : "Check your internet connection, then analyze the site again";
      case FailureKind::UnreadableReply:
        return "The chat model does not answer in the JSON the requests ask for: choose another chat model in the "
               "AI settings, then analyze the site again";
      case FailureKind::Other: break;
    }
    return "Analyze the site again later";
  }

  // Keeps the failure a run names: the first refused key, else the latest failure.
  void note_failure(const std::string& error) {
    if (failure_kind_ == FailureKind::RefusedKey) return;
    last_failure_ = error;
    failure_kind_ = kind_of(error);
  }

  // Why a run in which every source's discoveries failed (the provider was reached but refused or failed
  // them) ends without withdrawing anything.
  std::string refusal_text() const {
    const std::string name(provider_->name());
    if (failure_kind_ == FailureKind::RefusedKey)
      return fmt::format("{} refused the anchor requests ({}). {}; the earlier suggestions were kept.", name,
                         last_failure_, remedy(failure_kind_));
    return fmt::format("{} failed the anchor requests for every post ({}). {}; the earlier suggestions were kept.",
                       name, last_failure_, remedy(failure_kind_));
  }

  // What a run that succeeded although some sources' discoveries failed tells the user.
  std::string partial_failure_text() const {
    const char* what = "failed";
    if (failure_kind_ == FailureKind::RefusedKey) what = "refused";
    else if (failure_kind_ == FailureKind::Unreachable) what = "could not be reached for";
    return fmt::format("{} of {} posts were not fully analyzed: {} {} their anchor requests ({}). {}; their earlier "
                       "suggestions were kept.",
                       partly_failed_sources_, asking_sources_, provider_->name(), what, last_failure_,
                       remedy(failure_kind_));
  }

  // Checks one proposal and builds its row.
  Verdict check(const Post& source, const AnchorCandidate& candidate, const AnchorOutcome& outcome,
                InsertableOccurrenceCounter& insertable) const {
    if (!outcome) return {std::nullopt, Drop::DiscoveryFailed, outcome.error()};
    if (!outcome->has_value()) return {};
    const AnchorSuggestion& suggestion = **outcome;
    // Blanks around the phrase would end up inside the link; a phrase of blanks links nothing.
    const std::string anchor(text::trim_white_space(suggestion.anchor));
    if (anchor.empty() || !check_anchor_keyword(anchor)) return {};
    const auto occurrence = first_word_occurrence(candidate.source_content, anchor);
    if (!occurrence) return {std::nullopt, Drop::NotInChunk, anchor};
    if (anchor_in_heading(candidate.source_content, anchor))
      return {std::nullopt, Drop::InHeading, anchor};
    if (insertable.count(anchor) == 0)
      return {std::nullopt, Drop::NotLinkable, anchor, insertable.why_none(anchor)};
    Opportunity row;
    row.id = new_uuid_v4();
    row.site_id = site_id_;
    row.source_post_id = source.id;
    row.target_post_id = candidate.target_post_id;
    // The model's spelling: preview and apply find it in the raw content in any spelling and link the
    // raw content's own.
    row.keyword = anchor;
    // Around the occurrence that passed as whole words, not a plain substring hit ("run" in "Running").
    row.context = extract_context_at(candidate.source_content, occurrence->start, occurrence->end, kContextWindow);
    row.score = opportunity_score(candidate.similarity, candidate.source_word_count, candidate.target_word_count, anchor);
    row.ai_reasoning = suggestion.reasoning;
    row.status = "pending";
    row.created_at = utc_now_rfc3339();
    return {std::move(row), Drop::Silently, {}};
  }

  AppHandle& app_;
  AppState& state_;
  DbConnection& db_;
  std::string site_id_;
  ai::ProviderHandle provider_;
  ProgressReporter& reporter_;
  const RetryEnvironment& retry_;
  const IndexRebuild& rebuild_;
  std::optional<vector::VectorStore> store_;
  SiteRows rows_;
  std::unordered_map<std::int64_t, std::vector<PendingRow>> pending_by_source_;
  std::unordered_set<std::int64_t> analysed_sources_;
  bool search_failed_ = false;        // of the source being analysed
  std::uint32_t asking_sources_ = 0;  // sources that asked the chat model
  std::uint32_t unreachable_sources_ = 0;  // of those, the ones for which the provider was never reached
  std::string last_unreachable_;
  std::uint32_t failed_sources_ = 0;  // of those, the ones all of whose discoveries failed
  std::uint32_t partly_failed_sources_ = 0;  // of those, the ones any of whose discoveries failed
  std::string last_failure_;
  FailureKind failure_kind_ = FailureKind::Other;
  std::uint64_t found_ = 0;
  std::uint32_t posts_analysed_ = 0;
  std::uint32_t chunks_searched_ = 0;
};

}  // namespace

TextResult<AnalyzeResult> analyze_site_opportunities(AppHandle& app, AppState& state, std::string_view site_id,
                                                     ProgressReporter& reporter, const IndexRebuild& rebuild) {
  log::info(kTarget, "Starting analysis for site: {}", site_id);
  auto provider = ai::require_ai_provider(*state.db, state.secret_service);
  if (!provider) return tl::unexpected(provider.error().display());
  return AnalysisRun(app, state, site_id, std::move(*provider), reporter, RetryEnvironment::real(), rebuild).run();
}

TextResult<AnalyzeResult> run_opportunity_analysis(AppHandle& app, AppState& state, std::string_view site_id,
                                                   const ai::ProviderHandle& provider, ProgressReporter& reporter,
                                                   const RetryEnvironment& retry, const IndexRebuild& rebuild) {
  return AnalysisRun(app, state, site_id, provider, reporter, retry, rebuild).run();
}

bool is_unreachable_error(std::string_view error) {
  return error == "timeout" || error.starts_with("error sending request: ") ||
         error.starts_with("operation timed out: ");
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
    if (auto marked = withdraw_pending_opportunities(db, ids); marked.failure)
      return tl::unexpected(db_error_text(*marked.failure));
  }
  log::warn(kTarget, "clear_pending_opportunities: hit safety limit, stopping");
  return {};
}

}  // namespace orvane::analyzer
