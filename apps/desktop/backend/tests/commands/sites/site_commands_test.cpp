#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>

#include <sqlite3.h>

#include "wordpress/crawl.hpp"
#include "base/identity.hpp"
#include "commands/sites/site_commands.hpp"
#include "vector/store.hpp"
#include "wordpress/client.hpp"

#include "app/jobs.hpp"
#include "storage/db/plugin_capabilities.hpp"
#include "storage/db/posts.hpp"
#include "storage/db/sites.hpp"
#include "storage/secrets.hpp"
#include "support/crawl_fixture.hpp"

namespace orvane {
namespace {

using nlohmann::json;
using testing::FakeAnswer;

constexpr const char* kPassword = "abcd efgh ijkl mnop";

class SiteCommandsTest : public testing::SiteFixture {
 protected:
  json request(const std::string& url, const std::string& password = kPassword) {
    return {{"request", {{"name", "My site"}, {"url", url}, {"username", "admin"}, {"app_password", password}}}};
  }
  std::optional<std::string> password_of(const std::string& id) {
    auto p = get_secret(*app.state->db, kAppIdentifier, wp_password_entry(id));
    return p ? *p : std::nullopt;
  }
};

TEST_F(SiteCommandsTest, AddSiteTestsStoresAndLists) {
  auto added = app.call("add_site", request(wp.base_url() + "///"));
  ASSERT_TRUE(added.ok) << added.error();
  const auto id = added.value["id"].get<std::string>();
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(added.value["base_url"], wp.base_url());
  EXPECT_EQ(added.value["name"], "My site");
  EXPECT_TRUE(added.value["last_crawl_at"].is_null());
  EXPECT_EQ(added.value["post_count"], 0);
  EXPECT_FALSE(added.value.contains("app_password_encrypted"));
  EXPECT_EQ(password_of(id), kPassword);
  EXPECT_EQ(text("SELECT app_password_encrypted FROM sites"), "[stored]");
  EXPECT_EQ(wp.requests().front().path, "/wp-json/wp/v2/users/me");

  auto second = app.call("add_site", request("  " + wp.base_url() + "  "));
  ASSERT_TRUE(second.ok) << second.error();
  EXPECT_EQ(second.value["base_url"], wp.base_url());

  auto sites = app.call("get_sites");
  ASSERT_TRUE(sites.ok);
  ASSERT_EQ(sites.value.size(), 2u);
  EXPECT_EQ(sites.value[0]["id"], second.value["id"]);

  auto one = app.call("get_site", json{{"id", id}});
  ASSERT_TRUE(one.ok);
  EXPECT_EQ(one.value, added.value);
  EXPECT_TRUE(app.call("get_site", json{{"id", "nope"}}).value.is_null());
  for (const auto& line : logged("INFO")) EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
}

TEST_F(SiteCommandsTest, AddSiteRefusals) {
  auto rejected = app.call("add_site", request(wp.base_url(), "wrong password"));
  EXPECT_EQ(rejected.error(),
            "Connection failed: Authentication: Authentication failed. Check your username and Application Password.");

  auto plain = app.call("add_site", request("http://example.com", "secret-pass"));
  EXPECT_EQ(plain.error(), std::string("Connection failed: Authentication: ") + wp::kInsecureAddress);
  EXPECT_EQ(plain.error().find("secret-pass"), std::string::npos);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sites"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE key LIKE 'wp_password_%'"), 0);

  auto missing = app.call("add_site", json{{"request", {{"name", "n"}, {"url", "u"}, {"username", "x"}}}});
  EXPECT_EQ(missing.error(), "invalid args `request` for command `add_site`: missing field `app_password`");
  auto wrong_type = app.call("add_site", json{{"request", {{"name", 5}, {"url", "u"}}}});
  EXPECT_EQ(wrong_type.error(), "invalid args `request` for command `add_site`: invalid type: integer `5`, expected a string");
  auto absent = app.call("add_site", json::object());
  EXPECT_EQ(absent.error(), "invalid args `request` for command `add_site`: command add_site missing required key request");
  EXPECT_EQ(wp.requests().size(), 1u);  // only the rejected credentials reached the site
}

