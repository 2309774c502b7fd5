// What an ordinary analysis may leave behind for an apply: no target outside the site or unfit for an
// href, no anchor that is no plain text, and no decision of the user undone by the clearing pass.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/analysis_fixture.hpp"
#include "analyzer/opportunity_analysis.hpp"
#include "logging/log_buffer.hpp"
#include "storage/db/opportunities.hpp"
#include "storage/db/statement.hpp"

namespace orvane::analyzer {
namespace {

using namespace orvane::testing;

constexpr const char* kChunk = "We compare trail shoes for every runner on rough ground.";

class AnalysisLinkRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_buffer()->clear();
    site = fx.insert_site("", "Site", kSeedSiteUrl);
  }

  // Post 1 is the source; its chunk finds posts 2.. in id order.
  void seed(const std::string& raw, const std::string& chunk, int targets) {
    std::vector<SeedPost> posts = {{1, 300, raw, {{chunk, axis(0)}}}};
    for (int i = 0; i < targets; ++i)
      posts.push_back({2 + i, 80, "", {{"target text", toward(0, 0.95f - 0.05f * i, 1 + i)}}});
    seed_site(fx, site, posts);
  }

  void set_permalink(std::int64_t post, const std::string& permalink) {
    ASSERT_TRUE(execute(*fx.state->db, "UPDATE posts SET permalink = ?1 WHERE site_id = ?2 AND id = ?3", permalink,
                        site, post)
                    .has_value());
  }

  std::vector<Opportunity> rows(const std::optional<std::string>& status = std::nullopt) {
    auto listed = list_opportunities_paged(*fx.state->db, site, status, std::nullopt, 1000);
    EXPECT_TRUE(listed.has_value());
    return listed ? *listed : std::vector<Opportunity>{};
  }

  TextResult<AnalyzeResult> analyse(const std::shared_ptr<ScriptedChat>& chat) {
    NullProgressReporter reporter;
    return run_opportunity_analysis(fx.app(), *fx.state, site, chat, reporter, retry.env);
  }

  AppFixture fx;
  RecordedRetry retry;
  std::string site;
};

TEST_F(AnalysisLinkRulesTest, ItemsWhosePermalinkIsNoAddressOfTheSiteAreNeverProposed) {
  seed("<p>We compare trail shoes for every runner.</p>", kChunk, 7);
  // Crawled items whose link WordPress gave as another host, a non-web address, or text that would leave
  // the attribute; post 2 and post 6 are ordinary.
  const std::map<std::int64_t, std::string> refused = {
      {3, "https://elsewhere.test/p3/"},
      {4, "data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg=="},
      {5, "javascript:alert(1)"},
      {7, std::string(kSeedSiteUrl) + "/p7/\" onmouseover=\"alert(1)"},
      // libcurl reads site.test as its host; a browser does not.
      {8, "http:///site.test/p8/"},
  };
  for (const auto& [post, permalink] : refused) set_permalink(post, permalink);
  auto chat = std::make_shared<ScriptedChat>([](const std::string&) { return ai::AiResult<std::string>(anchor_reply("trail shoes")); });

  auto result = analyse(chat);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->opportunities_found, 2);
  std::vector<std::string> asked;
  for (const auto& prompt : chat->prompts()) asked.push_back(prompt_title(prompt));
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"Post 2", "Post 6"}));
  std::vector<std::int64_t> targets;
  for (const auto& row : rows()) targets.push_back(row.target_post_id);
  std::sort(targets.begin(), targets.end());
  EXPECT_EQ(targets, (std::vector<std::int64_t>{2, 6}));

  const auto warnings = logged("WARN");
  EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                      "Post 3 is not proposed as a link target: Target URL https://elsewhere.test/p3/ is not an address "
                      "of this site"),
            warnings.end());
  for (const char* post : {"Post 4", "Post 8"})
    EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                        std::string(post) + " is not proposed as a link target: Target URL must be an http or https address"),
              warnings.end())
        << post;
}

TEST_F(AnalysisLinkRulesTest, AnAnchorThatIsNoPlainTextIsNotStored) {
  // Each stands in the chunk and in the HTML, so every other check would let the anchor pass; apply
  // would refuse it. The zero-width non-joiner of Persian کتاب‌ها (books) is part of the word and passes.
  const std::string books = "\xDA\xA9\xD8\xAA\xD8\xA7\xD8\xA8\xE2\x80\x8C\xD9\x87\xD8\xA7";
  const std::string text =
      "We compare trail\tshoes, trail\xc2\xad""boots and trail\xe2\x80\xa8socks for every runner, and " + books + ".";
  seed("<p>" + text + "</p>", text, 5);
  const std::map<std::string, std::string> replies = {{"Post 2", anchor_reply("trail\tshoes")},
                                                      {"Post 3", anchor_reply("trail\xc2\xad""boots")},  // SOFT HYPHEN
                                                      {"Post 4", anchor_reply("trail\xe2\x80\xa8socks")},  // LINE SEPARATOR
                                                      {"Post 5", anchor_reply("every runner")},
                                                      {"Post 6", anchor_reply(books)}};
  auto chat = std::make_shared<ScriptedChat>(
      [&](const std::string& prompt) { return ai::AiResult<std::string>(replies.at(prompt_title(prompt))); });
  auto result = analyse(chat);
  ASSERT_TRUE(result.has_value()) << result.error();
  std::vector<std::string> stored;
  for (const auto& row : rows()) stored.push_back(row.keyword);
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, (std::vector<std::string>{"every runner", books}));
}

TEST_F(AnalysisLinkRulesTest, ClearingLeavesARowDecidedOnAfterItWasListed) {
  // While the clearing pass works through the rows it listed as pending, the second one is applied.
  const auto first = seed_opportunity(fx, site, 1, 2, "pending", 0.9);
  const auto second = seed_opportunity(fx, site, 1, 3, "pending", 0.1);
  ASSERT_TRUE(execute(*fx.state->db,
                      "CREATE TRIGGER applied_meanwhile AFTER UPDATE OF status ON opportunities WHEN NEW.id = '" +
                          first + "' BEGIN UPDATE opportunities SET status = 'applied', "
                                  "applied_at = '2024-05-06T07:08:09+00:00' WHERE id = '" + second + "'; END")
                  .has_value());
  ASSERT_TRUE(clear_pending_opportunities(*fx.state->db, site).has_value());
  EXPECT_EQ((*get_opportunity(*fx.state->db, first))->status, "deleted");
  const auto applied = *get_opportunity(*fx.state->db, second);
  EXPECT_EQ(applied->status, "applied");
  EXPECT_EQ(applied->applied_at, "2024-05-06T07:08:09+00:00");
}

}  // namespace
}  // namespace orvane::analyzer
