// Against a real WordPress (Debian's package) brought up on 127.0.0.1 by wordpress_instance.sh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "storage/db/existing_links.hpp"
#include "storage/db/posts.hpp"
#include "live/live_wordpress.hpp"
#include "support/app_fixture.hpp"
#include "wordpress/client.hpp"

namespace orvane {
namespace {

using nlohmann::json;

// The real WordPress of the shared fixture, started and stopped around each test.
using LiveWordPress = testing::LiveWordPressFixture;

// The known link targets of one post, ascending.
std::vector<std::int64_t> link_targets_of(DbConnection& db, const std::string& site_id, std::int64_t source) {
  std::vector<std::int64_t> ids;
  auto links = list_site_link_targets(db, site_id);
  // A non-fatal check, since gtest's ASSERT macros return without a value and so only compile in a
  // void function. On a failed query, value_or then yields an empty list, so the caller's
  // comparison fails too instead of reading a missing value.
  EXPECT_TRUE(links.has_value());
  for (const auto& link : links.value_or(std::vector<LinkTarget>{}))
    if (link.source_post_id == source) ids.push_back(link.target_post_id);
  // Nothing is sorted or deduplicated here: the ids keep the order of list_site_link_targets, and
  // the callers compare them element by element.
  return ids;
}

// One site runs through its whole life in a single app, so the steps depend on their order: the
// counts need the crawl, the reset needs crawled rows, and the alias is added only after the first
// site is gone.
TEST_F(LiveWordPress, ConnectAddCrawlResetDelete) {
  testing::AppFixture app;
  auto wrong = app.call("test_wp_connection", json{{"url", base()}, {"username", "admin"}, {"appPassword", "wrong pass"}});
  // Rejected credentials are still a completed call: ok stays true, and the refusal is carried in
  // success and error.
  ASSERT_TRUE(wrong.ok);
  EXPECT_EQ(wrong.value["success"], false);
  EXPECT_EQ(wrong.value["error"], "Authentication: Authentication failed. Check your username and Application Password.");
  auto right = app.call("test_wp_connection", json{{"url", base()}, {"username", "admin"}, {"appPassword", password()}});
  ASSERT_TRUE(right.ok);
  EXPECT_EQ(right.value["success"], true) << right.value.dump();
  EXPECT_EQ(right.value["user_name"], "admin");

  auto added = app.call("add_site", json{{"request", {{"name", "Live"}, {"url", base() + "/"}, {"username", "admin"},
                                                      {"app_password", password()}}}});
  ASSERT_TRUE(added.ok) << added.error();
  const std::string site = added.value["id"];
  // The site was added with a trailing slash; the stored address has none.
  EXPECT_EQ(added.value["base_url"], base());

  auto crawled = app.call("crawl_site", json{{"siteId", site}});
  ASSERT_TRUE(crawled.ok) << crawled.error();
  // 3 posts and 105 fillers: two listing pages, paged by WordPress's own headers.
  EXPECT_EQ(crawled.value["posts_crawled"], 108);
  // The single page is "About us"; with the 108 posts it makes the 109 rows expected below.
  EXPECT_EQ(crawled.value["pages_crawled"], 1);
  EXPECT_EQ(crawled.value["plugin_installed"], false);
  std::vector<std::string> messages;
  for (const auto& e : app.events_named("crawl_progress")) messages.push_back(e.payload["message"]);
  // Guards the begin() + 6 below. Only the first six messages and the last are pinned, so the
  // number of progress steps in between may vary.
  ASSERT_GE(messages.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + 6),
            (std::vector<std::string>{"Fetching posts...", "Fetching posts page 1/2", "Fetching posts page 2/2",
                                      "Fetching pages...", "Fetching pages page 1/1", "Parsing content..."}));
  EXPECT_EQ(messages.back(), "Crawl complete!");

  auto posts = list_site_posts(*app.state->db, site);
  ASSERT_TRUE(posts);
  ASSERT_EQ(posts->size(), 109u);
  std::vector<std::string> titles;
  for (const auto& p : *posts)
    if (!p.title.starts_with("Filler ")) titles.push_back(p.title);
  // With the fillers left out, the order is still that of list_site_posts, which mixes the page in
  // among the posts.
  EXPECT_EQ(titles, (std::vector<std::string>{"Brewing guide", "About us", "Grinders compared", "Short note"}));
  // The outer dereference takes the query's result, the inner one the row it found.
  auto grinders = **get_post(*app.state->db, site, id_of("Grinders compared"));
  EXPECT_EQ(grinders.internal_link_count, 2);
  EXPECT_EQ(grinders.external_link_count, 1);
  EXPECT_EQ(grinders.permalink, base() + "/grinders/");
  EXPECT_EQ(grinders.word_count, 58);
  EXPECT_EQ(link_targets_of(*app.state->db, site, grinders.id),
            (std::vector<std::int64_t>{id_of("Brewing guide"), id_of("About us")}));

