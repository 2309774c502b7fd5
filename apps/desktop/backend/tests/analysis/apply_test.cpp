// Applying opportunities against the loopback WordPress: the content road (edit-context read, link,
// update), the plugin road for page-builder posts, the statuses that may be applied, the batch, and the
// faults around a remote write (refused reads, garbled replies, a failed status write, two applies at once).
#include "apply/opportunity_apply.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <thread>

#include <sqlite3.h>

#include "analysis/analysis_fixture.hpp"
#include "analysis/inserter_markup_cases.hpp"
#include "analyzer/opportunity_analysis.hpp"
#include "app/jobs.hpp"
#include "app/progress.hpp"
#include "apply/opportunity_preview.hpp"
#include "base/identity.hpp"
#include "base/lossy_utf8.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "logging/log_buffer.hpp"
#include "storage/db/opportunities.hpp"
#include "storage/db/plugin_capabilities.hpp"
#include "storage/db/posts.hpp"
#include "storage/db/sites.hpp"
#include "storage/db/statement.hpp"
#include "storage/secrets.hpp"
#include "support/app_fixture.hpp"
#include "support/wordpress_fake.hpp"
#include "support/wordpress_shortcodes.hpp"
#include "wordpress/crawl.hpp"

namespace orvane {
namespace {

using nlohmann::json;
using testing::FakeAnswer;
using testing::FakeItem;

constexpr const char* kPassword = "abcd efgh ijkl mnop";
constexpr const char* kSource =
    "<!-- wp:paragraph -->\n<p>Our Trail shoes guide covers grip &amp; fit.</p>\n<!-- /wp:paragraph -->";

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class ApplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_buffer()->clear();
    env.pause = [this](std::chrono::milliseconds d) {
      pauses.push_back(d);
      requests_at_pause.push_back(wp.requests().size());
    };
    site_id = new_uuid_v4();
    Site site{site_id, "Fake", wp.base_url(), "admin", "[stored]", std::nullopt, utc_now_rfc3339()};
    ASSERT_TRUE(insert_site(db(), site));
    auto stored = set_secret(db(), kAppIdentifier, wp_password_entry(site_id), kPassword);
    ASSERT_TRUE(stored) << stored.error();
    target_id = add_post(FakeItem{0, "post", "publish", "Target", "<p>The target post.</p>", "target"});
  }

  DbConnection& db() { return *fx.state->db; }

  // An item on the fake and its row as the crawl stores it from the edit context: the raw content beside the
  // rendered HTML.
  std::int64_t add_post(FakeItem item, std::optional<std::string> builder = std::nullopt) {
    auto id = wp.add(item);
    auto stored = *wp.item(id);
    Post p;
    p.id = id;
    p.site_id = site_id;
    p.type = stored.type;
    p.title = stored.title;
    p.permalink = wp.permalink(stored);
    p.content_raw = stored.rendered ? *stored.rendered : testing::render_fake_shortcodes(stored.content);
    p.word_count = 300;
    p.builder_type = std::move(builder);
    p.content_editable = stored.content;
    EXPECT_TRUE(upsert_post(db(), p));
    return id;
  }
  std::int64_t add_crawled_post(FakeItem item) { return add_post(std::move(item)); }

  // The row of a crawl made before the editable copy was kept, or without the edit context: rendered HTML only.
  std::int64_t add_rendered_only_post(FakeItem item) {
    const auto id = add_post(std::move(item));
    auto row = **get_post(db(), site_id, id);
    row.content_editable.reset();
    EXPECT_TRUE(upsert_post(db(), row));
    return id;
  }

  // Content updates sent for the item.
  std::size_t writes_to(std::int64_t id) {
    const auto item = wp.item(id);
    const std::string path = "/wp-json/wp/v2/" + item->type + "s/" + std::to_string(id);
    auto reqs = wp.requests();
    return static_cast<std::size_t>(
        std::count_if(reqs.begin(), reqs.end(), [&](const auto& r) { return r.method == "POST" && r.path == path; }));
  }

  // The preview's new content without its leading "...": a slice of what apply writes at the same place.
  static std::string previewed_slice(const OpportunityPreview& preview) { return preview.modified_excerpt.substr(3); }

  std::string add_opportunity(std::int64_t source, const std::string& status = "approved",
                              const std::string& keyword = "trail shoes", std::int64_t target = 0) {
    Opportunity o;
    o.id = new_uuid_v4();
    o.site_id = site_id;
    o.source_post_id = source;
    o.target_post_id = target ? target : target_id;
    o.keyword = keyword;
    o.score = 0.8;
    o.status = status;
    o.created_at = utc_now_rfc3339();
    EXPECT_TRUE(insert_opportunity(db(), o));
    return o.id;
  }

  Opportunity stored(const std::string& id) { return **get_opportunity(db(), id); }
  std::string target_url() { return wp.permalink(*wp.item(target_id)); }
  std::string linked(const std::string& text = "Trail shoes") {
    return std::string("<a href=\"") + target_url() + "\">" + text + "</a>";
  }
  std::size_t posts_to(const std::string& prefix) {
    auto reqs = wp.requests();
    return static_cast<std::size_t>(std::count_if(reqs.begin(), reqs.end(), [&](const auto& r) {
      return r.method == "POST" && r.path.starts_with(prefix);
    }));
  }

  testing::AppFixture fx;
  testing::WordPressFake wp;
  ApplyEnvironment env;
  std::vector<std::chrono::milliseconds> pauses;
  std::vector<std::size_t> requests_at_pause;
  std::string site_id;
  std::int64_t target_id = 0;
};

TEST_F(ApplyTest, ContentRoadWritesTheLinkIntoTheEditableContent) {
  struct Case {
    std::string type;
    std::string endpoint;
  };
  for (const Case& c : std::vector<Case>{{"post", "posts"}, {"page", "pages"}, {"product", "posts"}}) {
    SCOPED_TRACE(c.type);
    wp.clear_requests();
    FakeItem item{0, c.type == "page" ? "page" : "post", "publish", "Source", kSource};
    item.rendered = "<p>Our Trail shoes guide covers grip &#038; fit.</p>\n";
    const auto source = add_post(item);
    if (c.type == "product") {
      ASSERT_TRUE(execute(db(), "UPDATE posts SET type = 'product' WHERE id = ?1", source));
    }
    const auto id = add_opportunity(source);

    auto result = apply_single_opportunity(*fx.state, id, env);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->success);
    EXPECT_EQ(result->message, "Link applied successfully");
    ASSERT_TRUE(result->applied_at);
    EXPECT_EQ(stored(id).status, "applied");
    EXPECT_EQ(stored(id).applied_at, result->applied_at);

    auto reqs = wp.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].path, "/wp-json/wp/v2/" + c.endpoint + "/" + std::to_string(source));
    // Both reads reach WordPress itself: an address no earlier request used, and no cache's copy.
    EXPECT_TRUE(reqs[0].query.starts_with("context=edit&_fields=id,status,content,_links,modified_gmt&fresh="))
        << reqs[0].query;
    EXPECT_EQ(reqs[0].no_cache, "no-cache|no-cache");
    // The target's state, without its text.
    EXPECT_EQ(reqs[1].method, "GET");
    EXPECT_EQ(reqs[1].path, "/wp-json/wp/v2/posts/" + std::to_string(target_id));
    EXPECT_TRUE(reqs[1].query.starts_with("_fields=id,status,content.protected&fresh=")) << reqs[1].query;
    EXPECT_EQ(reqs[1].no_cache, "no-cache|no-cache");
    EXPECT_EQ(reqs[2].method, "POST");
    EXPECT_EQ(reqs[2].path, "/wp-json/wp/v2/" + c.endpoint + "/" + std::to_string(source));
    // The stored source kept its block markup and entity: only the anchor was added.
    std::string expected = kSource;
    expected.replace(expected.find("Trail shoes"), 11, linked());
    EXPECT_EQ(json::parse(reqs[2].body), json({{"content", expected}}));
    EXPECT_EQ(wp.item(source)->content, expected);
  }
}