TEST_F(SiteCommandsTest, AddressesThatCannotBeUsedAreRefusedByBothCommands) {
  const std::string base = wp.base_url();
  const std::string port = std::to_string(wp.port());
  const std::string query = "The site address must not contain a query (\"?...\") or a fragment (\"#...\"). Use ";
  const std::string userinfo =
      "The site address must not contain a user name or password. Enter them in their own fields and use ";
  const std::string invalid =
      "The site address is not a valid web address. Enter it as your site's home address, for example "
      "https://example.com.";
  struct Case {
    std::string url;
    std::string problem;
  };
  const Case cases[] = {
      {base + "/?p=1", query + base + " as the site address."},
      {base + "/wp/?lang=en#top", query + base + "/wp as the site address."},
      {base + "/#", query + base + " as the site address."},
      {base + "?", query + base + " as the site address."},
      {"http://admin:secret-pass@127.0.0.1:" + port, userinfo + base + " as the site address."},
      {"http://admin@127.0.0.1:" + port + "/wp/", userinfo + base + "/wp as the site address."},
      {"http://:secret-pass@localhost:" + port, userinfo + "http://localhost:" + port + " as the site address."},
      // libcurl would read 127.0.0.1 in both; the typed address would never count as the site's host.
      {"https:/127.0.0.1:" + port, invalid},
      {"https:///127.0.0.1:" + port + "/wp", invalid},
  };
  for (const auto& c : cases) {
    auto tested = app.call("test_wp_connection", json{{"url", c.url}, {"username", "admin"}, {"appPassword", kPassword}});
    ASSERT_TRUE(tested.ok) << c.url;
    EXPECT_EQ(tested.value, (json{{"success", false}, {"user_name", nullptr}, {"error", "Authentication: " + c.problem}}))
        << c.url;
    auto added = app.call("add_site", request(c.url));
    EXPECT_EQ(added.error(), "Connection failed: Authentication: " + c.problem) << c.url;
    EXPECT_EQ(added.error().find("secret-pass"), std::string::npos);
  }
  EXPECT_TRUE(wp.requests().empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM sites"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE key LIKE 'wp_password_%'"), 0);
  for (const auto& e : log_buffer()->all()) EXPECT_EQ(e.message.find("secret-pass"), std::string::npos);
}

