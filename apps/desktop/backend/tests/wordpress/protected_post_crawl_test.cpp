// A post protected after an earlier sync: the crawl that sees it protected forgets every text the database holds
// of it, its suggestions' included, the read commands show none of it, and no processing or page-builder figure
// counts it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/db/chunks.hpp"
#include "storage/db/opportunities.hpp"
#include "storage/db/posts.hpp"
#include "support/crawl_fixture.hpp"
#include "support/stored_text_scan.hpp"
#include "wordpress/crawl.hpp"

namespace orvane {
namespace {

using nlohmann::json;
using testing::FakeItem;

constexpr const char* kMarker = "sealedtrailmarker";

std::string words(const std::string& seed, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += " " + seed + std::to_string(i);
  return s;
}

class ProtectedPostCrawl : public testing::SiteFixture {
 public:
  TextResult<CrawlResult> crawl(const std::string& site_id) {
    WpClientOptions options;
    options.sleep = [](std::chrono::milliseconds) {};
    return crawl_site_content(*app.state, site_id, reporter, options);
  }
  void add_opportunity(const std::string& site, const std::string& id, std::int64_t source, std::int64_t target,
                       const std::string& keyword, const std::string& context, const std::string& reasoning,
                       const std::string& status) {
    Opportunity o{id, site, source, target, keyword, context, 0.8, reasoning, status, "2024-01-01T00:00:00+00:00",
                  std::nullopt, std::nullopt, std::nullopt};
    ASSERT_TRUE(insert_opportunity(*app.state->db, o));
  }
  std::string status_of(const std::string& id) {
    auto o = get_opportunity(*app.state->db, id);
    return o && *o ? (*o)->status : std::string("(missing)");
  }
  json answer(const std::string& command, const json& args) {
    auto a = app.call(command, args);
    EXPECT_TRUE(a.ok) << command << ": " << a.error();
    return a.value;
  }
  testing::RecordingReporter reporter;
};

TEST_F(ProtectedPostCrawl, APostProtectedAfterASyncLeavesNoTextInAnyColumnOrReply) {
  const auto site = add_fake_site();
  wp.set_plugin_check(json{{"ok", true}, {"plugin_version", "1.0.0"}});
  const std::string secret_sentence = std::string("Trail shoes ") + kMarker + " grip wet rock.";
  wp.add({1, "post", "publish", "Trail shoes", "<p>" + secret_sentence + words("trail", 30) + "</p>"});
  wp.add({2, "post", "publish", "Running socks", "<p>Socks for trail shoes." + words("sock", 30) + "</p>"});
  wp.add({3, "post", "publish", "Rain jackets", "<p>" + words("rain", 30) + "</p>"});
  ASSERT_TRUE(crawl(site));
  DbConnection& db = *app.state->db;
  // What processing and two analyses made of post 1 while it was open.
  ASSERT_TRUE(update_post_content(db, site, 1, secret_sentence, secret_sentence, std::string(64, 'a'), 34));
  auto chunk = Chunk{site + "_1_0", site, 1, 0, std::nullopt, secret_sentence, "h", 5, 7, "OpenAI", "t", "t"};
  ASSERT_TRUE(upsert_chunk(db, chunk));
  const std::string context = std::string("...shoes ") + kMarker + " grip...";
  const std::string reasoning = std::string("the source says ") + kMarker;
  for (const char* status : {"pending", "approved", "rejected", "applied", "deleted"})
    add_opportunity(site, std::string("from-") + status, 1, 2, std::string(kMarker) + " grip", context, reasoning,
                    status);
  add_opportunity(site, "to", 2, 1, "trail shoes", "Socks for trail shoes.", std::string("target: ") + kMarker,
                  "pending");
  add_opportunity(site, "unrelated", 2, 3, "socks", "Socks for", "rain", "pending");
  ASSERT_FALSE(testing::columns_holding(db, kMarker).empty());

  auto item = *wp.item(1);
  item.password = "pw";
  wp.add(item);
  const auto plugin_reads_before = wp.count("/wp-json/orvane/v1/posts/");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "the crawl that sees it protected" : "a later crawl");
    auto crawled = crawl(site);
    ASSERT_TRUE(crawled) << crawled.error();
    EXPECT_EQ(testing::columns_holding(db, kMarker), std::vector<std::string>{});
    EXPECT_EQ(testing::columns_holding(db, "grip wet rock"), std::vector<std::string>{});
    // Its pending and approved suggestions, from it and towards it, are withdrawn with the reason; rejected
    // and applied ones stay as the record of what was done.
    for (const char* id : {"from-pending", "from-approved", "to"}) {
      SCOPED_TRACE(id);
      auto row = get_opportunity(db, id);
      ASSERT_TRUE(row && *row);
      EXPECT_EQ((*row)->status, "deleted");
      EXPECT_EQ((*row)->withdrawn, (Withdrawal{std::string(id) == "to" ? WithdrawnEnd::Target : WithdrawnEnd::Source,
                                               LeftHow::Protected}));
    }
    for (const char* status : {"rejected", "applied", "deleted"})
      EXPECT_EQ(status_of(std::string("from-") + status), status);
    EXPECT_EQ(get_opportunity(db, "from-deleted")->value().withdrawn, std::nullopt);
    auto unrelated = get_opportunity(db, "unrelated");
    ASSERT_TRUE(unrelated && *unrelated);
    EXPECT_EQ((*unrelated)->ai_reasoning, "rain");

