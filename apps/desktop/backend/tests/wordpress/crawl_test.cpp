#include "wordpress/crawl.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/jobs.hpp"
#include "base/http_client.hpp"
#include "storage/db/existing_links.hpp"
#include "storage/db/plugin_capabilities.hpp"
#include "storage/db/posts.hpp"
#include "storage/db/sites.hpp"
#include "storage/db/statement.hpp"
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
 public:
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
  auto targets = list_site_link_targets(*app.state->db, site);
  ASSERT_TRUE(targets);
  EXPECT_EQ(*targets, (std::vector<LinkTarget>{{30, 10}, {30, 20}}));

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
  // Listing pages are stored as they arrive: the posts listed before the failure stay stored.
  EXPECT_EQ(count("SELECT COUNT(*) FROM posts"), 3);
  EXPECT_EQ(wp.count("/wp-json/orvane"), 0u);
  EXPECT_FALSE(text("SELECT last_crawl_at FROM sites WHERE id = '" + site + "'"));
}

// Each row keeps the content as the editor stores it beside the rendered HTML that every count is made from;
// a user WordPress refuses the edit context gets rows without it, marked view-only, and one warning a listing.
TEST_F(CrawlTest, StoresTheEditableContentBesideTheRenderedOne) {
  const auto site = add_fake_site();
  const std::string wrapped = "[row][text_block]<p>" + words(30) + " <a href=\"/about/\">about</a>[/text_block][/row]";
  wp.add({10, "post", "publish", "Wrapped", wrapped});
  wp.add({20, "page", "publish", "About", "<p>" + words(30) + "</p>", "about"});
  ASSERT_TRUE(crawl(site));
  auto post = get_post(*app.state->db, site, 10);
  ASSERT_TRUE(post && *post);
  EXPECT_EQ((*post)->content_editable, wrapped);
  EXPECT_EQ((*post)->content_raw,
            "<div class=\"row\"><div class=\"text_block\"><p>" + words(30) + " <a href=\"/about/\">about</a></div></div>");
  EXPECT_EQ((*post)->word_count, 31);
  EXPECT_EQ((*post)->internal_link_count, 1);
  auto page = get_post(*app.state->db, site, 20);
  ASSERT_TRUE(page && *page);
  EXPECT_EQ((*page)->content_editable, "<p>" + words(30) + "</p>");
  // Each listing in the edit context; its one short page asked again as a reader sees it, which alone tells a
  // last page from one that left items out.
  std::vector<std::string> listings;
  for (const auto& r : wp.requests())
    if (r.path == "/wp-json/wp/v2/posts" || r.path == "/wp-json/wp/v2/pages")
      listings.push_back(r.path.substr(15) + (r.query.ends_with("&context=edit") ? " edit" : " view"));
  EXPECT_EQ(listings, (std::vector<std::string>{"posts edit", "posts view", "pages edit", "pages view"}));
  EXPECT_TRUE(logged("WARN").empty());

  // The copy of an earlier crawl goes with it: a stale editable form beside new rendered HTML would mislead.
  wp.set_can_edit(false);
  wp.clear_requests();
  auto viewed = crawl(site);
  ASSERT_TRUE(viewed) << viewed.error();
  EXPECT_EQ(viewed->total_content, 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM posts WHERE content_editable IS NOT NULL"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM posts WHERE word_count = 31"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM posts WHERE view_only = 1"), 2);
  const auto warnings = logged("WARN");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "The user admin may not edit 1 of the 1 posts of " + wp.base_url() +
                             ": they are stored as readers see them and are link targets only, never a post a link "
                             "is written into");
  EXPECT_NE(warnings[1].find("may not edit 1 of the 1 pages"), std::string::npos) << warnings[1];
  // The pages are asked as a reader sees them at once: the posts' refusal said it all.
  EXPECT_EQ(wp.count("/wp-json/wp/v2/posts"), 2u);
  EXPECT_EQ(wp.count("/wp-json/wp/v2/pages"), 1u);
}

