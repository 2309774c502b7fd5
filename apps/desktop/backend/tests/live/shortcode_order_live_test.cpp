// Shortcodes that show their content's items in another order (reversed, or shuffled on every request) or print
// an attribute in place of their content, around link and code shortcodes, on a real WordPress: over several
// rounds the crawl and the apply each read their own rendering, no link lands inside a link or code of the
// rendered page, and no refusal says the post changed, for none did.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "analyzer/link_inserter.hpp"
#include "live/live_wordpress.hpp"
#include "storage/db/opportunities.hpp"
#include "support/app_fixture.hpp"
#include "wordpress/client.hpp"

namespace orvane {
namespace {

using nlohmann::json;

// How many times `what` is open at `at` in `html`: its start tags before `at` less its end tags there.
int open_at(const std::string& html, std::size_t at, const std::string& start, const std::string& end) {
  int open = 0;
  for (std::size_t k = html.find(start); k != std::string::npos && k < at; k = html.find(start, k + 1)) ++open;
  for (std::size_t k = html.find(end); k != std::string::npos && k < at; k = html.find(end, k + 1)) --open;
  return open;
}

using ShortcodeOrderLive = testing::LiveWordPressFixture;

TEST_F(ShortcodeOrderLive, LinksLandOnlyWhereTheWordsAroundThemPlaceThemInBodyText) {
  const std::string prose = "Our trail shoes last for years.";
  const std::string link = "[orvane_link url=\"/shop/\"]Buy trail shoes[/orvane_link]";
  const std::string text = "[orvane_text]" + prose + "[/orvane_text]";
  const std::string code = "[orvane_code]trail shoes size 44[/orvane_code]";
  // Paired by their index, the prose first and the code last would swap places when reversed.
  struct Case {
    std::string layout;
    std::string raw;
    bool linked;  // at "Our trail shoes last"; otherwise refused as a place that is not certain
  };
  const std::vector<Case> cases = {
      {"Reversed", "[orvane_reverse]" + text + link + code + "[/orvane_reverse]", true},
      {"Shuffled", "[orvane_shuffle]" + link + text + code + "[/orvane_shuffle]", true},
      {"Shuffled items of the same words",
       "[orvane_shuffle][orvane_link url=\"/shop/\"]trail shoes[/orvane_link][orvane_text]trail shoes[/orvane_text]"
       "[orvane_code]trail shoes[/orvane_code][/orvane_shuffle]",
       false},
      {"Teaser of the same words", "[orvane_teaser text=\"" + prose + "\"]" + prose + "[/orvane_teaser]", false},
      {"Teaser beside prose",
       "[orvane_teaser text=\"Best trail shoes\"]Best trail shoes[/orvane_teaser]\n\n<p>" + prose + "</p>", true},
  };
  constexpr int kRounds = 4;
  struct Post {
    const Case* c;
    std::int64_t id;
    std::string raw;
  };
  std::vector<Post> posts;
  for (int round = 0; round < kRounds; ++round) {
    for (const auto& c : cases) {
      auto made = rest("POST", "/wp-json/wp/v2/posts",
                       {{"title", c.layout + " " + std::to_string(round)}, {"content", c.raw}, {"status", "publish"}});
      const std::int64_t id = made.value("id", std::int64_t{-1});
      ASSERT_GT(id, 0) << c.layout;
      posts.push_back({&c, id, read_post(id).first});
      ASSERT_EQ(posts.back().raw, c.raw);
    }
  }

  testing::AppFixture app;
  auto added = app.call("add_site", json{{"request", {{"name", "Live order"}, {"url", base()}, {"username", "admin"},
                                                      {"app_password", password()}}}});
  ASSERT_TRUE(added.ok) << added.error();
  const std::string site = added.value["id"];
  auto crawled = app.call("crawl_site", json{{"siteId", site}}, std::chrono::minutes(2));
  ASSERT_TRUE(crawled.ok) << crawled.error();

  const std::int64_t target = id_of("Brewing guide");
  const std::string link_open = "<a href=\"" + link_of(target) + "\">";
  for (const auto& post : posts) {
    Opportunity row;
    row.id = "order-" + std::to_string(post.id);
    row.site_id = site;
    row.source_post_id = post.id;
    row.target_post_id = target;
    row.keyword = "trail shoes";
    row.score = 0.8;
    row.status = "pending";
    row.created_at = "2024-01-01T00:00:00Z";
    ASSERT_TRUE(insert_opportunity(*app.state->db, row));
  }

  const std::string uncertain = "Failed to insert link: " + analyzer::uncertain_place_error("trail shoes");
  for (const auto& post : posts) {
    SCOPED_TRACE(post.c->layout + " (post " + std::to_string(post.id) + ")");
    const std::string id = "order-" + std::to_string(post.id);
    auto preview = app.call("preview_opportunity_apply", json{{"opportunityId", id}});
    ASSERT_TRUE(preview.ok) << preview.error();
    auto applied = app.call("apply_opportunity", json{{"opportunityId", id}});
    ASSERT_TRUE(applied.ok) << applied.error();
    const auto [raw, rendered] = read_post(post.id);
    const std::string message = applied.value["message"];
    EXPECT_EQ(message.find("changed in WordPress"), std::string::npos) << message;
    if (!post.c->linked) {
      EXPECT_EQ(preview.value["can_apply"], false) << preview.value.dump();
      EXPECT_EQ(applied.value["success"], false);
      EXPECT_EQ(message, uncertain);
      EXPECT_EQ(raw, post.raw) << "written";
      continue;
    }
    EXPECT_EQ(preview.value["can_apply"], true) << preview.value.dump();
    EXPECT_EQ(applied.value["success"], true) << message;
    EXPECT_EQ(message, "Link applied successfully");
    std::string expected = post.raw;
    expected.replace(expected.find("trail shoes last"), 11, link_open + "trail shoes</a>");
    EXPECT_EQ(raw, expected);
    // On the page the link stands once, in body text: inside no other link and no code.
    const auto at = rendered.find(link_open);
    ASSERT_NE(at, std::string::npos) << rendered;
    EXPECT_EQ(rendered.find(link_open, at + 1), std::string::npos) << rendered;
    EXPECT_EQ(open_at(rendered, at, "<a ", "</a>"), 0) << rendered;
    EXPECT_EQ(open_at(rendered, at, "<code", "</code>"), 0) << rendered;
    EXPECT_EQ(rendered.compare(at + link_open.size(), 20, "trail shoes</a> last"), 0) << rendered;
  }
}

}  // namespace
}  // namespace orvane
