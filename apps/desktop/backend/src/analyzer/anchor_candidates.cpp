/*
 * Narrows vector-search hits down to the link targets one source post may be offered. The refused
 * set comes from a pass over the whole post list and reaches the collector through its rules.
 * Candidates stay in the order found and are not sorted by similarity, so the order in which
 * chunks are fed decides who survives the final cut.
 */
#include "analyzer/anchor_candidates.hpp"

#include <algorithm>

#include "analyzer/link_target_check.hpp"
#include "analyzer/opportunity_analysis.hpp"
#include "logging/logger.hpp"

namespace orvane::analyzer {

std::unordered_set<std::int64_t> refused_link_targets(const std::vector<Post>& posts, std::string_view site_base_url) {
  std::vector<std::string_view> permalinks;
  permalinks.reserve(posts.size());
  for (const auto& post : posts) permalinks.push_back(post.permalink);
  // Built from every permalink together, so the first loop has to finish before any post is
  // checked.
  const SiteHosts hosts(site_base_url, permalinks);
  std::unordered_set<std::int64_t> refused;
  for (const auto& post : posts) {
    auto checked = check_link_target(post.permalink, hosts);
    if (checked) continue;
    refused.insert(post.id);
    log::warn(kAnalyzeLogTarget, "Post {} is not proposed as a link target: {}", post.id, checked.error());
  }
  return refused;
}

void CandidateCollector::add_hits(const Chunk& chunk, const std::vector<vector::VectorSearchResult>& hits) {
  for (const auto& hit : hits) {
    const std::int64_t target = hit.record.post_id;
    if (taken_.count(target) || rules_.linked_targets.count(target) || rules_.reviewed_targets.count(target))
      continue;
    if (hit.similarity < kMinSimilarity) continue;
    const auto post = rules_.posts_by_id.find(target);
    if (post == rules_.posts_by_id.end()) continue;
    if (rules_.refused_targets.count(target)) continue;
    if (post->second->word_count < kMinTargetWords) continue;
    // Reached only after every check has passed: a target dropped at 0.38 for one chunk can still
    // enter with 0.45 for a later one.
    taken_.insert(target);
    candidates_.push_back(AnchorCandidate{chunk.content, post->second->title, hit.record.content, target,
                                          chunk.word_count, post->second->word_count, hit.similarity});
  }
}

std::vector<AnchorCandidate> CandidateCollector::first(std::size_t limit) const {
  // Without the clamp, a limit above the number found would move the end iterator past the vector.
  const auto count = std::min(limit, candidates_.size());
  return {candidates_.begin(), candidates_.begin() + static_cast<std::ptrdiff_t>(count)};
}

}  // namespace orvane::analyzer