TEST_F(ApplyTest, OnlyPendingAndApprovedAreApplied) {
  const auto source = add_post(FakeItem{0, "post", "publish", "Source", kSource});
  auto applied = add_opportunity(source, "applied");
  ASSERT_TRUE(set_opportunity_status(db(), applied, "applied", "2024-05-06T07:08:09+00:00"));
  struct Case {
    std::string status;
    std::string message;
    const char* kind = nullptr;  // withdrawn_reason of a row a sync withdrew, both its posts back since
  };
  std::vector<Case> refusals = {
      {"rejected", "Opportunity was rejected. Approve it first to apply it."},
      {"deleted", "Opportunity was withdrawn by a newer analysis and can no longer be applied."},
      {"Pending", "Opportunity cannot be applied from status 'Pending'. Only pending or approved opportunities can "
                  "be applied."},
      {"deleted",
       "No link can be written: this suggestion was withdrawn while its source post was off the public site, before "
       "the status it had was kept, so it does not come back now that the post is public again. A later analysis "
       "suggests links between them anew.",
       "source_returned"},
      {"deleted",
       "No link can be written: this suggestion was withdrawn while its target post was off the public site, before "
       "the status it had was kept, so it does not come back now that the post is public again. A later analysis "
       "suggests links between them anew.",
       "target_returned"},
      {"deleted",
       "No link can be written: the anchor phrase of this suggestion went with the text of the source post when it "
       "was password-protected, so it does not come back. A later analysis suggests links from it anew.",
       "source_forgotten"},
  };
  for (const auto& c : refusals) {
    const auto id = add_opportunity(source, c.status);
    if (c.kind) {
      ASSERT_TRUE(execute(db(), "UPDATE opportunities SET withdrawn_reason = ?1 WHERE id = ?2", std::string(c.kind),
                          id));
    }
    auto result = apply_single_opportunity(*fx.state, id, env);
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->success);
    EXPECT_EQ(result->message, c.message);
    EXPECT_EQ(result->applied_at, std::nullopt);
    EXPECT_EQ(stored(id).status, c.status);
  }
  auto again = apply_single_opportunity(*fx.state, applied, env);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->success);
  EXPECT_EQ(again->message, "Opportunity already applied");
  EXPECT_EQ(again->applied_at, "2024-05-06T07:08:09+00:00");
  EXPECT_TRUE(wp.requests().empty());

  for (const char* status : {"pending", "approved"}) {
    auto page = add_post(FakeItem{0, "page", "publish", "Page", "<p>Trail shoes again.</p>"});
    auto result = apply_single_opportunity(*fx.state, add_opportunity(page, status), env);
    ASSERT_TRUE(result && result->success) << status;
  }
}

TEST_F(ApplyTest, RefusedEditContextNamesThePermissionAndWritesNothing) {
  FakeItem item{0, "post", "publish", "Someone else's", kSource};
  item.editable = false;
  const auto source = add_post(item);
  const auto id = add_opportunity(source);
  auto result = apply_single_opportunity(*fx.state, id, env);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Failed to fetch current content: Fetching post content: Permission denied. The WordPress user of this "
            "Application Password may not edit this post (it lacks the edit_post permission). Use an Application "
            "Password of a user whose role may edit it, such as an Editor or Administrator.");
  ASSERT_EQ(wp.requests().size(), 2u);  // the edit read and the post's state, no update
  EXPECT_EQ(wp.item(source)->content, kSource);
  EXPECT_EQ(stored(id).status, "approved");

  // A reply that carries no editable text is refused as well.
  const auto other = add_post(FakeItem{0, "page", "publish", "Page", kSource});
  wp.answer("GET", "/wp-json/wp/v2/pages/" + std::to_string(other),
            FakeAnswer{200, R"({"id":)" + std::to_string(other) +
                                R"(,"content":{"rendered":"<p>Trail shoes</p>","protected":false}})"});
  wp.clear_requests();
  auto no_raw = apply_single_opportunity(*fx.state, add_opportunity(other), env);
  ASSERT_FALSE(no_raw);
  EXPECT_EQ(no_raw.error(),
            "Failed to fetch current content: Fetching page content: WordPress did not return the editable content "
            "of this page.");
  EXPECT_EQ(posts_to("/wp-json/wp/v2/"), 0u);
}

TEST_F(ApplyTest, ErrorsAndResultsBeforeAndAroundTheWrite) {
  const auto source = add_post(FakeItem{0, "post", "publish", "Source", kSource});
  EXPECT_EQ(apply_single_opportunity(*fx.state, "no-such-id", env).error(), "Opportunity not found");

  auto missing_source = add_opportunity(source);
  ASSERT_TRUE(execute(db(), "UPDATE opportunities SET source_post_id = 999 WHERE id = ?1", missing_source));
  EXPECT_EQ(apply_single_opportunity(*fx.state, missing_source, env).error(), "Source post not found");
  auto missing_target = add_opportunity(source);
  ASSERT_TRUE(execute(db(), "UPDATE opportunities SET target_post_id = 999 WHERE id = ?1", missing_target));
  EXPECT_EQ(apply_single_opportunity(*fx.state, missing_target, env).error(), "Target post not found");

  auto gone = add_opportunity(source, "approved", "mountain boots");
  auto not_found = apply_single_opportunity(*fx.state, gone, env);
  ASSERT_TRUE(not_found);
  EXPECT_FALSE(not_found->success);
  EXPECT_EQ(not_found->message, "Failed to insert link: Keyword 'mountain boots' not found in content");

  const auto update_path = "/wp-json/wp/v2/posts/" + std::to_string(source);
  wp.answer("POST", update_path, FakeAnswer{401, testing::wp_error_body("rest_cannot_edit", "no", 401)});
  auto denied = apply_single_opportunity(*fx.state, add_opportunity(source), env);
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->message,
            "Failed to update WordPress: Updating post: Authentication failed. Check your username and Application "
            "Password.");
  EXPECT_EQ(wp.item(source)->content, kSource);
  auto warnings = testing::logged("WARN");
  EXPECT_NE(std::find_if(warnings.begin(), warnings.end(),
                         [](const std::string& w) { return w.starts_with("Failed to update WordPress post for opportunity "); }),
            warnings.end());

  ASSERT_TRUE(set_secret(db(), kAppIdentifier, wp_password_entry(site_id), "wrong pass"));
  auto unauth = apply_single_opportunity(*fx.state, add_opportunity(source), env);
  ASSERT_FALSE(unauth);
  EXPECT_EQ(unauth.error(),
            "Failed to fetch current content: Fetching post content: Authentication failed. Check your username and "
            "Application Password.");

  ASSERT_TRUE(delete_secret(db(), kAppIdentifier, wp_password_entry(site_id)));
  EXPECT_EQ(apply_single_opportunity(*fx.state, add_opportunity(source), env).error(),
            "Password not found. Please delete and re-add the site.");
}

TEST_F(ApplyTest, AnUpdateWordPressTookIsASuccessWhateverItsReply) {
  const auto source = add_post(FakeItem{0, "post", "publish", "Source", kSource});
  wp.set_garbled_update_replies(true);
  const auto id = add_opportunity(source);
  wp.clear_requests();
  auto result = apply_single_opportunity(*fx.state, id, env);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->success);
  // One read tells what the answer did not, and the answer is told.
  EXPECT_EQ(result->message,
            "The link was written and WordPress shows it, though the write was answered so: Updating post: the "
            "request was answered 200 OK, but the answer was not JSON, not WordPress's JSON for this post.");
  EXPECT_EQ(occurrences(wp.item(source)->content, linked()), 1u);
  EXPECT_EQ(stored(id).status, "applied");
  // The reply did not say what the page shows: one edit read after the write does, and nothing more is sent.
  const auto reqs = wp.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[2].method, "POST");
  EXPECT_EQ(reqs[3].method, "GET");
  EXPECT_TRUE(reqs[3].query.starts_with("context=edit&_fields=id,status,content,_links,modified_gmt&fresh="));
  EXPECT_NE(reqs[3].query, reqs[0].query);
}

TEST_F(ApplyTest, AFailedStatusWriteIsReportedAndTheNextApplyDoesNotLinkAgain) {
  const auto source = add_post(FakeItem{0, "post", "publish", "Source", kSource});
  const auto id = add_opportunity(source);
  ASSERT_TRUE(execute(db(),
                      "CREATE TRIGGER refuse_status BEFORE UPDATE ON opportunities "
                      "BEGIN SELECT RAISE(ABORT, 'disk is full'); END"));
  auto failed = apply_single_opportunity(*fx.state, id, env);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Database error: disk is full");
  EXPECT_EQ(stored(id).status, "approved");
  EXPECT_EQ(occurrences(wp.item(source)->content, linked()), 1u);

  ASSERT_TRUE(execute(db(), "DROP TRIGGER refuse_status"));
  wp.clear_requests();
  auto again = apply_single_opportunity(*fx.state, id, env);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->success);
  EXPECT_EQ(again->message, "Link already present in the post; recorded as applied");
  EXPECT_EQ(posts_to("/wp-json/wp/v2/"), 0u);
  EXPECT_EQ(occurrences(wp.item(source)->content, linked()), 1u);
  EXPECT_EQ(stored(id).status, "applied");
  EXPECT_EQ(stored(id).applied_at, again->applied_at);
}