TEST_F(SiteCommandsTest, AnEchoedAuthorizationHeaderReachesNoReplyOrLog) {
  const std::string basic = "Basic YWRtaW46YWJjZCBlZmdoIGlqa2wgbW5vcA==";  // admin:abcd efgh ijkl mnop
  const std::string echo = "{\"code\":\"bad\",\"seen\":{\"Authorization\":\"" + basic + "\",\"PHP_AUTH_PW\":\"" +
                           kPassword + "\"}}";
  wp.answer("GET", "/wp-json/wp/v2/users/me", FakeAnswer{400, echo});
  auto tested = app.call("test_wp_connection", json{{"url", wp.base_url()}, {"username", "admin"}, {"appPassword", kPassword}});
  auto added = app.call("add_site", request(wp.base_url()));
  const auto site = add_fake_site();
  wp.answer("GET", "/wp-json/wp/v2/posts", FakeAnswer{400, echo});
  auto crawled = app.call("crawl_site", json{{"siteId", site}});
  EXPECT_FALSE(crawled.ok);

  for (const auto& text : {tested.value["error"].get<std::string>(), added.error(), crawled.error()}) {
    EXPECT_NE(text.find("(400 Bad Request): "), std::string::npos) << text;
    EXPECT_NE(text.find("[redacted]"), std::string::npos) << text;
    EXPECT_EQ(text.find(basic.substr(6)), std::string::npos) << text;
    EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
  }
  EXPECT_EQ(added.error().rfind("Connection failed: Authentication (400 Bad Request): ", 0), 0u) << added.error();
  for (const auto& e : log_buffer()->all()) {
    EXPECT_EQ(e.message.find(basic.substr(6)), std::string::npos) << e.message;
    EXPECT_EQ(e.message.find(kPassword), std::string::npos) << e.message;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs WHERE instr(error, 'YWRtaW4') > 0"), 0);
}

TEST_F(SiteCommandsTest, AddSiteRequestFormsThroughTheDispatcher) {
  const std::string prefix = "invalid args `request` for command `add_site`: ";
  struct Case {
    json request;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {json::array({"Array site", wp.base_url(), "admin", kPassword}), ""},
      {json::array({"a", "b", "c"}), prefix + "invalid length 3, expected struct AddSiteRequest with 4 elements"},
      {json::array({"a", "b", "c", "d", "e"}), prefix + "invalid length 5, expected fewer elements in array"},
      {json::array({"a", 1, "c", "d"}), prefix + "invalid type: integer `1`, expected a string"},
      {nullptr, prefix + "invalid type: null, expected struct AddSiteRequest"},
      {"text", prefix + "invalid type: string \"text\", expected struct AddSiteRequest"},
      {5, prefix + "invalid type: integer `5`, expected struct AddSiteRequest"},
      {true, prefix + "invalid type: boolean `true`, expected struct AddSiteRequest"},
  };
  for (const auto& c : cases) {
    auto answer = app.call("add_site", json{{"request", c.request}});
    if (c.error.empty()) {
      ASSERT_TRUE(answer.ok) << c.request.dump() << ": " << answer.error();
      EXPECT_EQ(answer.value["name"], "Array site");
    } else {
      EXPECT_EQ(answer.error(), c.error) << c.request.dump();
    }
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM sites"), 1);
}

TEST(AddSiteRequestReader, Forms) {
  auto extra = read_add_site_request({{"name", "a"}, {"url", "b"}, {"username", "c"}, {"app_password", "d"}, {"x", 1}});
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->app_password, "d");
  auto array = read_add_site_request(json::array({"a", "b", "c", "d"}));
  ASSERT_TRUE(array);
  EXPECT_EQ(array->url, "b");
  EXPECT_EQ(read_add_site_request(json::array({"a", "b", "c"})).error(),
            "invalid length 3, expected struct AddSiteRequest with 4 elements");
  EXPECT_EQ(read_add_site_request(json::array({"a", "b", "c", "d", "e"})).error(),
            "invalid length 5, expected fewer elements in array");
  EXPECT_EQ(read_add_site_request(json::array({"a", 1})).error(), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(read_add_site_request(nullptr).error(), "invalid type: null, expected struct AddSiteRequest");
}

TEST_F(SiteCommandsTest, FailedInsertRemovesTheStoredPassword) {
  {
    auto guard = lock_connection(*app.state->db);
    ASSERT_TRUE(guard);
    sqlite3_exec(guard->handle(), "CREATE TRIGGER refuse BEFORE INSERT ON sites BEGIN SELECT RAISE(ABORT, 'refused'); END",
                 nullptr, nullptr, nullptr);
  }
  auto added = app.call("add_site", request(wp.base_url()));
  EXPECT_EQ(added.error(), "Database error: refused");
  EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE key LIKE 'wp_password_%'"), 0);
}

TEST_F(SiteCommandsTest, TestConnection) {
  auto ok = app.call("test_wp_connection", json{{"url", wp.base_url()}, {"username", "admin"}, {"appPassword", kPassword}});
  ASSERT_TRUE(ok.ok);
  EXPECT_EQ(ok.value, (json{{"success", true}, {"user_name", "Admin"}, {"error", nullptr}}));
  auto bad = app.call("test_wp_connection", json{{"url", wp.base_url()}, {"username", "admin"}, {"appPassword", "x"}});
  ASSERT_TRUE(bad.ok);
  EXPECT_EQ(bad.value["success"], false);
  EXPECT_TRUE(bad.value["user_name"].is_null());
  EXPECT_EQ(bad.value["error"], "Authentication: Authentication failed. Check your username and Application Password.");
  auto missing = app.call("test_wp_connection", json{{"url", wp.base_url()}, {"username", "admin"}});
  EXPECT_FALSE(missing.ok);
}

TEST_F(SiteCommandsTest, CrawlSiteCommandRunsAsAJob) {
  const auto site = add_fake_site();
  wp.add_posts(12);
  auto crawled = app.call("crawl_site", json{{"siteId", site}});
  ASSERT_TRUE(crawled.ok) << crawled.error();
  EXPECT_EQ(crawled.value, (json{{"site_id", site}, {"posts_crawled", 12}, {"pages_crawled", 0}, {"total_content", 12},
                                 {"builder_posts_enriched", 0}, {"plugin_installed", false},
                                 {"approved_withdrawn", 0}, {"withdrawal_notice", nullptr}, {"approved_returned", 0},
                                 {"returned_notice", nullptr}, {"unchecked_notice", nullptr}}));
  auto events = app.events_named("crawl_progress");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().payload, (json{{"site_id", site}, {"phase", "crawling"}, {"current", 0}, {"total", 0},
                                          {"message", "Fetching posts..."}}));
  EXPECT_EQ(events.back().payload["message"], "Crawl complete!");
  EXPECT_EQ(text("SELECT status FROM jobs WHERE site_id = '" + site + "'"), "completed");
  EXPECT_TRUE(app.call("get_all_active_jobs").value.empty());

  auto posts = app.call("get_site_posts", json{{"siteId", site}});
  ASSERT_TRUE(posts.ok);
  ASSERT_EQ(posts.value.size(), 12u);
  EXPECT_EQ(posts.value[0], (json{{"id", 1}, {"title", "Post 1"}, {"permalink", wp.base_url() + "/item-1/"},
                                  {"post_type", "post"}, {"word_count", 30}, {"internal_link_count", 0},
                                  {"external_link_count", 0}}));
  EXPECT_EQ(app.call("get_sites").value[0]["post_count"], 12);

  auto unknown = app.call("crawl_site", json{{"siteId", "missing"}});
  EXPECT_EQ(unknown.error(), "Failed to persist job: FOREIGN KEY constraint failed");
}

TEST_F(SiteCommandsTest, CrawlFailureFailsTheJob) {
  const auto site = add_fake_site();
  wp.answer("GET", "/wp-json/wp/v2/posts", FakeAnswer{404, "{}"});
  auto r = app.call("crawl_site", json{{"siteId", site}});
  EXPECT_EQ(r.error(),
            "Failed to fetch posts: Fetching posts: REST API not found. Make sure WordPress is installed at this URL and "
            "permalinks are enabled.");
  EXPECT_EQ(text("SELECT status FROM jobs WHERE site_id = '" + site + "'"), "failed");
  EXPECT_EQ(text("SELECT error FROM jobs WHERE site_id = '" + site + "'"), r.error());
  // The reason stands in the log right beside the job's "status: failed".
  const auto entries = log_buffer()->all();
  auto failed = std::find_if(entries.begin(), entries.end(),
                             [](const LogEntry& e) { return e.message.ends_with("completed with status: failed"); });
  ASSERT_NE(failed, entries.end());
  ASSERT_NE(failed, entries.begin());
  const auto& reason = *std::prev(failed);
  EXPECT_EQ(reason.level, "ERROR");
  EXPECT_EQ(reason.target, "orvane_lib::commands::crawl");
  EXPECT_EQ(reason.message, "Crawl failed for site " + site + ": " + r.error());
}

TEST_F(SiteCommandsTest, SyncReporterGivesTheSameCrawl) {
  const auto site = add_fake_site();
  wp.add_posts(150);
  wp.add_posts(3, 30, "page");
  WpClientOptions o;
  o.sleep = [](std::chrono::milliseconds) {};
  CommandProgressReporter crawl_reporter(app.app(), site, ProgressEvent::Crawl);
  ASSERT_TRUE(crawl_site_content(*app.state, site, crawl_reporter, o));
  const auto crawl_events = app.events_named("crawl_progress");
  SyncProgressReporter sync_reporter(app.app(), site, 1);
  ASSERT_TRUE(crawl_site_content(*app.state, site, sync_reporter, o));
  const auto sync_events = app.events_named("sync_progress");
  EXPECT_EQ(app.events_named("crawl_progress").size(), crawl_events.size());

  // Posts pages 1-2, pages page 1, items 1, 11, ..., 151, 153, and the fixed reports.
  ASSERT_EQ(crawl_events.size(), 1u + 2 + 1 + 1 + 1 + 16 + 1 + 1);
  ASSERT_EQ(sync_events.size(), crawl_events.size());
  EXPECT_EQ(crawl_events[2].payload, (json{{"site_id", site}, {"phase", "crawling"}, {"current", 2}, {"total", 2},
                                           {"message", "Fetching posts page 2/2"}}));
  for (std::size_t i = 0; i < crawl_events.size(); ++i) {
    const auto& c = crawl_events[i].payload;
    EXPECT_EQ(sync_events[i].payload,
              (json{{"site_id", site}, {"phase", "crawling"}, {"step", "crawling"}, {"step_num", 1}, {"total_steps", 4},
                    {"current", c["current"]}, {"total", c["total"]}, {"message", c["message"]}}))
        << i;
  }
  EXPECT_EQ(crawl_events.back().payload["message"], "Crawl complete!");
  EXPECT_EQ(crawl_events.back().payload["current"], 153);
}

TEST_F(SiteCommandsTest, ApplicationPasswordNeverLeaves) {
  const std::string secret = "Zq9x Vv7k Pp3m Tt5w";
  wp.set_user("admin", secret, "Admin");
  wp.add_posts(3);
  std::vector<json> replies;
  auto keep = [&](const testing::CommandAnswer& a) { replies.push_back(a.value); };
  auto req = [&](const std::string& url, const std::string& password) {
    return json{{"request", {{"name", "n"}, {"url", url}, {"username", "admin"}, {"app_password", password}}}};
  };

  auto added = app.call("add_site", req(wp.base_url(), secret));
  ASSERT_TRUE(added.ok) << added.error();
  keep(added);
  const std::string site = added.value["id"];
  keep(app.call("add_site", req("http://example.com", secret)));
  keep(app.call("add_site", req("https://127.0.0.1:1", secret)));
  keep(app.call("test_wp_connection", json{{"url", wp.base_url()}, {"username", "admin"}, {"appPassword", secret}}));
  keep(app.call("test_wp_connection", json{{"url", "ftp://x"}, {"username", "admin"}, {"appPassword", secret}}));
  keep(app.call("crawl_site", json{{"siteId", site}}));
  keep(app.call("get_plugin_status", json{{"siteId", site}}));
  keep(app.call("get_sites"));
  keep(app.call("get_site", json{{"id", site}}));
  wp.answer("GET", "/wp-json/wp/v2/posts", FakeAnswer{418, "teapot"});
  keep(app.call("crawl_site", json{{"siteId", site}}));

  EXPECT_EQ(password_of(site), secret);
  for (const auto& r : replies) EXPECT_EQ(r.dump().find(secret), std::string::npos) << r.dump();
  for (const auto& e : app.events()) EXPECT_EQ(e.payload.dump().find(secret), std::string::npos) << e.payload.dump();
  for (const auto& e : log_buffer()->all())
    EXPECT_EQ(e.message.find(secret), std::string::npos) << e.level << " " << e.message;
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs WHERE instr(ifnull(error, ''), '" + secret + "') > 0"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sites WHERE instr(app_password_encrypted, '" + secret + "') > 0"), 0);
}