// Whether the account's saves go through WordPress's filter is the account's, not an item's: one read of an
// editable item tells it. Naming a link relation in the listings' `_fields` would make WordPress build every
// link of every item. A reply without links says nothing, and the site then holds no answer.
TEST_F(CrawlTest, AsksOnceWhetherTheAccountSavesUnfilteredMarkup) {
  const auto site = add_fake_site();
  for (std::int64_t id = 1; id <= 150; ++id) wp.add({id, "post", "publish", "P" + std::to_string(id), "<p>x</p>"});
  struct Case {
    bool saves;
    bool stripped;
    std::optional<bool> stored;
  };
  for (const Case& c : {Case{true, false, true}, Case{false, false, false}, Case{true, true, std::nullopt}}) {
    SCOPED_TRACE(::testing::Message() << c.saves << c.stripped);
    wp.set_saves_unfiltered_html(c.saves);
    wp.set_links_stripped(c.stripped);
    wp.clear_requests();
    ASSERT_TRUE(crawl(site));
    std::vector<std::string> reads;
    for (const auto& r : wp.requests()) {
      const bool item_read = r.path.starts_with("/wp-json/wp/v2/posts/");
      EXPECT_EQ(r.query.find("_links") != std::string::npos, item_read) << r.path << "?" << r.query;
      if (item_read) reads.push_back(r.query);
    }
    EXPECT_EQ(reads, std::vector<std::string>{"context=edit&_fields=id,_links"});
    EXPECT_EQ(*get_site_saves_unfiltered_html(*app.state->db, site), c.stored);
  }
  wp.set_links_stripped(false);
  // An account that may edit nothing asks nothing, and what was known stays.
  wp.set_can_edit(false);
  wp.clear_requests();
  ASSERT_TRUE(crawl(site));
  for (const auto& r : wp.requests()) EXPECT_FALSE(r.path.starts_with("/wp-json/wp/v2/posts/")) << r.path;
  EXPECT_EQ(*get_site_saves_unfiltered_html(*app.state->db, site), std::nullopt);
}