TEST_F(ApplyTest, TwoAppliesOfOneOpportunityReachWordPressOnce) {
  const auto source = add_post(FakeItem{0, "post", "publish", "Source", kSource});
  const auto id = add_opportunity(source);
  wp.set_delay(std::chrono::milliseconds(150));
  auto run = [&] { return apply_single_opportunity(*fx.state, id, env); };
  auto first = std::async(std::launch::async, run);
  auto second = std::async(std::launch::async, run);
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->success, b->success);
  const auto& loser = a->success ? *b : *a;
  EXPECT_EQ(loser.message, "Opportunity already applied");
  EXPECT_EQ(posts_to("/wp-json/wp/v2/posts/"), 1u);
  EXPECT_EQ(occurrences(wp.item(source)->content, linked()), 1u);
  EXPECT_EQ(fx.state->post_apply_locks.size(), 0u);
}

// The fake holds the first read of the post (or the first plugin insertion) until a second one arrives: applies
// that overlapped would both start from the content before either link and the later write would drop the
// earlier link. Taking turns, each write starts from what the previous one left.
TEST_F(ApplyTest, AppliesIntoOnePostTakeTurnsOnBothRoads) {
  constexpr std::chrono::milliseconds kHold{1000};
  const auto socks = add_post(FakeItem{0, "post", "publish", "Socks", "<p>Socks.</p>", "socks"});
  const auto jackets = add_post(FakeItem{0, "post", "publish", "Jackets", "<p>Jackets.</p>", "jackets"});
  const std::string content = "<p>Trail shoes, wool socks and rain jackets for the hills.</p>";
  auto link_to = [&](std::int64_t target, const std::string& text) {
    return "<a href=\"" + wp.permalink(*wp.item(target)) + "\">" + text + "</a>";
  };
  auto hold_reads_of = [&](std::int64_t source) {
    wp.hold_first("GET", "/wp-json/wp/v2/posts/" + std::to_string(source), kHold, "context=edit");
  };
  auto applied = [&](const TextResult<ApplyResult>& r) { return r.has_value() && r->success; };

  {
    SCOPED_TRACE("two singles");
    const auto source = add_post(FakeItem{0, "post", "publish", "Two singles", content});
    const auto shoes = add_opportunity(source, "approved", "Trail shoes");
    const auto wool = add_opportunity(source, "pending", "wool socks", socks);
    hold_reads_of(source);
    auto first = std::async(std::launch::async, [&] { return apply_single_opportunity(*fx.state, shoes, env); });
    auto second = std::async(std::launch::async, [&] { return apply_single_opportunity(*fx.state, wool, env); });
    EXPECT_TRUE(applied(first.get()));
    EXPECT_TRUE(applied(second.get()));
    const auto now = wp.item(source)->content;
    EXPECT_EQ(occurrences(now, linked()), 1u) << now;
    EXPECT_EQ(occurrences(now, link_to(socks, "wool socks")), 1u) << now;
    EXPECT_EQ(stored(shoes).status, "applied");
    EXPECT_EQ(stored(wool).status, "applied");
  }
  {
    SCOPED_TRACE("a single beside a batch");
    const auto source = add_post(FakeItem{0, "post", "publish", "Beside a batch", content});
    const std::vector<std::string> batch_ids = {add_opportunity(source, "approved", "Trail shoes"),
                                                add_opportunity(source, "approved", "wool socks", socks)};
    const auto single_id = add_opportunity(source, "approved", "rain jackets", jackets);
    hold_reads_of(source);
    auto batch = std::async(std::launch::async, [&] { return apply_opportunities_batch(*fx.state, batch_ids, env); });
    auto single = std::async(std::launch::async, [&] { return apply_single_opportunity(*fx.state, single_id, env); });
    EXPECT_EQ(batch.get().succeeded, 2);
    EXPECT_TRUE(applied(single.get()));
    const auto now = wp.item(source)->content;
    EXPECT_EQ(occurrences(now, linked()), 1u) << now;
    EXPECT_EQ(occurrences(now, link_to(socks, "wool socks")), 1u) << now;
    EXPECT_EQ(occurrences(now, link_to(jackets, "rain jackets")), 1u) << now;
    for (const auto& id : {batch_ids[0], batch_ids[1], single_id}) EXPECT_EQ(stored(id).status, "applied");
  }
  {
    SCOPED_TRACE("two singles through the plugin");
    const auto source = add_post(FakeItem{0, "page", "publish", "Builder page", "<div>x</div>"}, "elementor");
    wp.set_plugin_check(json{{"ok", true}});
    SitePluginCapabilities caps;
    caps.site_id = site_id;
    caps.checked_at = utc_now_rfc3339();
    caps.plugin_version = "1.2.0";
    caps.supports_elementor = true;
    ASSERT_TRUE(upsert_plugin_capabilities(db(), caps));
    const auto shoes = add_opportunity(source, "approved", "Trail shoes");
    const auto wool = add_opportunity(source, "approved", "wool socks", socks);
    wp.hold_first("POST", "/wp-json/orvane/v1/posts/" + std::to_string(source) + "/insert-link", kHold);
    auto first = std::async(std::launch::async, [&] { return apply_single_opportunity(*fx.state, shoes, env); });
    auto second = std::async(std::launch::async, [&] { return apply_single_opportunity(*fx.state, wool, env); });
    EXPECT_TRUE(applied(first.get()));
    EXPECT_TRUE(applied(second.get()));
    EXPECT_FALSE(wp.hold_overlapped());
    EXPECT_EQ(posts_to("/wp-json/orvane/v1/posts/" + std::to_string(source) + "/insert-link"), 2u);
  }
  EXPECT_EQ(fx.state->post_apply_locks.size(), 0u);
}

TEST_F(ApplyTest, BuilderRoadGoesThroughThePlugin) {
  const auto source = add_post(FakeItem{0, "page", "publish", "Builder page", "<div>x</div>"}, "elementor");
  const auto insert_path = "/wp-json/orvane/v1/posts/" + std::to_string(source) + "/insert-link";
  wp.set_plugin_check(json{{"ok", true}});
  SitePluginCapabilities caps;
  caps.site_id = site_id;
  caps.checked_at = utc_now_rfc3339();

  auto apply = [&](const std::string& builder) {
    EXPECT_TRUE(execute(db(), "UPDATE posts SET builder_type = ?1 WHERE id = ?2", builder, source));
    return apply_single_opportunity(*fx.state, add_opportunity(source), env);
  };

  auto never_checked = apply("elementor");
  ASSERT_TRUE(never_checked);
  EXPECT_EQ(never_checked->message,
            "This post uses elementor. Install the free Orvane Helper plugin on your WordPress site to enable "
            "automatic link insertion for page builder content.");
  ASSERT_TRUE(upsert_plugin_capabilities(db(), caps));  // checked, but no plugin version: not installed
  EXPECT_EQ(apply("elementor")->message, never_checked->message);

  caps.plugin_version = "1.2.0";
  caps.supports_elementor = true;
  caps.supports_wpbakery = false;
  ASSERT_TRUE(upsert_plugin_capabilities(db(), caps));
  for (const char* builder : {"wpbakery", "Elementor", "divi"}) {
    auto unsupported = apply(builder);
    ASSERT_TRUE(unsupported);
    EXPECT_EQ(unsupported->message, std::string("The installed Orvane Helper plugin does not support ") + builder +
                                        " yet. Update the plugin to the latest version and try again.");
  }
  EXPECT_TRUE(wp.requests().empty());

  const auto id = add_opportunity(source);
  ASSERT_TRUE(execute(db(), "UPDATE posts SET builder_type = 'elementor' WHERE id = ?1", source));
  auto done = apply_single_opportunity(*fx.state, id, env);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(done->success);
  EXPECT_EQ(done->message, "Link applied in elementor content");
  EXPECT_EQ(stored(id).status, "applied");
  // Both ends' states, then the plugin.
  ASSERT_EQ(wp.requests().size(), 3u);
  EXPECT_EQ(wp.requests()[0].path, "/wp-json/wp/v2/pages/" + std::to_string(source));
  EXPECT_EQ(wp.requests()[1].path, "/wp-json/wp/v2/posts/" + std::to_string(target_id));
  EXPECT_EQ(wp.requests()[2].path, insert_path);
  EXPECT_EQ(json::parse(wp.requests()[2].body),
            json({{"keyword", "trail shoes"}, {"target_url", target_url()}, {"occurrence", 1}}));

  wp.answer("POST", insert_path, FakeAnswer{200, R"({"post_id":5})"}, "");
  auto nothing = apply("elementor");
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->message, "Plugin reported no insertion (keyword may no longer match)");

  testing::WordPressFake broken;
  broken.add(*wp.item(source));
  broken.add(*wp.item(target_id));
  ASSERT_TRUE(execute(db(), "UPDATE sites SET base_url = ?1 WHERE id = ?2", broken.base_url(), site_id));
  broken.answer("POST", insert_path, FakeAnswer{500, "oops"});
  auto failed = apply("elementor");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->message,
            "Failed to apply via Orvane Helper: Inserting builder link: Your WordPress server returned an error (500 "
            "Internal Server Error). This is usually a hosting issue.");
}