TEST_F(SiteCommandsTest, PluginStatus) {
  const auto site = add_fake_site();
  auto status = [&] { return app.call("get_plugin_status", json{{"siteId", site}}); };

  auto absent = status();
  ASSERT_TRUE(absent.ok) << absent.error();
  EXPECT_EQ(absent.value["installed"], false);
  EXPECT_TRUE(absent.value["checked_at"].is_string());
  EXPECT_FALSE((**get_plugin_capabilities(*app.state->db, site)).plugin_version);

  wp.set_plugin_check(json{{"ok", true}, {"capabilities", {{"supports_elementor", true}}}});
  auto no_version = status();
  EXPECT_EQ(no_version.value["installed"], true);
  EXPECT_EQ(no_version.value["supports_elementor"], true);
  EXPECT_TRUE(no_version.value["plugin_version"].is_null());

  // A failed probe falls back to the cache, which has no version: not installed, flags as cached.
  FakeAnswer down{502, "bad gateway"};
  down.times = 1;
  wp.answer("GET", "/wp-json/orvane/v1/check", down);
  auto fallback = status();
  ASSERT_TRUE(fallback.ok) << fallback.error();
  EXPECT_EQ(fallback.value["installed"], false);
  EXPECT_EQ(fallback.value["supports_elementor"], true);
  auto warnings = logged("WARN");
  EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [](const std::string& w) {
    return w.starts_with("Plugin probe failed for Fake site: Checking Orvane Helper plugin:") &&
           w.ends_with(" - falling back to cache");
  }));

  wp.set_plugin_check(json{{"ok", false}, {"plugin_version", "9"}});
  auto unhealthy = status();
  EXPECT_EQ(unhealthy.value["installed"], false);
  EXPECT_TRUE(unhealthy.value["plugin_version"].is_null());
  EXPECT_EQ(unhealthy.value["supports_elementor"], false);

  EXPECT_EQ(app.call("get_plugin_status", json{{"siteId", "nope"}}).error(), "Site not found");
}

