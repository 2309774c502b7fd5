#include "wordpress/crawl.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "app/jobs.hpp"
#include "storage/db/existing_links.hpp"
#include "storage/db/plugin_capabilities.hpp"
#include "storage/db/posts.hpp"
#include "storage/db/sites.hpp"
#include "support/crawl_fixture.hpp"

namespace orvane {
namespace {

using testing::FakeAnswer;
using testing::FakeItem;
using testing::Report;

WpClientOptions no_pauses() {
  WpClientOptions o;
  o.sleep = [](std::chrono::milliseconds) {};
  return o;
}

std::string words(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? " w" : "w") + std::to_string(i);
  return s;
}

class CrawlTest : public testing::SiteFixture {
 protected:
  TextResult<CrawlResult> crawl(const std::string& site_id) {
    return crawl_site_content(*app.state, site_id, reporter, no_pauses());
  }
  bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  testing::RecordingReporter reporter;
};

TEST_F(CrawlTest, StoresPublishedItemsWithResolvedLinks) {
  const auto site = add_fake_site();
  FakeItem target{10, "post", "publish", "Target", "<p>" + words(25) + "</p>", "target-post"};
  FakeItem about{20, "page", "publish", "About", "<p>" + words(30) + "</p>", "about"};
  wp.add(target);
  wp.add(about);
  const std::string base = wp.base_url();
  wp.add({30, "post", "publish", "Source",
          "<p>" + words(30) + " <a href=\"" + base + "/target-post/\">abs</a> <a href=\"/about\">rel</a>"
              " <a href=\"//127.0.0.1:" + std::to_string(wp.port()) + "/target-post/#part\">proto</a>"
              " <a href=\"../about/\">dots</a> <a href=\"/missing/\">gone</a>"
              " <a href=\"https://other.org/x\">ext</a> <a href=\"mailto:a@b.c\">mail</a>"
              " <a href=\"/about\">rel</a></p>",
          "source"});
  wp.add({40, "post", "draft", "Draft", "<p>secret draft</p>"});

  auto result = crawl(site);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->posts_crawled, 2);
  EXPECT_EQ(result->pages_crawled, 1);
  EXPECT_EQ(result->total_content, 3);
  EXPECT_FALSE(result->plugin_installed);
  EXPECT_EQ(result->builder_posts_enriched, 0);

  auto posts = list_site_posts(*app.state->db, site);
  ASSERT_TRUE(posts);
  ASSERT_EQ(posts->size(), 3u);
  const Post& source = (*posts)[2];
  EXPECT_EQ(source.id, 30);
  EXPECT_EQ(source.title, "Source");
  EXPECT_EQ(source.permalink, base + "/source/");
  EXPECT_EQ(source.internal_link_count, 6);
  EXPECT_EQ(source.external_link_count, 1);
  EXPECT_EQ(source.wp_modified_gmt, "2024-01-02T03:04:05");
  EXPECT_TRUE(source.last_synced_at);
  EXPECT_FALSE(source.builder_type);
  EXPECT_EQ((*posts)[1].type, "page");

  // One row per distinct (address, text); internal links resolve to the site's posts.
  EXPECT_EQ(count("SELECT COUNT(*) FROM existing_links WHERE source_post_id = 30"), 6);
  auto target_of = [&](const std::string& url) {
    return text("SELECT target_post_id FROM existing_links WHERE source_post_id = 30 AND target_url = '" + url + "'");
  };
  EXPECT_EQ(target_of(base + "/target-post/"), "10");
  EXPECT_EQ(target_of("/about"), "20");
  EXPECT_EQ(target_of("//127.0.0.1:" + std::to_string(wp.port()) + "/target-post/#part"), "10");
  EXPECT_EQ(target_of("../about/"), "20");
  EXPECT_EQ(target_of("/missing/"), std::nullopt);
  EXPECT_EQ(target_of("https://other.org/x"), std::nullopt);
  EXPECT_EQ(count("SELECT COUNT(*) FROM existing_links WHERE target_url LIKE 'mailto:%'"), 0);
  auto targets = list_link_targets(*app.state->db, site, 30);
  ASSERT_TRUE(targets);
  std::sort(targets->begin(), targets->end());
  EXPECT_EQ(*targets, (std::vector<std::int64_t>{10, 20}));

  EXPECT_TRUE(text("SELECT last_crawl_at FROM sites WHERE id = '" + site + "'"));
  auto caps = get_plugin_capabilities(*app.state->db, site);
  ASSERT_TRUE(caps && *caps);
  EXPECT_FALSE((*caps)->plugin_version);
  EXPECT_TRUE(contains(logged("INFO"), "Orvane Helper plugin not installed on " + base));
  for (const auto& line : logged("INFO")) EXPECT_EQ(line.find("abcd efgh"), std::string::npos) << line;
}