TEST_F(ApplyTest, BatchPausesBetweenItemsAndStopsAfterAnAuthenticationFailure) {
  const auto source = add_post(FakeItem{0, "post", "publish", "Source", kSource});
  const auto page = add_post(FakeItem{0, "page", "publish", "Page", "<p>Trail shoes and more.</p>"});

  auto empty = apply_opportunities_batch(*fx.state, {}, env);
  EXPECT_EQ(empty.total, 0);
  EXPECT_TRUE(empty.results.empty());
  EXPECT_TRUE(pauses.empty());

  const auto first = add_opportunity(source);
  auto mixed = apply_opportunities_batch(*fx.state, {"missing", first, first, add_opportunity(page)}, env);
  EXPECT_EQ(mixed.total, 4);
  EXPECT_EQ(mixed.succeeded, 2);
  // The second of the same id was applied by the first: counted apart from the failure of the missing one.
  EXPECT_EQ(mixed.failed, 1);
  EXPECT_EQ(mixed.already_applied, 1);
  ASSERT_EQ(mixed.results.size(), 4u);
  EXPECT_EQ(mixed.results[0].opportunity_id, "missing");
  EXPECT_EQ(mixed.results[0].message, "Opportunity not found");
  EXPECT_EQ(mixed.results[0].applied_at, std::nullopt);
  EXPECT_TRUE(mixed.results[1].success);
  EXPECT_EQ(mixed.results[2].message, "Opportunity already applied");
  EXPECT_EQ(mixed.results[2].applied_at, mixed.results[1].applied_at);
  EXPECT_TRUE(mixed.results[3].success);
  // One pause before every item but the first, each after the item before it had ended.
  EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(3, kBatchApplyPause));
  EXPECT_EQ(requests_at_pause, (std::vector<std::size_t>{0, 3, 3}));

  pauses.clear();
  log_buffer()->clear();
  const auto update_path = "/wp-json/wp/v2/posts/" + std::to_string(source);
  wp.answer("POST", update_path, FakeAnswer{401, testing::wp_error_body("rest_cannot_edit", "no", 401)});
  const auto again = add_opportunity(source, "approved", "grip");
  const std::vector<std::string> ids = {again, add_opportunity(page, "approved", "more"), "missing"};
  wp.clear_requests();
  auto stopped = apply_opportunities_batch(*fx.state, ids, env);
  EXPECT_EQ(stopped.total, 3);
  EXPECT_EQ(stopped.succeeded, 0);
  EXPECT_EQ(stopped.failed, 3);
  const std::string failure =
      "Failed to update WordPress: Updating post: Authentication failed. Check your username and Application Password.";
  EXPECT_EQ(stopped.results[0].message, failure);
  EXPECT_EQ(stopped.results[1].message, "Skipped: " + failure);
  EXPECT_EQ(stopped.results[2].message, "Skipped: " + failure);
  EXPECT_EQ(stopped.results[2].opportunity_id, "missing");
  EXPECT_TRUE(pauses.empty());
  EXPECT_EQ(wp.requests().size(), 3u);  // the first item's reads and update only
  auto warnings = testing::logged("WARN");
  EXPECT_NE(std::find(warnings.begin(), warnings.end(), "Aborting batch apply: authentication failed, 2 remaining skipped"),
            warnings.end());

  log_buffer()->clear();
  auto last = apply_opportunities_batch(*fx.state, {add_opportunity(source, "approved", "fit")}, env);
  EXPECT_EQ(last.failed, 1);
  warnings = testing::logged("WARN");
  EXPECT_NE(std::find(warnings.begin(), warnings.end(), "Aborting batch apply: authentication failed, 0 remaining skipped"),
            warnings.end());
}

TEST_F(ApplyTest, APermissionRefusalDoesNotEndTheBatch) {
  FakeItem locked{0, "post", "publish", "Locked", kSource};
  locked.editable = false;
  const auto other = add_post(locked);
  const auto mine = add_post(FakeItem{0, "post", "publish", "Mine", kSource});
  auto batch = apply_opportunities_batch(*fx.state, {add_opportunity(other), add_opportunity(mine)}, env);
  EXPECT_EQ(batch.succeeded, 1);
  EXPECT_EQ(batch.failed, 1);
  EXPECT_TRUE(batch.results[0].message.starts_with("Failed to fetch current content: Fetching post content: Permission denied."));
  EXPECT_TRUE(batch.results[1].success);
  EXPECT_EQ(wp.item(other)->content, kSource);
}

TEST_F(ApplyTest, ALinkThatFailsTheCheckIsRefusedOnBothRoadsBeforeAnythingIsSent) {
  const auto post = add_post(FakeItem{0, "post", "publish", "Source", kSource});
  const auto builder = add_post(FakeItem{0, "page", "publish", "Builder page", "<div>Trail shoes</div>"}, "elementor");
  wp.set_plugin_check(json{{"ok", true}});
  SitePluginCapabilities caps;
  caps.site_id = site_id;
  caps.checked_at = utc_now_rfc3339();
  caps.plugin_version = "1.2.0";
  caps.supports_elementor = true;
  ASSERT_TRUE(upsert_plugin_capabilities(db(), caps));

  const std::string base = wp.base_url();
  const std::string good = target_url();
  const std::string not_web = "Target URL must be an http or https address";
  const std::string breaks =
      "Target URL must not contain white space, quotes, angle brackets, backslashes or control characters";
  const std::string markup = "Keyword must be plain text without markup";
  const std::string invisible = "Keyword must not contain control or invisible characters";
  struct Case {
    std::string target;
    std::string keyword;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"https://elsewhere.test/target/", "trail shoes",
       "Target URL https://elsewhere.test/target/ is not an address of this site"},
      {"//elsewhere.test/target/", "trail shoes", not_web},
      {"http:///" + base.substr(std::string_view("http://").size()) + "/target/", "trail shoes", not_web},
      {"javascript:alert(document.cookie)", "trail shoes", not_web},
      {"data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==", "trail shoes", not_web},
      {base + "/target/\" onclick=\"alert(1)", "trail shoes", breaks},
      {base + "/target/\"><script>alert(1)</script>", "trail shoes", breaks},
      {base + "/target/\nX-Injected: 1", "trail shoes", breaks},
      {good, "<img src=x onerror=alert(1)>", markup},
      {good, "trail shoes\"><script>alert(1)</script>", markup},
      {good, "[code]trail shoes[/code]", markup},
      {good, "trail&amp;shoes", markup},
      {good, std::string("trail\0shoes", 11), invisible},
      {good, "trail shoes\xe2\x80\xa8", invisible},  // LINE SEPARATOR
      {good, "Trail\xc2\xadshoes", invisible},       // SOFT HYPHEN
      {good, "", "Keyword cannot be empty"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(execute(db(), "UPDATE posts SET permalink = ?1 WHERE id = ?2", c.target, target_id));
    for (const auto source : {post, builder}) {
      for (const bool batch : {false, true}) {
        SCOPED_TRACE(c.message + (source == builder ? " (plugin road" : " (content road") +
                     (batch ? ", batch)" : ", single)"));
        const auto id = add_opportunity(source, "approved", c.keyword);
        wp.clear_requests();
        json result;
        if (batch) {
          auto answer = fx.call("apply_opportunities_batch", json{{"opportunityIds", {id}}});
          ASSERT_TRUE(answer.ok) << answer.error();
          EXPECT_EQ(answer.value["failed"], 1);
          result = answer.value["results"][0];
        } else {
          auto answer = fx.call("apply_opportunity", json{{"opportunityId", id}});
          ASSERT_TRUE(answer.ok) << answer.error();
          result = answer.value;
        }
        EXPECT_EQ(result["success"], false);
        EXPECT_EQ(result["message"], c.message);
        EXPECT_TRUE(result["applied_at"].is_null());
        EXPECT_TRUE(wp.requests().empty());
        EXPECT_EQ(stored(id).status, "approved");

        // The preview refuses it with the same words.
        auto preview = fx.call("preview_opportunity_apply", json{{"opportunityId", id}});
        ASSERT_TRUE(preview.ok) << preview.error();
        EXPECT_EQ(preview.value["can_apply"], false);
        EXPECT_EQ(preview.value["error"], c.message);
      }
    }
  }
  EXPECT_EQ(wp.item(post)->content, kSource);
}