TEST_F(SiteCommandsTest, PluginStatusWithoutPasswordReadsTheCache) {
  Site bare{"11111111-1111-4111-8111-111111111111", "n", wp.base_url(), "admin", "[stored]", std::nullopt, "2024-01-01T00:00:00+00:00"};
  ASSERT_TRUE(insert_site(*app.state->db, bare));
  auto r = app.call("get_plugin_status", json{{"siteId", bare.id}});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value["installed"], false);
  EXPECT_TRUE(r.value["checked_at"].is_null());
  EXPECT_EQ(r.value["builder_post_count"], 0);
  EXPECT_TRUE(wp.requests().empty());

  SitePluginCapabilities caps;
  caps.site_id = bare.id;
  caps.plugin_version = "3.0";
  caps.supports_beaver = true;
  caps.checked_at = "2024-05-05T00:00:00+00:00";
  ASSERT_TRUE(upsert_plugin_capabilities(*app.state->db, caps));
  Post thin;
  thin.id = 5;
  thin.site_id = bare.id;
  thin.type = "post";
  thin.word_count = 3;
  ASSERT_TRUE(upsert_post(*app.state->db, thin));
  auto cached = app.call("get_plugin_status", json{{"siteId", bare.id}});
  EXPECT_EQ(cached.value, (json{{"installed", true}, {"plugin_version", "3.0"}, {"supports_bricks", false},
                                {"supports_elementor", false}, {"supports_wpbakery", false}, {"supports_beaver", true},
                                {"bricks_detected", false}, {"elementor_detected", false}, {"wpbakery_detected", false},
                                {"beaver_detected", false}, {"checked_at", "2024-05-05T00:00:00+00:00"},
                                {"builder_post_count", 1}}));
}