// An author's password: WordPress's edit context leaves out the posts of others (its totals still count them)
// and refuses the pages. Every published item is stored all the same; only the author's own keep their
// editable form, the rest are view-only. A protected post keeps no text, whoever may edit it, is no builder
// candidate, and loses what an earlier crawl and processing made of its text.
TEST_F(CrawlTest, AnAuthorsCrawlStoresEveryItemAndAProtectedOneWithoutText) {
  const auto site = add_fake_site();
  wp.set_can_edit_pages(false);
  wp.set_plugin_check(nlohmann::json{{"ok", true}, {"plugin_version", "1.0.0"}});
  for (int id = 1; id <= 130; ++id) {
    FakeItem item{id, "post", "publish", "Post " + std::to_string(id), "<p>" + words(30) + "</p>"};
    item.editable = id % 10 == 0;  // the author's own
    wp.add(item);
  }
  for (int id = 201; id <= 203; ++id) wp.add({id, "page", "publish", "Page", "<p>" + words(30) + "</p>"});
  FakeItem own_secret{300, "post", "publish", "Members", "<p>ownsecretmarker " + words(30) + "</p>"};
  own_secret.password = "pw";
  wp.add(own_secret);
  FakeItem other_secret{301, "post", "publish", "Club", "<p>othersecretmarker " + words(30) + "</p>"};
  other_secret.password = "pw";
  other_secret.editable = false;
  wp.add(other_secret);

  // What an earlier crawl and processing left of post 300 before it was protected.
  ASSERT_TRUE(execute(*app.state->db,
                      "INSERT INTO posts (id, site_id, type, title, permalink, content_raw, content_markdown, "
                      "content_clean, content_hash, word_count, content_editable) VALUES (300, ?1, 'post', 'Members', "
                      "'x', '<p>ownsecretmarker</p>', 'ownsecretmarker', 'ownsecretmarker', 'hash', 200, "
                      "'<p>ownsecretmarker</p>')",
                      site));
  ASSERT_TRUE(execute(*app.state->db,
                      "INSERT INTO chunks (id, site_id, post_id, chunk_index, content, content_hash, word_count, "
                      "embedding_model, embedded_at, created_at) VALUES (?1 || '_300_0', ?1, 300, 0, "
                      "'ownsecretmarker', 'h', 1, 'OpenAI', 't', 't')",
                      site));
  ASSERT_TRUE(execute(*app.state->db,
                      "INSERT INTO chunk_embeddings (chunk_id, embedding, model, dimension) VALUES (?1 || '_300_0', "
                      "x'0000803f', 'OpenAI', 1)",
                      site));

  auto result = crawl(site);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->posts_crawled, 132);
  EXPECT_EQ(result->pages_crawled, 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM posts"), 135);
  // 117 posts of others, the other's protected one and the three pages.
  EXPECT_EQ(count("SELECT COUNT(*) FROM posts WHERE view_only = 1"), 117 + 1 + 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM posts WHERE view_only = 0 AND content_editable IS NOT NULL"), 13);
  EXPECT_EQ(count("SELECT COUNT(*) FROM posts WHERE view_only = 1 AND content_editable IS NOT NULL"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM posts WHERE word_count = 30"), 133);
  for (const char* marker : {"ownsecretmarker", "othersecretmarker"}) {
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM posts WHERE instr(ifnull(content_raw, '') || ifnull(content_editable, "
                                "'') || ifnull(content_clean, '') || ifnull(content_markdown, ''), '") +
                    marker + "') > 0"),
              0)
        << marker;
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM chunks WHERE instr(content, '") + marker + "') > 0"), 0);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunk_embeddings"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM posts WHERE id IN (300, 301) AND word_count = 0 AND content_hash IS NULL"), 2);
  // Neither protected post was asked of the companion plugin.
  EXPECT_EQ(wp.count("/wp-json/orvane/v1/posts/"), 0u);
  // Two listing pages of posts, each asked in the edit context, for its ids in the view context and for the
  // items it left out, and one of the author's own items read for the account's saves; the pages refused the
  // edit context once.
  EXPECT_EQ(wp.count("/wp-json/wp/v2/posts"), 7u);
  EXPECT_EQ(wp.count("/wp-json/wp/v2/pages"), 2u);
  const auto warnings = logged("WARN");
  EXPECT_TRUE(contains(warnings, "The user admin may not edit 118 of the 132 posts of " + wp.base_url() +
                                     ": they are stored as readers see them and are link targets only, never a post "
                                     "a link is written into"));
}

// Posts published by others while an author's crawl lists the posts shift the pages between two requests:
// the post that moved onto the second page is stored with its editable form, and the counts and the
// warning hold each post once, whichever pages listed it.
TEST_F(CrawlTest, PagesThatShiftDuringTheCrawlDemoteNoEditablePostAndCountEachOnce) {
  const auto site = add_fake_site();
  wp.set_can_edit_pages(false);
  wp.add_posts(150);
  for (std::int64_t id : {3, 120}) {
    auto item = *wp.item(id);
    item.editable = false;
    wp.add(item);
  }
  // One after the first page's edit-context request, one after the second page's.
  for (std::int64_t id : {151, 152}) {
    FakeItem news{id, "post", "publish", "News", "<p>" + words(30) + "</p>"};
    news.editable = false;
    wp.publish_after("/wp-json/wp/v2/posts", fmt::format("page={}&per_page=100&", id - 150), news);
  }
  auto result = crawl(site);
  ASSERT_TRUE(result) << result.error();
  // 152 came after the first page was read: the next crawl stores it.
  EXPECT_EQ(result->posts_crawled, 151);
  EXPECT_EQ(result->total_content, 151);
  EXPECT_EQ(result->view_only_items, 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM posts"), 151);
  EXPECT_EQ(count("SELECT COUNT(*) FROM posts WHERE view_only = 1 AND id IN (3, 120, 151)"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM posts WHERE view_only = 0 AND content_editable IS NOT NULL"), 148);
  const auto warnings = logged("WARN");
  EXPECT_TRUE(contains(warnings, "The user admin may not edit 3 of the 151 posts of " + wp.base_url() +
                                     ": they are stored as readers see them and are link targets only, never a post "
                                     "a link is written into"))
      << fmt::format("{}", fmt::join(warnings, "\n"));
}

// A revoked password: this WordPress answers it as it answers a visitor (the view context works, the edit
// context is refused with 401); others refuse it outright. Either way the crawl fails with the text that
// says so, and stores nothing.
TEST_F(CrawlTest, APasswordWordPressDoesNotTakeFailsTheCrawl) {
  wp.add_posts(3);
  for (bool outright : {false, true}) {
    wp.set_refuses_bad_credentials(outright);
    const auto site = add_fake_site("revoked pass");
    auto result = crawl(site);
    ASSERT_FALSE(result) << outright;
    EXPECT_EQ(result.error(),
              "Failed to fetch posts: Fetching posts: Authentication failed. Check your username and Application "
              "Password.");
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM posts"), 0);
}

// Posts 1..count, each linking to the next one (the last to the first) by a site-relative address.
void add_linked_posts(testing::WordPressFake& fake, int count, const std::string& title = "Post") {
  for (int id = 1; id <= count; ++id)
    fake.add({id, "post", "publish", title + " " + std::to_string(id),
              "<p>" + words(25) + " <a href=\"/item-" + std::to_string(id % count + 1) + "/\">next</a></p>"});
}

// Every link row of the posts with ids in [first, last], in one text.
std::string link_rows(testing::SiteFixture& f, int first, int last) {
  return f
      .text("SELECT group_concat(id || '|' || source_post_id || '|' || ifnull(target_post_id, '-') || '|' || "
            "target_url || '|' || created_at, ';') FROM (SELECT * FROM existing_links WHERE source_post_id BETWEEN " +
            std::to_string(first) + " AND " + std::to_string(last) + " ORDER BY id)")
      .value_or("");
}

TEST_F(CrawlTest, LinksToItemsOfLaterListingPagesResolve) {
  const auto site = add_fake_site();
  // Listed newest first: page 1 holds posts 150..51, page 2 posts 50..1, then the pages.
  add_linked_posts(wp, 150);
  const std::string base = wp.base_url();
  wp.add({150, "post", "publish", "Newest", "<p><a href=\"" + base + "/item-1/\">oldest</a> <a href=\"/about/\">about</a></p>"});
  wp.add({1, "post", "publish", "Oldest", "<p><a href=\"/item-150\">newest</a></p>"});
  wp.add({200, "page", "publish", "About", "<p><a href=\"../item-2/\">second</a></p>", "about"});

  ASSERT_TRUE(crawl(site));
  auto target = [&](int source, const std::string& url) {
    return text("SELECT target_post_id FROM existing_links WHERE source_post_id = " + std::to_string(source) +
                " AND target_url = '" + url + "'");
  };
  EXPECT_EQ(target(150, base + "/item-1/"), "1");
  EXPECT_EQ(target(150, "/about/"), "200");
  EXPECT_EQ(target(1, "/item-150"), "150");
  EXPECT_EQ(target(200, "../item-2/"), "2");
  EXPECT_EQ(target(77, "/item-78/"), "78");
  EXPECT_EQ(count("SELECT COUNT(*) FROM existing_links WHERE target_post_id IS NULL"), 0);
}

TEST_F(CrawlTest, AHostFirstSeenOnALaterPageCountsForEarlierPagesToo) {
  const auto site = add_fake_site();
  add_linked_posts(wp, 150);
  // The oldest fifty (page 2) carry their permalinks under another host of the site.
  for (int id = 1; id <= 50; ++id) {
    auto item = *wp.item(id);
    item.link = "https://mirror.example.com/item-" + std::to_string(id) + "/";
    wp.add(item);
  }
  wp.add({150, "post", "publish", "Newest",
          "<p><a href=\"https://mirror.example.com/item-7/\">seven</a> <a href=\"https://other.org/\">out</a> "
          "<a href=\"https://MIRROR.example.com:443/item-7\">again</a></p>"});
  ASSERT_TRUE(crawl(site));
  auto newest = **get_post(*app.state->db, site, 150);
  EXPECT_EQ(newest.internal_link_count, 2);
  EXPECT_EQ(newest.external_link_count, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM existing_links WHERE source_post_id = 150 AND is_internal = 1 AND target_post_id = 7"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM existing_links WHERE source_post_id = 150 AND is_internal = 0"), 1);
}

// The site is added under one spelling of its host; WordPress writes its permalinks under another.
struct AliasCase {
  std::string href;
  bool internal;
  bool resolves;  // to the post "target"
};

void check_alias_cases(CrawlTest& test, testing::SiteFixture& f, const std::string& site, testing::WordPressFake& fake,
                       const std::vector<AliasCase>& cases) {
  fake.add({10, "post", "publish", "Target", "<p>" + words(25) + "</p>", "target"});
  std::string html = "<p>";
  for (std::size_t i = 0; i < cases.size(); ++i) html += "<a href=\"" + cases[i].href + "\">link " + std::to_string(i) + "</a> ";
  fake.add({20, "post", "publish", "Source", html + "</p>"});
  ASSERT_TRUE(crawl_site_content(*f.app.state, site, test.reporter, no_pauses()));
  int internal = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    internal += c.internal;
    const std::string where = " FROM existing_links WHERE source_post_id = 20 AND anchor_text = 'link " + std::to_string(i) + "'";
    EXPECT_EQ(f.count("SELECT is_internal" + where), c.internal ? 1 : 0) << c.href;
    EXPECT_EQ(f.text("SELECT target_post_id" + where), c.resolves ? std::optional<std::string>("10") : std::nullopt) << c.href;
  }
  auto source = **get_post(*f.app.state->db, site, 20);
  EXPECT_EQ(source.internal_link_count, internal);
  EXPECT_EQ(source.external_link_count, static_cast<int>(cases.size()) - internal);
}

TEST_F(CrawlTest, PermalinkHostsCountAsTheSitesOwn) {
  const auto site = add_fake_site();
  wp.set_home_url("https://www.example.com");
  const std::string typed = wp.base_url();
  check_alias_cases(*this, *this, site, wp,
                    {{"https://www.example.com/target/", true, true},
                     {"HTTP://WWW.Example.COM:80/target", true, true},
                     {"https://www.example.com:443/target/#part", true, true},
                     {"//www.example.com/target/", true, true},
                     {typed + "/target/", true, true},
                     {"/target/", true, true},
                     {"https://www.example.com/missing/", true, false},
                     {"https://example.com/target/", false, false},
                     {"https://evilwww.example.com/target/", false, false},
                     {"https://sub.www.example.com/target/", false, false},
                     {"https://www.example.com.evil.org/target/", false, false},
                     {"http://www.example.com:8080/target/", false, false},
                     {"https://user@evil.org/www.example.com/target/", false, false},
                     // libcurl reads www.example.com in each; the host as written is another.
                     {"https://someone@www.example.com/target/", false, false},
                     {"https:/www.example.com/target/", false, false},
                     {"https://%77ww.example.com/target/", false, false}});
}

TEST_F(CrawlTest, ASiteAddedAsLocalhostWithLinksUnderItsAddress) {
  // What WordPress does when its home URL says 127.0.0.1 and the user typed localhost.
  const std::string port = std::to_string(wp.port());
  const auto site = add_site_at("http://localhost:" + port);
  check_alias_cases(*this, *this, site, wp,
                    {{"http://127.0.0.1:" + port + "/target/", true, true},
                     {"http://localhost:" + port + "/target/", true, true},
                     {"http://LOCALHOST:" + port + "/target", true, true},
                     {"http://127.0.0.1/target/", false, false},
                     {"http://notlocalhost:" + port + "/target/", false, false},
                     {"http://localhost.evil.org:" + port + "/target/", false, false}});
}

// A trigger that fails the insert of one link row, the way a full disk or a constraint would.
void fail_link_insert(testing::SiteFixture& f, const std::string& site, const std::string& url) {
  auto guard = lock_connection(*f.app.state->db);
  ASSERT_TRUE(guard);
  const std::string sql = "CREATE TRIGGER fail_" + std::to_string(std::hash<std::string>{}(site) % 100000) +
                          " BEFORE INSERT ON existing_links WHEN NEW.site_id = '" + site + "' AND NEW.target_url = '" +
                          url + "' BEGIN SELECT RAISE(ABORT, 'injected failure'); END";
  ASSERT_EQ(sqlite3_exec(guard->handle(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
}

TEST_F(CrawlTest, AFailureInsideAListingPageLeavesThatPageAsItWas) {
  const auto site = add_fake_site();
  add_linked_posts(wp, 150);
  ASSERT_TRUE(crawl(site));
  const auto first_stamp = text("SELECT last_crawl_at FROM sites");
  const auto page_two_links = link_rows(*this, 1, 50);
  ASSERT_EQ(count("SELECT COUNT(*) FROM existing_links WHERE source_post_id <= 50"), 50);

  // WordPress changed every post; post 25, in the middle of page 2, now holds a link whose row cannot be written.
  add_linked_posts(wp, 150, "Changed");
  auto poisoned = *wp.item(25);
  poisoned.content += "<p><a href=\"poison\">x</a></p>";
  wp.add(poisoned);
  fail_link_insert(*this, site, "poison");
  wp.clear_requests();

  auto r = crawl(site);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Database error: injected failure");
  EXPECT_TRUE(contains(logged("WARN"), "Failed to store existing link for post 25: injected failure"));
  // Page 1 is stored anew; page 2 is exactly as before, its posts and their links alike.
  EXPECT_EQ(count("SELECT COUNT(*) FROM posts WHERE id > 50 AND title LIKE 'Changed %'"), 100);
  EXPECT_EQ(count("SELECT COUNT(*) FROM posts WHERE id <= 50 AND title LIKE 'Post %'"), 50);
  EXPECT_EQ(link_rows(*this, 1, 50), page_two_links);
  EXPECT_EQ(text("SELECT last_crawl_at FROM sites"), first_stamp);
  EXPECT_EQ(wp.count("/wp-json/orvane"), 0u);
  EXPECT_EQ(wp.count("/wp-json/wp/v2/pages"), 0u);

  // On a first crawl the failing page leaves nothing: no post without its links.
  const auto fresh = add_fake_site();
  fail_link_insert(*this, fresh, "poison");
  ASSERT_FALSE(crawl(fresh));
  EXPECT_EQ(count("SELECT COUNT(*) FROM posts WHERE site_id = '" + fresh + "' AND id <= 50"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM existing_links WHERE site_id = '" + fresh + "' AND source_post_id <= 50"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM posts WHERE site_id = '" + fresh + "'"), 100);
}

// WordPress hands out whatever bytes a post holds; one post with text that is not UTF-8 and a lone
// surrogate escape costs that text, not the crawl.
TEST_F(CrawlTest, IllFormedTextInOnePostIsReadLossilyAndNamedOnce) {
  const auto site = add_fake_site();
  wp.add({1, "post", "publish", "First", "<p>" + words(30) + "</p>", "first"});
  wp.add({2, "post", "publish", "TITLE-MARK", "<p>CONTENT-MARK " + words(30) + "</p>", "second"});
  wp.add({3, "post", "publish", "Third", "<p>" + words(30) + "</p>", "third"});
  // The fake's own listing, with the marks turned into raw bytes and escapes.
  http::Request listing;
  listing.url = wp.base_url() +
                "/wp-json/wp/v2/posts?per_page=100&status=publish&_fields=id,date,date_gmt,modified,modified_gmt,"
                "slug,status,type,link,title,content,excerpt,author,categories,tags";
  auto fetched = http::Client(std::chrono::seconds(10)).send(listing);
  ASSERT_TRUE(fetched && fetched->success());
  std::string body = fetched->body;
  const auto replace = [&](std::string_view mark, std::string_view with) {
    const auto at = body.find(mark);
    ASSERT_NE(at, std::string::npos) << mark;
    body.replace(at, mark.size(), with);
  };
  replace("TITLE-MARK", "Caf\xC3 \xFF\xFE \\ud800 end \\ud83d\\ude00");
  replace("CONTENT-MARK", "x\xE2\x82y \\udc00z");
  wp.answer("GET", "/wp-json/wp/v2/posts",
            FakeAnswer{200, body, "application/json; charset=UTF-8", {{"X-WP-Total", "3"}, {"X-WP-TotalPages", "1"}}});

  auto result = crawl(site);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->posts_crawled, 3);
  auto posts = list_site_posts(*app.state->db, site);
  ASSERT_TRUE(posts);
  ASSERT_EQ(posts->size(), 3u);
  const auto second = std::find_if(posts->begin(), posts->end(), [](const Post& p) { return p.id == 2; });
  ASSERT_NE(second, posts->end());
  EXPECT_EQ(second->title, "Caf\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD end \xF0\x9F\x98\x80");
  EXPECT_NE(second->content_raw.find("x\xEF\xBF\xBDy \xEF\xBF\xBDz"), std::string::npos) << second->content_raw;
  // The fake writes members in key order, so content comes before title.
  std::vector<std::string> named;
  for (const auto& line : logged("WARN"))
    if (line.find("U+FFFD") != std::string::npos) named.push_back(line);
  EXPECT_EQ(named, (std::vector<std::string>{"Post 2: content, title held ill-formed text (bytes that are not UTF-8 or "
                                             "a lone surrogate escape), read with U+FFFD in its place"}));
}

TEST_F(CrawlTest, CrawlsOfDifferentSitesRunTogether) {
  testing::WordPressFake second;
  testing::WordPressFake failing;
  add_linked_posts(wp, 250);
  add_linked_posts(second, 320);
  add_linked_posts(failing, 250);
  auto bad = *failing.item(120);  // on the second listing page
  bad.content += "<p><a href=\"poison\">x</a></p>";
  failing.add(bad);
  const auto a = add_fake_site();
  const auto b = add_site_at(second.base_url());
  const auto c = add_site_at(failing.base_url());
  fail_link_insert(*this, c, "poison");

  TextResult<CrawlResult> results[3];
  testing::RecordingReporter reporters[3];
  std::vector<std::thread> threads;
  const std::string ids[] = {a, b, c};
  for (int k = 0; k < 3; ++k)
    threads.emplace_back([&, k] { results[k] = crawl_site_content(*app.state, ids[k], reporters[k], no_pauses()); });
  for (auto& t : threads) t.join();

  ASSERT_TRUE(results[0]) << results[0].error();
  ASSERT_TRUE(results[1]) << results[1].error();
  ASSERT_FALSE(results[2]);
  EXPECT_EQ(results[2].error(), "Database error: injected failure");
  for (const auto& [id, n] : {std::pair{a, 250}, std::pair{b, 320}}) {
    EXPECT_EQ(count("SELECT COUNT(*) FROM posts WHERE site_id = '" + id + "'"), n);
    EXPECT_EQ(count("SELECT COUNT(*) FROM existing_links WHERE site_id = '" + id + "' AND target_post_id IS NOT NULL"), n);
    EXPECT_TRUE(text("SELECT last_crawl_at FROM sites WHERE id = '" + id + "'"));
  }
  // The failed site keeps its first listing page only; the other crawls lost nothing to its rollback.
  EXPECT_EQ(count("SELECT COUNT(*) FROM posts WHERE site_id = '" + c + "'"), 100);
  EXPECT_EQ(count("SELECT COUNT(*) FROM posts WHERE site_id = '" + c + "' AND id BETWEEN 51 AND 150"), 0);
}

}  // namespace
}  // namespace orvane