TEST_F(ApplyTest, TheHostWordPressWritesItsPermalinksWithIsTheSites) {
  // Reached as 127.0.0.1, WordPress writes every permalink under its home URL.
  wp.set_home_url("http://home.test");
  const auto source = add_post(FakeItem{0, "post", "publish", "Source", kSource});
  ASSERT_TRUE(execute(db(), "UPDATE posts SET permalink = 'http://home.test/target/' WHERE id = ?1", target_id));
  auto result = apply_single_opportunity(*fx.state, add_opportunity(source), env);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->success) << result->message;
  EXPECT_EQ(occurrences(wp.item(source)->content, "<a href=\"http://home.test/target/\">Trail shoes</a>"), 1u);
}

// "Already present" is asked of the link by the crawl's own reading of an address: every spelling it
// files under the target is the target, whatever its form, and nothing else is.
TEST_F(ApplyTest, ALinkToTheTargetInAnySpellingTheCrawlResolvesIsAlreadyPresent) {
  // Reached as 127.0.0.1, WordPress writes its permalinks under its home URL: both are the site's hosts.
  wp.set_home_url("http://home.test");
  const std::string home = "http://home.test";
  const std::string base = wp.base_url();
  struct Case {
    std::string href;  // as written in the attribute
    bool present;
    std::string permalink = {};  // empty: home + "/target/"
  };
  const std::vector<Case> cases = {
      {home + "/target/", true},
      {home + "/target", true},
      {"/target/", true},
      {"../target/", true},  // relative to the source post's address
      {"//home.test/target/", true},
      {"HTTP://HOME.TEST/target/", true},
      {"https://home.test/target/", true},
      {" " + home + "/target/\n", true},
      {home + ":80/target/", true},
      {home + "/target/#reviews", true},
      {home + "/blog/../target/", true},
      {home + "/%74arget/", true},
      {base + "/target/", true},  // the address the user typed for the site
      {home + "/?page_id=7&amp;lang=en", true, home + "/?page_id=7&lang=en"},
      {home + "/other/", false},
      {"target/", false},  // the source post's own sub-page
      // Parameters beside the permalink's own open the same post.
      {home + "/target/?replytocom=3", true},
      {"/target/?utm_source=internal&amp;utm_medium=link", true},
      {home + "/?page_id=7&amp;utm_source=internal", true, home + "/?page_id=7"},
      {home + "/?page_id=8", false, home + "/?page_id=7"},
      {"http://elsewhere.test/target/", false},
      {"http://someone@home.test/target/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.href);
    const std::string permalink = c.permalink.empty() ? home + "/target/" : c.permalink;
    ASSERT_TRUE(execute(db(), "UPDATE posts SET permalink = ?1 WHERE id = ?2", permalink, target_id));
    const std::string content = "<p>Read <a href=\"" + c.href + "\">trail shoes</a> first.</p>\n<p>Trail shoes wear out.</p>";
    const auto source = add_post(FakeItem{0, "post", "publish", "Source", content});
    const auto id = add_opportunity(source);
    wp.clear_requests();
    auto result = apply_single_opportunity(*fx.state, id, env);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->success) << result->message;
    if (c.present) {
      EXPECT_EQ(result->message, "Link already present in the post; recorded as applied");
      EXPECT_EQ(posts_to("/wp-json/wp/v2/"), 0u);
      EXPECT_EQ(wp.item(source)->content, content);
    } else {
      EXPECT_EQ(result->message, "Link applied successfully");
      EXPECT_EQ(occurrences(wp.item(source)->content, "\">Trail shoes</a>"), 1u);
    }
  }
}

TEST_F(ApplyTest, CommandsThroughTheDispatcher) {
  const auto source = add_post(FakeItem{0, "post", "publish", "Source", kSource});
  const auto id = add_opportunity(source);
  auto missing = fx.call("apply_opportunity", json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error(),
            "invalid args `opportunityId` for command `apply_opportunity`: command apply_opportunity missing required "
            "key opportunityId");
  auto one = fx.call("apply_opportunity", json{{"opportunityId", id}});
  ASSERT_TRUE(one.ok) << one.error();
  EXPECT_EQ(one.value["opportunity_id"], id);
  EXPECT_EQ(one.value["success"], true);
  EXPECT_EQ(one.value["message"], "Link applied successfully");
  EXPECT_TRUE(one.value["applied_at"].is_string());
  auto not_found = fx.call("apply_opportunity", json{{"opportunityId", "nope"}});
  EXPECT_EQ(not_found.error(), "Opportunity not found");

  auto batch = fx.call("apply_opportunities_batch", json{{"opportunityIds", {id}}});
  ASSERT_TRUE(batch.ok) << batch.error();
  EXPECT_EQ(batch.value.dump(),
            json({{"total", 1},
                  {"succeeded", 0},
                  {"failed", 0},
                  {"already_applied", 1},
                  {"results", {{{"opportunity_id", id}, {"success", false}, {"message", "Opportunity already applied"},
                                {"applied_at", one.value["applied_at"]}}}}})
                .dump());
  // Each run is kept as it ended, newest first, with its reply, so that a window whose page was lost meanwhile
  // can tell it; none is left running.
  EXPECT_TRUE(list_active_jobs(*fx.state).empty());
  const auto ended = list_finished_jobs(*fx.state);
  ASSERT_EQ(ended.size(), 3u);
  for (const auto& job : ended) EXPECT_EQ(job.job_type, JobType::Applying);
  EXPECT_EQ(ended[0].site_id, site_id);
  EXPECT_EQ(ended[0].status, "completed");
  EXPECT_EQ(json::parse(ended[0].result.value_or(nullptr).dump()), batch.value);
  EXPECT_EQ(ended[1].status, "failed");
  EXPECT_EQ(ended[1].error, "Opportunity not found");
  EXPECT_EQ(ended[1].site_id, "");  // no opportunity, no site
  EXPECT_EQ(ended[2].site_id, site_id);
  EXPECT_EQ(json::parse(ended[2].result.value_or(nullptr).dump()), one.value);
  auto wrong = fx.call("apply_opportunities_batch", json{{"opportunityIds", "x"}});
  EXPECT_FALSE(wrong.ok);
}