TEST_F(CrawlTest, EmptySiteReportsAndStamps) {
  const auto site = add_fake_site();
  wp.answer("GET", "/wp-json/wp/v2/posts", FakeAnswer{200, "[]"});
  wp.answer("GET", "/wp-json/wp/v2/pages", FakeAnswer{200, "[]"});
  auto result = crawl(site);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->total_content, 0);
  EXPECT_EQ(reporter.reports, (std::vector<Report>{{"crawling", 0, 0, "Fetching posts..."},
                                                   {"crawling", 1, 0, "Fetching posts page 1/0"},
                                                   {"crawling", 0, 0, "Fetching pages..."},
                                                   {"crawling", 1, 0, "Fetching pages page 1/0"},
                                                   {"crawling", 0, 0, "Parsing content..."},
                                                   {"crawling", 0, 0, "Crawl complete!"}}));
  EXPECT_TRUE(text("SELECT last_crawl_at FROM sites WHERE id = '" + site + "'"));
}

TEST_F(CrawlTest, TwoThousandPostsWithProgress) {
  const auto site = add_fake_site();
  wp.add_posts(2000, 25);
  wp.add_posts(5, 25, "page");
  auto result = crawl(site);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->posts_crawled, 2000);
  EXPECT_EQ(result->total_content, 2005);
  EXPECT_EQ(count("SELECT COUNT(*) FROM posts WHERE site_id = '" + site + "'"), 2005);

  std::vector<Report> expected{{"crawling", 0, 0, "Fetching posts..."}};
  for (std::uint32_t p = 1; p <= 20; ++p) expected.push_back({"crawling", p, 20, fmt::format("Fetching posts page {}/20", p)});
  expected.push_back({"crawling", 0, 0, "Fetching pages..."});
  expected.push_back({"crawling", 1, 1, "Fetching pages page 1/1"});
  expected.push_back({"crawling", 0, 2005, "Parsing content..."});
  for (std::uint32_t i = 1; i <= 2005; i += 10) expected.push_back({"crawling", i, 2005, fmt::format("Parsing {}/2005 items", i)});
  expected.push_back({"crawling", 2005, 2005, "Parsing 2005/2005 items"});
  expected.push_back({"crawling", 2005, 2005, "Crawl complete!"});
  EXPECT_EQ(reporter.reports, expected);
}

TEST_F(CrawlTest, BuilderEnrichment) {
  const auto site = add_fake_site();
  wp.set_plugin_check(nlohmann::json{{"ok", true}, {"plugin_version", "2.1.0"},
                                     {"capabilities", {{"supports_bricks", true}, {"elementor_detected", true}}}});
  // Seven thin items (fewer than 20 parsed words) and one with exactly 20.
  for (int id = 1; id <= 7; ++id) wp.add({id, "post", "publish", "Thin", "<div class='builder'>" + words(19) + "</div>"});
  wp.add({8, "page", "publish", "Twenty", "<p>" + words(20) + "</p>"});
  auto reply = [](int id, const char* builder, int count, std::string text) {
    return nlohmann::json{{"post_id", id}, {"builder", builder}, {"plain_text", text}, {"word_count", count}};
  };
  wp.set_builder_content(1, reply(1, "elementor", 300, "  Elementor text  "));
  wp.set_builder_content(2, reply(2, "divi", 300, "Divi text"));
  wp.set_builder_content(3, reply(3, "Elementor", 300, "Capital text"));
  wp.set_builder_content(4, reply(4, "bricks", 19, "Too short"));
  wp.set_builder_content(5, reply(5, "bricks", 500, " \n\t "));
  // 6 has no builder content (404); 7 fails.
  wp.answer("GET", "/wp-json/orvane/v1/posts/7/content", FakeAnswer{500, "boom"});

  auto result = crawl(site);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->plugin_installed);
  EXPECT_EQ(result->builder_posts_enriched, 3);
  EXPECT_EQ(wp.count("/wp-json/orvane/v1/posts/8"), 0u);

  auto post = [&](std::int64_t id) { return **get_post(*app.state->db, site, id); };
  EXPECT_EQ(post(1).content_clean, "  Elementor text  ");
  EXPECT_EQ(post(1).word_count, 300);
  EXPECT_EQ(post(1).builder_type, "elementor");
  EXPECT_FALSE(post(2).builder_type);
  EXPECT_EQ(post(2).content_clean, "Divi text");
  EXPECT_FALSE(post(3).builder_type);
  EXPECT_EQ(post(4).word_count, 19);
  EXPECT_EQ(post(5).word_count, 19);

  std::vector<std::string> builder_reports;
  for (const auto& m : reporter.messages())
    if (m.starts_with("Builder content") || m.starts_with("Fetching builder")) builder_reports.push_back(m);
  EXPECT_EQ(builder_reports, (std::vector<std::string>{"Fetching builder content for 7 pages...", "Builder content 1/7",
                                                       "Builder content 6/7", "Builder content 7/7"}));
  auto warnings = logged("WARN");
  EXPECT_TRUE(contains(warnings, "Plugin present but endpoint 404 for post 6"));
  EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(),
                          [](const std::string& w) { return w.starts_with("Plugin content fetch failed for post 7: Fetching builder content: "); }));
  EXPECT_TRUE(contains(logged("INFO"), "Orvane Helper plugin detected: v2.1.0 bricks_support=true bricks_detected_on_site=false"));
  EXPECT_TRUE(contains(logged("INFO"), "Plugin enriched post 2 (builder=divi, 300 words)"));

  auto caps = **get_plugin_capabilities(*app.state->db, site);
  EXPECT_EQ(caps.plugin_version, "2.1.0");
  EXPECT_TRUE(caps.supports_bricks);
  EXPECT_TRUE(caps.elementor_detected);
  EXPECT_FALSE(caps.supports_elementor);

  // A re-crawl after the plugin went away resets the builder type; the clean text stays.
  wp.set_plugin_check(std::nullopt);
  ASSERT_TRUE(crawl(site));
  EXPECT_FALSE(post(1).builder_type);
  EXPECT_EQ(post(1).word_count, 19);
  EXPECT_EQ(post(1).content_clean, "  Elementor text  ");
  EXPECT_FALSE((**get_plugin_capabilities(*app.state->db, site)).plugin_version);
}