  auto summaries = app.call("get_site_posts", json{{"siteId", site}});
  ASSERT_EQ(summaries.value.size(), 109u);
  // Only one page was crawled, so index 1 has to be "About us", in second place as in the titles
  // above.
  EXPECT_EQ(summaries.value[1]["post_type"], "page");

  auto plugin = app.call("get_plugin_status", json{{"siteId", site}});
  ASSERT_TRUE(plugin.ok) << plugin.error();
  EXPECT_EQ(plugin.value["installed"], false);
  EXPECT_EQ(plugin.value["builder_post_count"], 1);  // "Short note"

  // The reset empties the site but keeps its row: get_sites still lists it with 0 posts, and the
  // same id can be crawled again.
  ASSERT_TRUE(app.call("reset_site_data", json{{"siteId", site}}).ok);
  EXPECT_EQ(app.call("get_sites").value[0]["post_count"], 0);
  // Crawled again so that the delete meets a site that holds posts, not one the reset has just
  // emptied.
  ASSERT_TRUE(app.call("crawl_site", json{{"siteId", site}}).ok);
  ASSERT_TRUE(app.call("delete_site", json{{"id", site}}).ok);
  EXPECT_TRUE(app.call("get_sites").value.empty());

  // An address with a query reaches WordPress's home page, not its REST API: refused, naming the address to use.
  auto with_query = app.call("test_wp_connection", json{{"url", base() + "/?p=1"}, {"username", "admin"}, {"appPassword", password()}});
  // The suggested address loses the slash along with the query: base() + "/?p=1" comes back as
  // base().
  EXPECT_EQ(with_query.value["error"], "Authentication: The site address must not contain a query (\"?...\") or a fragment "
                                       "(\"#...\"). Use " + base() + " as the site address.");

  // Added as localhost while WordPress writes its links under 127.0.0.1: they are the site's own links all the same.
  const std::string localhost = "http://localhost" + base().substr(base().rfind(':'));
  auto alias = app.call("add_site", json{{"request", {{"name", "Alias"}, {"url", localhost}, {"username", "admin"},
                                                      {"app_password", password()}}}});
  ASSERT_TRUE(alias.ok) << alias.error();
  const std::string alias_site = alias.value["id"];
  ASSERT_TRUE(app.call("crawl_site", json{{"siteId", alias_site}}).ok);
  auto aliased = **get_post(*app.state->db, alias_site, id_of("Grinders compared"));
  // The same numbers as under 127.0.0.1. If links to that address counted as another host's, the
  // internal count would drop below 2 and the external one rise above 1.
  EXPECT_EQ(aliased.internal_link_count, 2);
  EXPECT_EQ(aliased.external_link_count, 1);
  EXPECT_EQ(link_targets_of(*app.state->db, alias_site, aliased.id),
            (std::vector<std::int64_t>{id_of("Brewing guide"), id_of("About us")}));
}

// Uses the client directly, without app or database. It overwrites "Short note", which doesn't
// reach the other test because each one gets a freshly started WordPress.
TEST_F(LiveWordPress, ContentRoundTrip) {
  const WpClient client(base(), "admin", password());
  const auto id = id_of("Short note");
  auto before = client.get_editable_post_content(id);
  ASSERT_TRUE(before) << before.error();
  // Shows that the seeded text was there first, so the comparison after the write proves a real
  // change.
  EXPECT_NE(before->raw.find("Only a few words here."), std::string::npos);

  auto updated = client.write_post_content(id, "<p>Rewritten with a <a href=\"/about/\">link</a>.</p>");
  ASSERT_TRUE(updated) << updated.error();
  auto after = client.get_editable_post_content(id);
  ASSERT_TRUE(after);
  // Compared whole, not searched: the markup and the relative href must come back exactly as sent.
  EXPECT_EQ(after->raw, "<p>Rewritten with a <a href=\"/about/\">link</a>.</p>");

  // Building a client with a bad password raises nothing; the refusal shows up as the error of the
  // first request.
  const WpClient wrong(base(), "admin", "wrong pass");
  auto denied = wrong.write_page_content(id_of("About us"), "x");
  // Fatal, because error() may only be read when the result holds no value.
  ASSERT_FALSE(denied);
  EXPECT_NE(denied.error().find("Authentication failed"), std::string::npos) << denied.error();
  auto missing = client.get_editable_page_content(999999);
  ASSERT_FALSE(missing);
  // An id without a page gives an error that names the step first; only this beginning is pinned.
  EXPECT_TRUE(missing.error().starts_with("Fetching page content: REST API not found.")) << missing.error();
  auto plugin = client.check_plugin();
  // Two separate answers: the check itself went through, and its value says the plugin is absent.
  // A missing plugin is not an error.
  ASSERT_TRUE(plugin) << plugin.error();
  EXPECT_FALSE(*plugin);
}

}  // namespace
}  // namespace orvane