// add_site takes one WordPress address twice: applies into one post through the two rows take turns as
// through one row, or the later write starts from the content before the earlier link and drops it.
TEST_F(ApplyTest, AppliesIntoOnePostThroughTwoRowsOfOneWordPressTakeTurns) {
  constexpr std::chrono::milliseconds kHold{1000};
  const auto socks = add_post(FakeItem{0, "post", "publish", "Socks", "<p>Socks.</p>", "socks"});
  // The two places lie apart, so that each row's stored copy still confirms its own place after the other's write.
  const std::string content = "<p>Trail shoes for the hills.</p><p>" + std::string(200, '-') + "</p><p>And wool socks.</p>";
  const std::string port = std::to_string(wp.port());
  struct Case {
    std::string name;
    std::string second_address;
  };
  const std::vector<Case> cases = {
      {"the same address", wp.base_url()},
      {"the scheme in capitals and the default path", "HTTP://127.0.0.1:" + port + "/."},
      {"the IPv4-mapped IPv6 spelling", "http://[::ffff:127.0.0.1]:" + port},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto source = add_post(FakeItem{0, "post", "publish", "Two rows", content});
    const auto shoes = add_opportunity(source, "approved", "Trail shoes");

    // The second row holds the same posts, as its own crawl would store them.
    const std::string second = new_uuid_v4();
    ASSERT_TRUE(insert_site(db(), Site{second, "Again", c.second_address, "admin", "[stored]", std::nullopt,
                                       utc_now_rfc3339()}));
    ASSERT_TRUE(set_secret(db(), kAppIdentifier, wp_password_entry(second), kPassword));
    for (const auto id : {source, socks}) {
      auto row = **get_post(db(), site_id, id);
      row.site_id = second;
      row.permalink = wp.permalink(*wp.item(id));
      ASSERT_TRUE(upsert_post(db(), row));
    }
    Opportunity o;
    o.id = new_uuid_v4();
    o.site_id = second;
    o.source_post_id = source;
    o.target_post_id = socks;
    o.keyword = "wool socks";
    o.score = 0.8;
    o.status = "approved";
    o.created_at = utc_now_rfc3339();
    ASSERT_TRUE(insert_opportunity(db(), o));

    wp.hold_first("GET", "/wp-json/wp/v2/posts/" + std::to_string(source), kHold, "context=edit");
    auto first = std::async(std::launch::async, [&] { return apply_single_opportunity(*fx.state, shoes, env); });
    auto other = std::async(std::launch::async, [&] { return apply_single_opportunity(*fx.state, o.id, env); });
    for (auto* result : {&first, &other}) {
      auto r = result->get();
      ASSERT_TRUE(r) << r.error();
      EXPECT_TRUE(r->success) << r->message;
    }
    EXPECT_FALSE(wp.hold_overlapped());
    const auto now = wp.item(source)->content;
    EXPECT_EQ(occurrences(now, linked()), 1u) << now;
    EXPECT_EQ(occurrences(now, "<a href=\"" + wp.permalink(*wp.item(socks)) + "\">wool socks</a>"), 1u) << now;
    EXPECT_EQ(stored(shoes).status, "applied");
    EXPECT_EQ(stored(o.id).status, "applied");
  }
  EXPECT_EQ(fx.state->post_apply_locks.size(), 0u);
}

// What WordPress renders decides where a link may stand, and apply writes at the place the preview showed in
// the stored pair: prose that shortcodes wrap as body text takes the link; text a shortcode renders inside a
// link, as code, from an attribute or as a caption does not, and nothing is written for it.
TEST_F(ApplyTest, TheStoredPairDecidesWhereALinkStandsAndApplyWritesThere) {
  struct Case {
    const char* name;
    std::string content;
    std::string written;  // empty: refused with nothing written
  };
  const std::string link = linked("trail shoes");
  const std::vector<Case> cases = {
      {"builder_row_column_text", "[row][column][text_block]<p>Our trail shoes guide.</p>[/text_block][/column][/row]",
       "[row][column][text_block]<p>Our " + link + " guide.</p>[/text_block][/column][/row]"},
      {"theme_columns_and_tabs", "[one_half]<p>Intro</p>[/one_half][tabs][tab]Pick trail shoes here.[/tab][/tabs]",
       "[one_half]<p>Intro</p>[/one_half][tabs][tab]Pick " + link + " here.[/tab][/tabs]"},
      {"link_wrapper", "[button url=\"/shop/\"]trail shoes[/button]", ""},
      {"code_wrapper", "[code]trail shoes[/code]", ""},
      {"attribute_written_as_text", "<p>See [label text=\"trail shoes\"] now</p>", ""},
      {"caption", "[caption id=\"c1\" align=\"alignnone\"]<img src=\"/a.jpg\" alt=\"\"> trail shoes on rock[/caption]",
       ""},
      {"link_wrapper_before_prose", "[button url=\"/shop/\"]trail shoes[/button]<p>Pick trail shoes with grip.</p>",
       "[button url=\"/shop/\"]trail shoes[/button]<p>Pick " + link + " with grip.</p>"},
      {"unregistered_brackets_are_prose", "<p>[Update: trail shoes are back]</p>",
       "<p>[Update: " + link + " are back]</p>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto source = add_crawled_post(FakeItem{0, "post", "publish", "Source", c.content});
    const auto id = add_opportunity(source, "approved", "trail shoes");
    auto preview = preview_opportunity_apply(db(), id);
    ASSERT_TRUE(preview) << preview.error();
    auto result = apply_single_opportunity(*fx.state, id, env);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(preview->can_apply, !c.written.empty()) << preview->error.value_or("");
    if (c.written.empty()) {
      EXPECT_FALSE(result->success);
      EXPECT_TRUE(result->message.starts_with("Failed to insert link: ")) << result->message;
      EXPECT_EQ(writes_to(source), 0u);
      EXPECT_EQ(wp.item(source)->content, c.content);
      EXPECT_EQ(stored(id).status, "approved");
      continue;
    }
    EXPECT_TRUE(result->success) << result->message;
    EXPECT_EQ(wp.item(source)->content, c.written);
    if (preview->can_apply) {
      EXPECT_NE(c.written.find(previewed_slice(*preview)), std::string::npos) << preview->modified_excerpt;
    }
    // WordPress's reader sees one link, and none inside another.
    const auto shown = testing::render_fake_shortcodes(c.written);
    EXPECT_EQ(occurrences(shown, link), 1u);
  }
}

// The live content is held to the stored pair the preview read: a post that changed around the previewed
// place since the sync is refused with nothing written, while a change away from it does not matter.
TEST_F(ApplyTest, APostChangedSinceTheSyncIsRefusedWithNothingWritten) {
  const std::string far(300, 'x');
  const std::string crawled = "<p>Pick trail shoes with grip.</p><p>" + far + "</p>";
  struct Case {
    const char* name;
    std::string live;
    bool writes;
  };
  const std::vector<Case> cases = {
      // The previewed place still stands with the words the preview showed: the link goes there, not to the new
      // first occurrence.
      {"keyword_also_in_a_new_first_paragraph", "<p>New trail shoes intro.</p>" + crawled, true},
      {"words_beside_the_place_changed", "<p>Pick trail shoes with care.</p><p>" + far + "</p>", false},
      {"now_inside_a_link_wrapper", "<p>Pick [button url=\"/s/\"]trail shoes[/button] with grip.</p><p>" + far + "</p>",
       false},
      {"changed_far_after_the_place", crawled + "<p>A new closing paragraph.</p>", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto source = add_crawled_post(FakeItem{0, "page", "publish", "Source", crawled});
    FakeItem changed = *wp.item(source);
    changed.content = c.live;
    wp.add(changed);
    const auto id = add_opportunity(source, "pending");
    auto preview = preview_opportunity_apply(db(), id);
    ASSERT_TRUE(preview && preview->can_apply);
    auto result = apply_single_opportunity(*fx.state, id, env);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->success, c.writes) << result->message;
    EXPECT_EQ(writes_to(source), c.writes ? 1u : 0u);
    if (c.writes) {
      EXPECT_NE(wp.item(source)->content.find(previewed_slice(*preview)), std::string::npos);
      continue;
    }
    if (std::string_view(c.name) != "now_inside_a_link_wrapper") {
      EXPECT_EQ(result->message,
                "The page changed in WordPress since the last sync, so the place the preview showed for 'trail shoes' "
                "cannot be confirmed. Sync the site, then preview and apply again.");
    }
    EXPECT_EQ(wp.item(source)->content, c.live);
    EXPECT_EQ(stored(id).status, "pending");
  }
}

// The previewed place is found in the live content by the words around it: removed or hidden there, the post
// is refused as changed, though another paragraph holds the same words with the same bytes around them.
TEST_F(ApplyTest, APreviewedPlaceRemovedOrHiddenLiveIsNotMovedToTheSameWordsElsewhere) {
  const std::string far = "<p>" + std::string(300, 'x') + "</p>";
  const std::string place = "<p>Pick trail shoes with grip.</p>";
  const auto post = [&](const std::string& first) {
    return "<h2>Fit</h2>" + far + first + far + "<h2>Grip</h2>" + far + place + far + "<h2>End</h2>";
  };
  for (const std::string& live : {post(""), post("<div style=\"display:none\">" + place + "</div>")}) {
    const auto source = add_crawled_post(FakeItem{0, "post", "publish", "Source", post(place)});
    FakeItem changed = *wp.item(source);
    changed.content = live;
    wp.add(changed);
    const auto id = add_opportunity(source, "pending");
    auto preview = preview_opportunity_apply(db(), id);
    ASSERT_TRUE(preview && preview->can_apply);
    auto result = apply_single_opportunity(*fx.state, id, env);
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->success);
    EXPECT_EQ(result->message,
              "The post changed in WordPress since the last sync, so the place the preview showed for 'trail shoes' "
              "cannot be confirmed. Sync the site, then preview and apply again.");
    EXPECT_EQ(writes_to(source), 0u);
    EXPECT_EQ(wp.item(source)->content, live);
  }
}