TEST_F(CrawlTest, PluginOutcomesThatDisableEnrichment) {
  const auto site = add_fake_site();
  wp.add({1, "post", "publish", "Thin", "<p>few words</p>"});
  wp.set_builder_content(1, {{"post_id", 1}, {"builder", "elementor"}, {"plain_text", words(50)}, {"word_count", 50}});

  nlohmann::json all_true = {{"supports_bricks", true}, {"supports_elementor", true}, {"supports_wpbakery", true},
                             {"supports_beaver", true},  {"bricks_detected", true},    {"elementor_detected", true},
                             {"wpbakery_detected", true}, {"beaver_detected", true}};
  wp.set_plugin_check(nlohmann::json{{"ok", false}, {"plugin_version", "1.0"}, {"capabilities", all_true}});
  auto unhealthy = crawl(site);
  ASSERT_TRUE(unhealthy);
  EXPECT_FALSE(unhealthy->plugin_installed);
  EXPECT_EQ(wp.count("/wp-json/orvane/v1/posts/"), 0u);
  auto caps = **get_plugin_capabilities(*app.state->db, site);
  EXPECT_EQ(caps.plugin_version, "1.0");
  EXPECT_FALSE(caps.supports_bricks || caps.supports_elementor || caps.bricks_detected || caps.beaver_detected);
  EXPECT_TRUE(contains(logged("WARN"), "Orvane Helper responded but reported unhealthy state (ok=false) on " + wp.base_url()));

  wp.answer("GET", "/wp-json/orvane/v1/check", FakeAnswer{500, "err"});
  auto failed = crawl(site);
  ASSERT_TRUE(failed) << failed.error();
  EXPECT_FALSE(failed->plugin_installed);
  EXPECT_TRUE(contains(logged("WARN"),
                       "Plugin check failed (treating as not installed): Checking Orvane Helper plugin: Your WordPress "
                       "server returned an error (500 Internal Server Error). This is usually a hosting issue."));
  EXPECT_FALSE((**get_plugin_capabilities(*app.state->db, site)).plugin_version);
}

TEST_F(CrawlTest, FailuresEndTheCrawl) {
  EXPECT_EQ(crawl("no-such-site").error(), "Site not found");

  Site bare{"11111111-1111-4111-8111-111111111111", "n", wp.base_url(), "admin", "[stored]", std::nullopt, "2024-01-01T00:00:00+00:00"};
  ASSERT_TRUE(insert_site(*app.state->db, bare));
  EXPECT_EQ(crawl(bare.id).error(), "Password not found. Please delete and re-add the site.");
  EXPECT_EQ(wp.requests().size(), 0u);

  const auto site = add_fake_site();
  wp.add_posts(3);
  wp.answer("GET", "/wp-json/wp/v2/pages", FakeAnswer{401, testing::wp_error_body("rest_not_logged_in", "You are not currently logged in.", 401)});
  auto r = crawl(site);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "Failed to fetch pages: Fetching pages: Authentication failed. Check your username and Application Password.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM posts"), 0);
  EXPECT_EQ(wp.count("/wp-json/orvane"), 0u);
  EXPECT_FALSE(text("SELECT last_crawl_at FROM sites WHERE id = '" + site + "'"));
}

}  // namespace
}  // namespace orvane