    auto listed = answer("get_opportunities", {{"siteId", site}, {"perPage", 50}});
    EXPECT_EQ(listed["total"], 7);
    EXPECT_EQ(listed["items"].size(), 7u);
    EXPECT_EQ(listed.dump().find(kMarker), std::string::npos) << listed.dump();
    auto posts = answer("get_site_posts", {{"siteId", site}});
    EXPECT_EQ(posts.dump().find(kMarker), std::string::npos);
    ASSERT_EQ(posts.size(), 3u);
    EXPECT_EQ(posts[0]["word_count"], 0);

    auto stored = get_post(db, site, 1);
    ASSERT_TRUE(stored && *stored);
    EXPECT_TRUE((*stored)->is_protected);
    auto status = answer("get_processing_status", {{"siteId", site}});
    EXPECT_EQ(status["total_posts"], 2);
    EXPECT_EQ(status["posts_with_clean"], 2);
    EXPECT_EQ(status["is_fully_processed"], true);
    auto plugin = answer("get_plugin_status", {{"siteId", site}});
    EXPECT_EQ(plugin["builder_post_count"], 0) << plugin.dump();
  }
  // Its 0 words never made it a page-builder candidate for the companion plugin.
  EXPECT_EQ(wp.count("/wp-json/orvane/v1/posts/"), plugin_reads_before);

  // Open again: it is work for processing again, with nothing of its old texts to bring back.
  item.password.clear();
  wp.add(item);
  ASSERT_TRUE(crawl(site));
  auto reopened = get_post(db, site, 1);
  ASSERT_TRUE(reopened && *reopened);
  EXPECT_FALSE((*reopened)->is_protected);
  EXPECT_NE((*reopened)->content_raw.find(kMarker), std::string::npos);
  auto status = answer("get_processing_status", {{"siteId", site}});
  EXPECT_EQ(status["total_posts"], 3);
  EXPECT_EQ(status["is_fully_processed"], false);
  EXPECT_EQ(get_opportunity(db, "from-applied")->value().keyword, "");
  // The suggestion towards it returns to what it was; those from it lost their phrase with its text and stay
  // withdrawn, telling so (not that it is still protected, nor that a newer analysis replaced them).
  EXPECT_EQ(status_of("to"), "pending");
  for (const char* id : {"from-pending", "from-approved"}) {
    SCOPED_TRACE(id);
    const auto row = get_opportunity(db, id)->value();
    EXPECT_EQ(row.status, "deleted");
    EXPECT_EQ(row.withdrawn, (Withdrawal{WithdrawnEnd::Source, LeftHow::Forgotten}));
    EXPECT_EQ(row.withdrawn_from, std::nullopt);
    auto applied = app.call("apply_opportunity", json{{"opportunityId", id}});
    ASSERT_TRUE(applied.ok) << applied.error();
    EXPECT_EQ(applied.value["success"], false);
    EXPECT_EQ(applied.value["message"],
              "No link can be written: the anchor phrase of this suggestion went with the text of the source post when "
              "it was password-protected, so it does not come back. A later analysis suggests links from it anew.");
  }
  // A later crawl leaves them so.
  ASSERT_TRUE(crawl(site));
  EXPECT_EQ(get_opportunity(db, "from-approved")->value().withdrawn,
            (Withdrawal{WithdrawnEnd::Source, LeftHow::Forgotten}));
}

}  // namespace
}  // namespace orvane
