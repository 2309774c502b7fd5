#pragma once
// Link candidates of one source post: which vector-search hits may become a proposal to the chat model.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "storage/db/chunks.hpp"
#include "storage/db/posts.hpp"
#include "vector/records.hpp"

namespace orvane::analyzer {

inline constexpr std::int32_t kMinSourceWords = 100;   // a post with 100 words is a source
inline constexpr std::size_t kNeighboursPerChunk = 10;
inline constexpr float kMinSimilarity = 0.4f;          // a hit of exactly 0.4 passes
inline constexpr std::int32_t kMinTargetWords = 50;    // a post with 50 words can be a target
inline constexpr std::size_t kCandidatesPerSource = 5;
inline constexpr std::size_t kDiscoveriesInFlight = 3;

// One possible link from the source post at hand to one target post, built from one search hit.
struct AnchorCandidate {
  std::string source_content;  // the source chunk whose vector found the target
  std::string target_title;
  std::string target_summary;  // the matched chunk of the target post
  std::int64_t target_post_id = 0;
  std::int32_t source_word_count = 0;  // of the source chunk
  std::int32_t target_word_count = 0;  // of the target post
  float similarity = 0.0f;
};

// What the hits of one source post are checked against; every member must outlive the collector.
struct CandidateRules {
  const std::unordered_map<std::int64_t, const Post*>& posts_by_id;
  const std::unordered_set<std::int64_t>& linked_targets;    // already linked from the source post
  const std::unordered_set<std::int64_t>& reviewed_targets;  // decided on by the user for this source
  const std::unordered_set<std::int64_t>& refused_targets;   // permalink no link of the site may point to
};

// The posts whose permalink fails check_link_target for the site at `site_base_url`, each logged once
// as a warning: they are never proposed as a target.
std::unordered_set<std::int64_t> refused_link_targets(const std::vector<Post>& posts, std::string_view site_base_url);

// Collects one source post's candidates over its chunks, one per target, in chunk then hit order.
class CandidateCollector {
 public:
  explicit CandidateCollector(const CandidateRules& rules) : rules_(rules) {}

  // Walks `hits` (best first) of the search made with `chunk`'s vector. A hit is skipped when its target
  // is already taken, already linked from the source, decided on by the user, below the least similarity,
  // unknown, refused as a link target, or shorter than the least target length; only the first two
  // checks of a later hit of the same target see it as taken.
  void add_hits(const Chunk& chunk, const std::vector<vector::VectorSearchResult>& hits);

  // The first `limit` candidates in the order they were found.
  std::vector<AnchorCandidate> first(std::size_t limit) const;

 private:
  const CandidateRules& rules_;
  std::unordered_set<std::int64_t> taken_;
  std::vector<AnchorCandidate> candidates_;
};

}  // namespace orvane::analyzer