TEST_F(SiteCommandsTest, ProfileAndJobsOfUnknownSites) {
  EXPECT_TRUE(app.call("get_site_profile", json{{"siteId", "x"}}).value.is_null());
  EXPECT_TRUE(app.call("get_active_job", json{{"siteId", "x"}}).value.is_null());
  EXPECT_TRUE(app.call("get_site_posts", json{{"siteId", "x"}}).value.empty());
  EXPECT_TRUE(app.call("get_all_active_jobs").value.is_array());
}

TEST_F(SiteCommandsTest, DeleteSite) {
  const auto site = add_fake_site();
  wp.add_posts(2);
  ASSERT_TRUE(app.call("crawl_site", json{{"siteId", site}}).ok);

  ASSERT_TRUE(start_job(*app.state, site, JobType::Crawling));
  EXPECT_EQ(app.call("delete_site", json{{"id", site}}).error(), "A crawling job is already running for this site");
  EXPECT_EQ(app.call("reset_site_data", json{{"siteId", site}}).error(), "A crawling job is already running for this site");
  auto active = app.call("get_active_job", json{{"siteId", site}});
  EXPECT_EQ(active.value["job_type"], "Crawling");
  finish_job(*app.state, site, "completed", std::nullopt);

  auto deleted = app.call("delete_site", json{{"id", site}});
  ASSERT_TRUE(deleted.ok) << deleted.error();
  EXPECT_TRUE(deleted.value.is_null());
  EXPECT_EQ(count("SELECT COUNT(*) FROM sites"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM posts"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM site_plugin_capabilities"), 0);
  EXPECT_FALSE(password_of(site));
  for (const auto& w : logged("WARN")) EXPECT_EQ(w.find("vector"), std::string::npos) << w;

  EXPECT_TRUE(app.call("delete_site", json{{"id", "no-such-site"}}).ok);
  EXPECT_FALSE(std::filesystem::exists(app.data_dir() / "vectors"));
}