// A post that did not change but that WordPress now renders otherwise (here a plugin links the previewed
// paragraph): the place the preview showed takes no link, and the refusal says so, never that the post changed.
TEST_F(ApplyTest, AnUnchangedPostRenderedOtherwiseIsRefusedWithWhyNotAsChanged) {
  const std::string raw = "<p>Alpha trail shoes one.</p><p>Beta trail shoes two.</p>";
  const auto source = add_crawled_post(FakeItem{0, "post", "publish", "Source", raw});
  FakeItem now = *wp.item(source);
  now.rendered = "<p><a href=\"/glossary/\">Alpha trail shoes one.</a></p><p>Beta trail shoes two.</p>";
  wp.add(now);
  const auto id = add_opportunity(source, "approved");
  auto preview = preview_opportunity_apply(db(), id);
  ASSERT_TRUE(preview && preview->can_apply);
  EXPECT_NE(preview->modified_excerpt.find("Alpha " + linked("trail shoes")), std::string::npos);
  auto result = apply_single_opportunity(*fx.state, id, env);
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->success);
  EXPECT_EQ(result->message,
            "Failed to insert link: Keyword 'trail shoes' can no longer take a link at the place the preview showed");
  EXPECT_EQ(writes_to(source), 0u);
  EXPECT_EQ(stored(id).status, "approved");
}

// A shortcode that shows its items in another order (reversed, or turned at every request as rotating
// testimonials are) or prints an attribute in place of its content: in every round apply writes only where the
// words around the keyword place it in body text, and a post that did not change is never refused as changed.
TEST_F(ApplyTest, ReorderedOrReplacedShortcodeContentIsLinkedOnlyWhereItsWordsPlaceIt) {
  const std::string link = linked("trail shoes");
  // Paired by their index, the prose first and the code last would swap places when reversed.
  const auto items = [&](const std::string& prose) {
    return "<p>Our " + prose + " last.</p>\n\n[button url=\"/shop/\"]Pick trail shoes[/button]\n\n[code]Set trail "
           "shoes here[/code]";
  };
  struct Case {
    const char* name;
    std::string content;
    std::string written;  // empty: refused as a place that is not certain
  };
  const std::vector<Case> cases = {
      {"reversed", "[reverse]" + items("trail shoes") + "[/reverse]", "[reverse]" + items(link) + "[/reverse]"},
      {"shuffled", "[shuffle]" + items("trail shoes") + "[/shuffle]", "[shuffle]" + items(link) + "[/shuffle]"},
      {"same_words_in_a_link_item", "[shuffle][button url=\"/shop/\"]trail shoes[/button]\n\n<p>trail shoes</p>[/shuffle]",
       ""},
      {"attribute_in_place_of_the_content", "[teaser text=\"Our trail shoes last.\"]Our trail shoes last.[/teaser]", ""},
  };
  for (int round = 0; round < 4; ++round) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round));
      const auto source = add_crawled_post(FakeItem{0, "post", "publish", "Source", c.content});
      const auto id = add_opportunity(source, "approved");
      auto preview = preview_opportunity_apply(db(), id);
      ASSERT_TRUE(preview) << preview.error();
      auto result = apply_single_opportunity(*fx.state, id, env);
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(preview->can_apply, !c.written.empty()) << preview->error.value_or("");
      if (c.written.empty()) {
        EXPECT_FALSE(result->success);
        EXPECT_EQ(result->message, "Failed to insert link: " + analyzer::uncertain_place_error("trail shoes"));
        EXPECT_EQ(writes_to(source), 0u);
        continue;
      }
      EXPECT_TRUE(result->success) << result->message;
      EXPECT_EQ(wp.item(source)->content, c.written);
      const auto shown = testing::render_fake_shortcodes(c.written);
      EXPECT_EQ(occurrences(shown, link), 1u) << shown;
      EXPECT_NE(shown.find("<p>Our " + link + " last.</p>"), std::string::npos) << shown;
    }
  }
}

// Several applies into one post between two syncs: each write leaves the stored pair as WordPress answered
// it, so the next apply holds the live content to that, not to the crawl's copy. Where the reply cannot be
// read, the one edit read that judges the page gives the pair instead.
TEST_F(ApplyTest, AppliesIntoOnePostBetweenSyncsFollowTheStoredPair) {
  for (const bool garbled : {false, true}) {
    SCOPED_TRACE(garbled ? "garbled update reply" : "update reply read");
    wp.set_garbled_update_replies(garbled);
    const auto source = add_crawled_post(FakeItem{0, "post", "publish", "Source", "[row]<p>Pick trail shoes and a rain jacket.</p>[/row]"});
    const auto first = add_opportunity(source, "approved", "trail shoes");
    const auto second = add_opportunity(source, "approved", "rain jacket");
    auto batch = apply_opportunities_batch(*fx.state, {first, second}, env);
    ASSERT_EQ(batch.results.size(), 2u);
    EXPECT_TRUE(batch.results[0].success) << batch.results[0].message;
    EXPECT_TRUE(batch.results[1].success) << batch.results[1].message;
    const std::string both = "[row]<p>Pick " + linked("trail shoes") + " and a " + linked("rain jacket") + ".</p>[/row]";
    EXPECT_EQ(wp.item(source)->content, both);
    const Post row = **get_post(db(), site_id, source);
    EXPECT_EQ(row.content_editable, both);
    EXPECT_EQ(row.content_raw, testing::render_fake_shortcodes(both));
  }
  wp.set_garbled_update_replies(false);
}

// A row crawled before the editable copy was kept (or without the edit context) holds only the rendered HTML,
// which does not tell where a link goes in the content as stored: the preview and apply both ask for a sync,
// and apply sends nothing. The sync keeps the editable copy, and from then on the two agree on it.
TEST_F(ApplyTest, RowsWithoutTheEditableContentAskForASyncOnBothRoads) {
  struct Case {
    const char* name;
    std::string content;
    std::string written;  // after the sync; empty: refused there by preview and apply alike
  };
  const std::vector<Case> cases = {
      {"prose_in_a_row", "[row]<p>Our trail shoes guide.</p>[/row]", "[row]<p>Our " + linked("trail shoes") + " guide.</p>[/row]"},
      // The rendered HTML alone shows the tab's title as text and offers it to the link.
      {"tab_title", "[tabs][tab title=\"Trail shoes\"]Grip on wet rock.[/tab][/tabs]", ""},
      {"tab_title_and_prose", "[tabs][tab title=\"Sizes\"]Our trail shoes last.[/tab][/tabs]",
       "[tabs][tab title=\"Sizes\"]Our " + linked("trail shoes") + " last.[/tab][/tabs]"},
  };
  std::vector<std::pair<std::int64_t, std::string>> opportunities;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto source = add_rendered_only_post(FakeItem{0, "post", "publish", "Source", c.content});
    const Post row = **get_post(db(), site_id, source);
    ASSERT_EQ(row.content_editable, std::nullopt);
    const auto id = add_opportunity(source);
    auto preview = preview_opportunity_apply(db(), id);
    ASSERT_TRUE(preview) << preview.error();
    EXPECT_FALSE(preview->can_apply);
    EXPECT_EQ(preview->error, no_editable_form_error(row));
    wp.clear_requests();
    auto result = apply_single_opportunity(*fx.state, id, env);
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->success);
    EXPECT_EQ(result->message, preview->error);
    EXPECT_TRUE(wp.requests().empty());
    EXPECT_EQ(stored(id).status, "approved");
    opportunities.emplace_back(source, id);
  }

  NullProgressReporter reporter;
  WpClientOptions quick;
  quick.sleep = [](std::chrono::milliseconds) {};
  auto crawled = crawl_site_content(*fx.state, site_id, reporter, quick);
  ASSERT_TRUE(crawled) << crawled.error();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const auto [source, id] = opportunities[i];
    ASSERT_EQ((**get_post(db(), site_id, source)).content_editable, c.content);
    auto preview = preview_opportunity_apply(db(), id);
    ASSERT_TRUE(preview) << preview.error();
    auto result = apply_single_opportunity(*fx.state, id, env);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(preview->can_apply, result->success) << preview->error.value_or("") << " | " << result->message;
    EXPECT_EQ(wp.item(source)->content, c.written.empty() ? c.content : c.written);
    if (c.written.empty()) {
      ASSERT_TRUE(preview->error);
      EXPECT_EQ(result->message, "Failed to insert link: " + preview->error->substr(0, preview->error->find("\n\nContext: ")));
      continue;
    }
    EXPECT_NE(c.written.find(previewed_slice(*preview)), std::string::npos) << preview->modified_excerpt;
  }
}

