/*
 * Pins down how link suggestions are found and weighed: whether an anchor stands in a heading
 * line, what score a suggestion gets, and which search hits become candidates. The first two are
 * single calls compared with worked values. The candidate tests build a Site of posts, hand a
 * CandidateCollector one chunk after another with its hits through add_hits, and then read the
 * result with first. The order of the add_hits calls is part of what is checked, because an
 * earlier hit keeps its place before a later, more similar one.
 */
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "analyzer/anchor_candidates.hpp"
#include "analyzer/anchor_rules.hpp"

namespace orvane::analyzer {
namespace {

TEST(AnchorInHeading, TellsHeadingLinesFromBodyLines) {
  struct Case {
    std::string text;
    std::string anchor;
    bool in_heading;
  };
  // The anchors are in lower case while the headings are not, so a match must ignore case. The two
  // FAQ rows differ by the colon alone: without it, these capitals do not make a heading. A line
  // without letters is none either, and one lower-case word is enough to spoil a line of capitals.
  const std::vector<Case> cases = {
      {"## Best Running Shoes\nSome text here.", "running shoes", true},
      {"   # Trail Shoes\r\nbody", "trail shoes", true},
      {"BEST SHOES OF 2024\nbody", "shoes of 2024", true},
      {"FAQ:\nbody", "faq", true},
      {"FAQ\nbody", "faq", false},
      {"-----\n=====", "--", false},
      {"Best shoes OF 2024\n", "shoes of", false},
      {"We love Running Shoes a lot.", "running shoes", false},
      {"\xE6\x9D\xB1\xE4\xBA\xAC TRAIL\n", "trail", false},  // a letter without case is no capital
      {"# Shoesmith guide\nbody", "shoes", false},             // whole words only
      {"body\n# Last line shoes", "shoes", true},
      {"", "shoes", false},
  };
  for (const auto& c : cases) EXPECT_EQ(anchor_in_heading(c.text, c.anchor), c.in_heading) << c.text;
}

TEST(OpportunityScore, FollowsTheFormula) {
  // 0.1 × (0.5 + 1.0) + 0.4 × 0.8 + 0.2 + 0.15
  const double expected = (std::min(1000 / 500.0, 1.0) + std::min(250 / 500.0, 1.0)) * 0.5 * 0.2 +
                          (static_cast<double>(0.8f) * 0.4 + 0.2) + 0.15;
  // The two counts are capped at 500 each: 1000 gives 1.0 and 250 gives 0.5, so their share is 1.5
  // × 0.5 × 0.2 = 0.15. The similarity is a float widened to double, so the expected value widens
  // 0.8f too; a plain 0.8 would differ in the last digits.
  EXPECT_DOUBLE_EQ(opportunity_score(0.8f, 250, 1000, "running shoes for trails"), expected);
  EXPECT_NEAR(expected, 0.82, 1e-7);
  // One word earns 0.1, so taking it off leaves what the other terms give, 0.5 × 0.4 + 0.15 =
  // 0.35. The next lines subtract this base to see the word-count term alone: 0.1 for one word,
  // 0.2 for five, 0.05 for six and for a blank anchor.
  const double base = opportunity_score(0.5f, 0, 0, "x") - 0.1;
  EXPECT_DOUBLE_EQ(opportunity_score(0.5f, 0, 0, "one") - base, 0.1);
  EXPECT_NEAR(opportunity_score(0.5f, 0, 0, "a b c d e f") - base, 0.05, 1e-12);
  EXPECT_NEAR(opportunity_score(0.5f, 0, 0, "a b c d e") - base, 0.2, 1e-12);
  EXPECT_NEAR(opportunity_score(0.5f, 0, 0, " \t ") - base, 0.05, 1e-12);
  // Both counts lie above the cap: 0.2 + 0.4 + 0.2 + 0.15 = 0.95.
  EXPECT_DOUBLE_EQ(opportunity_score(1.0f, 600, 900, "two words"), 0.95);
}

vector::VectorSearchResult hit(std::int64_t post, float similarity, const std::string& content = "target text") {
  vector::VectorSearchResult h;
  h.record.post_id = post;
  h.record.content = content;
  h.similarity = similarity;
  return h;
}

// Owns the posts and the index the rules look targets up in. The index holds pointers into the
// vector, so a Site must outlive its rules, and posts must not grow once it is built.
struct Site {
  std::vector<Post> posts;
  std::unordered_map<std::int64_t, const Post*> by_id;
  explicit Site(std::vector<std::pair<std::int64_t, std::int32_t>> words) {
    for (auto [id, count] : words) {
      Post p;
      p.id = id;
      p.title = "Post " + std::to_string(id);
      p.word_count = count;
      posts.push_back(p);
    }
    // A second loop, because push_back may move the posts and would leave pointers taken earlier
    // dangling.
    for (const auto& p : posts) by_id.emplace(p.id, &p);
  }
};

Chunk chunk(const std::string& content, std::int32_t words) {
  Chunk c;
  c.content = content;
  c.word_count = words;
  return c;
}

TEST(CandidateCollector, AppliesTheFiltersInOrder) {
  const Site site({{2, 50}, {3, 49}, {4, 300}, {5, 300}, {6, 300}, {7, 300}, {9, 300}});
  const std::unordered_set<std::int64_t> linked{4};
  const std::unordered_set<std::int64_t> reviewed{5};
  const std::unordered_set<std::int64_t> refused{9};
  const CandidateRules rules{site.by_id, linked, reviewed, refused};
  CandidateCollector collector(rules);
  collector.add_hits(chunk("first chunk", 120), {hit(2, 0.4f), hit(3, 0.9f), hit(4, 0.9f), hit(5, 0.9f), hit(9, 0.95f),
                                                 hit(6, 0.39999f), hit(8, 0.9f), hit(6, 0.7f, "second hit")});
  collector.add_hits(chunk("second chunk", 80), {hit(2, 0.95f), hit(9, 0.9f), hit(7, 0.6f)});
  const auto candidates = collector.first(kCandidatesPerSource);
  ASSERT_EQ(candidates.size(), 3u);
  // 0.4 exactly passes; 49 words, linked, reviewed, refused, unknown and below 0.4 do not; a later hit of a target
  // skipped for its similarity may pass; a taken target is not taken again.
  EXPECT_EQ(candidates[0].target_post_id, 2);
  // The second chunk offers post 2 again at 0.95; the first hit's similarity and chunk stay.
  EXPECT_EQ(candidates[0].similarity, 0.4f);
  EXPECT_EQ(candidates[0].source_content, "first chunk");
  EXPECT_EQ(candidates[0].source_word_count, 120);
  EXPECT_EQ(candidates[0].target_word_count, 50);
  EXPECT_EQ(candidates[0].target_title, "Post 2");
  EXPECT_EQ(candidates[1].target_post_id, 6);
  EXPECT_EQ(candidates[1].target_summary, "second hit");
  EXPECT_EQ(candidates[2].target_post_id, 7);
  EXPECT_EQ(candidates[2].source_content, "second chunk");
}

TEST(CandidateCollector, KeepsTheFirstFiveInDiscoveryOrder) {
  const Site site({{10, 100}, {11, 100}, {12, 100}, {13, 100}, {14, 100}, {15, 100}, {16, 100}, {17, 100}});
  const std::unordered_set<std::int64_t> none;
  const CandidateRules rules{site.by_id, none, none, none};
  CandidateCollector collector(rules);
  // All eight hits qualify, but only five are returned. Post 17 at 0.5 stays while post 12 at 0.8
  // is cut, because it was found earlier; sorting by similarity would change this list.
  collector.add_hits(chunk("a", 10), {hit(13, 0.9f), hit(11, 0.8f), hit(17, 0.5f)});
  collector.add_hits(chunk("b", 10), {hit(10, 0.99f), hit(16, 0.9f), hit(12, 0.8f), hit(15, 0.7f), hit(14, 0.6f)});
  std::vector<std::int64_t> targets;
  for (const auto& c : collector.first(kCandidatesPerSource)) targets.push_back(c.target_post_id);
  EXPECT_EQ(targets, (std::vector<std::int64_t>{13, 11, 17, 10, 16}));
}

}  // namespace
}  // namespace orvane::analyzer