TEST_F(SiteCommandsTest, DeleteAndResetRemoveTheVectorCollection) {
  const auto site = add_fake_site();
  const auto other = add_fake_site();
  const auto vectors = app.data_dir() / "vectors";
  auto make_collections = [&] {
    auto store = vector::open_vector_store(*app.app().app_data_dir(), 8, true);
    ASSERT_TRUE(store) << store.error().display();
    ASSERT_TRUE(vector::ensure_site_collection(*store, site));
    ASSERT_TRUE(vector::ensure_site_collection(*store, other));
  };
  const auto dir_of = [&](const std::string& id) { return vectors / vector::collection_name(id); };
  make_collections();
  ASSERT_TRUE(std::filesystem::exists(dir_of(site)));

  ASSERT_TRUE(app.call("reset_site_data", json{{"siteId", site}}).ok);
  EXPECT_FALSE(std::filesystem::exists(dir_of(site)));
  EXPECT_TRUE(std::filesystem::exists(dir_of(other)));

  make_collections();
  ASSERT_TRUE(app.call("delete_site", json{{"id", site}}).ok);
  EXPECT_FALSE(std::filesystem::exists(dir_of(site)));
  EXPECT_TRUE(std::filesystem::exists(dir_of(other)));
}

TEST_F(SiteCommandsTest, ResetSiteData) {
  const auto site = add_fake_site();
  wp.add_posts(2);
  ASSERT_TRUE(app.call("crawl_site", json{{"siteId", site}}).ok);
  auto reset = app.call("reset_site_data", json{{"siteId", site}});
  ASSERT_TRUE(reset.ok) << reset.error();
  auto sites = app.call("get_sites");
  EXPECT_EQ(sites.value[0]["post_count"], 0);
  EXPECT_TRUE(sites.value[0]["last_crawl_at"].is_null());
  EXPECT_EQ(count("SELECT COUNT(*) FROM site_plugin_capabilities"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs"), 1);
  EXPECT_EQ(password_of(site), kPassword);
  EXPECT_TRUE(app.call("crawl_site", json{{"siteId", site}}).ok);
}

}  // namespace
}  // namespace orvane