// Content that is not UTF-8 reaches apply as it reached the crawl: read with U+FFFD in place of the bad bytes,
// so the live copy is the stored one and the link goes where the preview showed it.
TEST_F(ApplyTest, LiveContentThatIsNotUtf8IsReadLossilyAsTheCrawlReadIt) {
  const std::string bad = "<p>Our trail shoes \xFF guide.</p>";
  const auto source = add_crawled_post(FakeItem{0, "post", "publish", "Source", "<p>placeholder</p>"});
  Post row = **get_post(db(), site_id, source);
  row.content_editable = lossy_utf8(bad);
  row.content_raw = lossy_utf8(bad);
  ASSERT_TRUE(upsert_post(db(), row));
  FakeItem live = *wp.item(source);
  live.content = lossy_utf8(bad);
  wp.add(live);
  FakeAnswer edit_read{200, "{\"id\":" + std::to_string(source) + ",\"content\":{\"raw\":\"" + bad +
                                "\",\"rendered\":\"" + bad + "\",\"protected\":false},\"status\":\"publish\"}"};
  wp.answer("GET", "/wp-json/wp/v2/posts/" + std::to_string(source), edit_read, "context=edit");
  const auto id = add_opportunity(source);
  auto preview = preview_opportunity_apply(db(), id);
  ASSERT_TRUE(preview && preview->can_apply) << (preview ? preview->error.value_or("") : preview.error());
  auto result = apply_single_opportunity(*fx.state, id, env);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->success) << result->message;
  EXPECT_EQ(wp.item(source)->content, "<p>Our " + linked("trail shoes") + " \xEF\xBF\xBD guide.</p>");
}

// The analysis reads the same stored pair: a phrase that shows as body text in the rendered HTML but that a
// shortcode writes from its attribute (beside its content or in place of it), or that a shortcode showing its
// items in another order puts where the stored content holds it inside a link, is not proposed, for apply
// would refuse it every time.
class AnalysisProposalTest : public ApplyTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(AnalysisProposalTest, TheAnalysisProposesOnlyWhatApplyWrites) {
  const std::string raw = "<p>Our tent review is here.</p>" + GetParam();
  const std::string chunk = "Our tent review is here.\ntrail shoes";
  wp.add(FakeItem{101, "post", "publish", "Post 101", raw});
  wp.add(FakeItem{103, "post", "publish", "Post 103", "<p>target 103</p>"});  // read live before the write
  testing::seed_site(fx, site_id,
                     {{101, 300, testing::render_fake_shortcodes(raw), {{chunk, testing::axis(0)}}, std::nullopt, "", raw},
                      {102, 80, "", {{"target 102", testing::toward(0, 0.95f, 1)}}},
                      {103, 80, "", {{"target 103", testing::toward(0, 0.9f, 2)}}}});
  const std::map<std::string, std::string> replies = {{"Post 102", testing::anchor_reply("trail shoes")},
                                                      {"Post 103", testing::anchor_reply("tent review")}};
  auto chat = std::make_shared<testing::ScriptedChat>(
      [&](const std::string& prompt) { return ai::AiResult<std::string>(replies.at(testing::prompt_title(prompt))); });
  testing::RecordedRetry retry;
  NullProgressReporter reporter;
  auto analysed = analyzer::run_opportunity_analysis(fx.app(), *fx.state, site_id, chat, reporter, retry.env);
  ASSERT_TRUE(analysed) << analysed.error();
  EXPECT_EQ(chat->calls(), 2);
  auto rows = list_opportunities_paged(db(), site_id, "pending", std::nullopt, 10);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().keyword, "tent review");

  auto result = apply_single_opportunity(*fx.state, rows->front().id, env);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->success) << result->message;
  EXPECT_EQ(wp.item(101)->content,
            "<p>Our <a href=\"" + testing::seed_permalink(103) + "\">tent review</a> is here.</p>" + GetParam());
}

const char* const kProposalCaseNames[] = {"attribute", "attribute_in_place_of_the_content", "reversed_items"};

INSTANTIATE_TEST_SUITE_P(
    Shortcodes, AnalysisProposalTest,
    ::testing::Values(std::string("[label text=\"trail shoes\"]"),
                      std::string("[teaser text=\"trail shoes\"]trail shoes[/teaser]"),
                      std::string("[reverse][button url=\"/shop/\"]trail shoes[/button]\n\n<p>trail shoes</p>[/reverse]")),
    [](const auto& info) { return std::string(kProposalCaseNames[info.index]); });

// Preview and apply agree over every row of the inserter's markup table, read through the stored pair and the
// same pair from WordPress's edit context: the preview answers can_apply exactly when apply writes, apply then
// writes the row's content with the link where the preview showed it, and otherwise both give one reason.
TEST_F(ApplyTest, PreviewAndApplyAgreeOverTheInserterMarkupTable) {
  wp.set_home_url("https://site.test");
  FakeItem trail{0, "post", "publish", "Trail", "<p>Trail page.</p>"};
  trail.link = analyzer::kInsertCaseUrl;
  const auto trail_id = add_post(trail);
  std::size_t compared = 0;
  std::size_t written = 0;
  for (const auto& row : analyzer::inserter_markup_cases()) {
    if (row.occurrence != 1 || row.keyword.empty()) continue;
    const std::string rendered = row.rendered.empty() ? row.content : row.rendered;
    // JSON carries no such bytes, neither from WordPress nor back to it.
    if (!is_valid_utf8(row.content) || !is_valid_utf8(rendered)) continue;
    SCOPED_TRACE(row.name);
    FakeItem item{0, "post", "publish", "Source", row.content};
    item.rendered = rendered;
    const auto source = add_crawled_post(item);
    const auto id = add_opportunity(source, "pending", row.keyword, trail_id);
    auto preview = preview_opportunity_apply(db(), id);
    ASSERT_TRUE(preview) << preview.error();
    auto result = apply_single_opportunity(*fx.state, id, env);
    ASSERT_TRUE(result) << result.error();
    ++compared;
    const bool wrote = writes_to(source) > 0;
    EXPECT_EQ(preview->can_apply, wrote) << preview->error.value_or("") << " | " << result->message;
    if (wrote) {
      // One write, which stayed: the page WordPress answered with showed the link.
      EXPECT_EQ(writes_to(source), 1u) << result->message;
      ++written;
      EXPECT_TRUE(row.ok);
      EXPECT_EQ(wp.item(source)->content, row.expected);
      EXPECT_NE(row.expected.find(previewed_slice(*preview)), std::string::npos) << preview->modified_excerpt;
      continue;
    }
    EXPECT_EQ(wp.item(source)->content, row.content);
    if (result->success) {
      EXPECT_EQ(result->message, "Link already present in the post; recorded as applied");
    } else if (preview->error && result->message.starts_with("Failed to insert link: ")) {
      const std::string reason = preview->error->substr(0, preview->error->find("\n\nContext: "));
      EXPECT_EQ(result->message, "Failed to insert link: " + reason);
    } else {
      EXPECT_EQ(preview->error, result->message);  // the shared check of the keyword and target
    }
  }
  EXPECT_GT(compared, 0u);
  RecordProperty("applies_written", std::to_string(written));
}

}  // namespace
}  // namespace orvane
