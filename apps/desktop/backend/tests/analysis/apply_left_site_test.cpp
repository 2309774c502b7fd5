// A post that left the public site (no longer published, or behind a password) takes no link: as its row
// stores it, the preview, the single apply and the batch refuse with the true reason whatever the
// suggestion's status, and send nothing; as WordPress shows it live since the last sync, the apply reads
// both ends first and writes nothing. Against the loopback WordPress.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "apply/opportunity_apply.hpp"
#include "apply/opportunity_preview.hpp"
#include "base/identity.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "storage/db/opportunities.hpp"
#include "storage/db/plugin_capabilities.hpp"
#include "storage/db/posts.hpp"
#include "storage/db/sites.hpp"
#include "storage/secrets.hpp"
#include "support/app_fixture.hpp"
#include "support/left_site_texts.hpp"
#include "support/wordpress_fake.hpp"
#include "support/wordpress_shortcodes.hpp"

namespace orvane {
namespace {

using testing::FakeAnswer;
using testing::FakeItem;

constexpr const char* kPassword = "abcd efgh ijkl mnop";
constexpr const char* kText = "<p>Our trail shoes guide covers grip and fit.</p>";

using testing::kSourceProtected;
using testing::kSourceUnpublished;
using testing::kTargetProtected;
using testing::kTargetUnpublished;

// The live item changed in WordPress since its row was stored.
void change_live(testing::WordPressFake& wp, std::int64_t id, const std::function<void(FakeItem&)>& change) {
  FakeItem item = *wp.item(id);
  change(item);
  wp.add(item);
}

class ApplyLeftSiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.pause = [](std::chrono::milliseconds) {};
    site_id = new_uuid_v4();
    Site site{site_id, "Fake", wp.base_url(), "admin", "[stored]", std::nullopt, utc_now_rfc3339()};
    ASSERT_TRUE(insert_site(db(), site));
    auto stored = set_secret(db(), kAppIdentifier, wp_password_entry(site_id), kPassword);
    ASSERT_TRUE(stored) << stored.error();
  }

  DbConnection& db() { return *fx.state->db; }

  // An item on the fake and its row as a crawl that found it published stored it.
  std::int64_t add_post(const std::string& title, const std::string& type = "post") {
    const auto id = wp.add(FakeItem{0, type, "publish", title, kText});
    const auto item = *wp.item(id);
    Post p;
    p.id = id;
    p.site_id = site_id;
    p.type = type;
    p.title = title;
    p.permalink = wp.permalink(item);
    p.content_raw = testing::render_fake_shortcodes(item.content);
    p.content_editable = item.content;
    p.word_count = 300;
    EXPECT_TRUE(upsert_post(db(), p));
    return id;
  }

  void mark_row(std::int64_t id, const std::function<void(Post&)>& change) {
    Post row = **get_post(db(), site_id, id);
    change(row);
    ASSERT_TRUE(upsert_post(db(), row));
  }

  std::string add_opportunity(std::int64_t source, std::int64_t target, const std::string& status,
                              const std::string& keyword = "trail shoes") {
    Opportunity o;
    o.id = new_uuid_v4();
    o.site_id = site_id;
    o.source_post_id = source;
    o.target_post_id = target;
    o.keyword = keyword;
    o.score = 0.8;
    o.status = status;
    o.created_at = utc_now_rfc3339();
    EXPECT_TRUE(insert_opportunity(db(), o));
    return o.id;
  }

  std::size_t writes() {
    auto reqs = wp.requests();
    return static_cast<std::size_t>(
        std::count_if(reqs.begin(), reqs.end(), [](const auto& r) { return r.method == "POST"; }));
  }

  testing::AppFixture fx;
  testing::WordPressFake wp;
  ApplyEnvironment env;
  std::string site_id;
};

// The row the last crawl stored decides before anything is sent, and before the status or the keyword
// (which a crawl that found the source protected emptied) could give another reason.
TEST_F(ApplyLeftSiteTest, AStoredPostThatLeftTheSiteIsRefusedOnEveryRoadWithTheTrueReason) {
  struct Case {
    std::string name;
    bool source_end;
    bool is_protected;
    std::string keyword;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"source unpublished", true, false, "trail shoes", kSourceUnpublished},
      {"source protected, keyword forgotten", true, true, "", kSourceProtected},
      {"target unpublished", false, false, "trail shoes", kTargetUnpublished},
      {"target protected", false, true, "trail shoes", kTargetProtected},
  };
  // "deleted": what a sync that withdrew the suggestion leaves; it was not a newer analysis.
  for (const auto& c : cases) {
    for (const std::string status : {"pending", "approved", "deleted"}) {
      SCOPED_TRACE(c.name + ", " + status);
      const auto source = add_post("Source");
      const auto target = add_post("Target");
      mark_row(c.source_end ? source : target, [&](Post& row) {
        if (c.is_protected) row.is_protected = true;
        else row.unpublished = true;
      });
      const auto single = add_opportunity(source, target, status, c.keyword);
      const auto in_batch = add_opportunity(source, target, status, c.keyword);
      wp.clear_requests();

      auto preview = preview_opportunity_apply(db(), single);
      ASSERT_TRUE(preview) << preview.error();
      EXPECT_FALSE(preview->can_apply);
      EXPECT_EQ(preview->error, c.text);

      auto applied = apply_single_opportunity(*fx.state, single, env);
      ASSERT_TRUE(applied) << applied.error();
      EXPECT_FALSE(applied->success);
      EXPECT_EQ(applied->message, c.text);

      auto batch = apply_opportunities_batch(*fx.state, {in_batch}, env);
      EXPECT_EQ(batch.failed, 1);
      ASSERT_EQ(batch.results.size(), 1u);
      EXPECT_EQ(batch.results[0].message, c.text);

      EXPECT_TRUE(wp.requests().empty());
      EXPECT_EQ(wp.item(source)->content, kText);
      EXPECT_EQ((**get_opportunity(db(), single)).status, status);
      EXPECT_EQ((**get_opportunity(db(), in_batch)).status, status);
    }
  }
}

// Changed in WordPress since the last sync, the rows still reading published: both roads read the two ends
// first and write nothing; in a batch the items after the refused one still go in.
TEST_F(ApplyLeftSiteTest, APostThatLeftTheSiteSinceTheLastSyncIsReadLiveAndNothingIsWritten) {
  struct Case {
    std::string name;
    bool source_end;
    std::function<void(testing::WordPressFake&, std::int64_t)> leave;
    std::string text;
    std::string target_type = "post";
  };
  auto status_to = [](std::string status) {
    return [status](testing::WordPressFake& wp, std::int64_t id) {
      change_live(wp, id, [&](FakeItem& item) { item.status = status; });
    };
  };
  const auto protect = [](testing::WordPressFake& wp, std::int64_t id) {
    change_live(wp, id, [](FakeItem& item) { item.password = "pw"; });
  };
  const auto remove = [](testing::WordPressFake& wp, std::int64_t id) { wp.remove(id); };
  // What WordPress answers an author of another user's private, draft or trashed post.
  const auto forbid = [](testing::WordPressFake& wp, std::int64_t id) {
    wp.answer("GET", "/wp-json/wp/v2/posts/" + std::to_string(id),
                FakeAnswer{403, testing::wp_error_body("rest_forbidden", "Sorry, you are not allowed to do that.", 403)});
  };
  const std::vector<Case> cases = {
      {"source protected", true, protect, kSourceProtected},
      {"source made private", true, status_to("private"), kSourceUnpublished},
      {"source trashed", true, status_to("trash"), kSourceUnpublished},
      {"source deleted", true, remove, kSourceUnpublished},
      {"target trashed", false, status_to("trash"), kTargetUnpublished},
      {"target drafted", false, status_to("draft"), kTargetUnpublished},
      {"target deleted", false, remove, kTargetUnpublished},
      {"target not readable", false, forbid, kTargetUnpublished},
      {"target protected", false, protect, kTargetProtected},
      {"target page made private", false, status_to("private"),
       "No link can be written: the target page is no longer published on the site. Sync the site once it is "
       "published again.",
       "page"},
  };
  for (const auto& c : cases) {
    for (const bool batch : {false, true}) {
      SCOPED_TRACE(c.name + (batch ? ", batch" : ", single"));
      const auto source = add_post("Source");
      const auto target = add_post("Target", c.target_type);
      const auto id = add_opportunity(source, target, "approved");
      const auto other_source = add_post("Other source");
      const auto other = add_opportunity(other_source, add_post("Other target"), "pending");
      c.leave(wp, c.source_end ? source : target);
      const auto before = wp.item(source);
      wp.clear_requests();

      if (batch) {
        auto done = apply_opportunities_batch(*fx.state, {id, other}, env);
        ASSERT_EQ(done.results.size(), 2u);
        EXPECT_EQ(done.results[0].message, c.text);
        EXPECT_TRUE(done.results[1].success) << done.results[1].message;
        EXPECT_EQ(done.succeeded, 1);
        EXPECT_EQ(done.failed, 1);
        EXPECT_EQ(writes(), 1u);  // the other item's only
      } else {
        auto done = apply_single_opportunity(*fx.state, id, env);
        ASSERT_TRUE(done) << done.error();
        EXPECT_FALSE(done->success);
        EXPECT_EQ(done->message, c.text);
        EXPECT_EQ(writes(), 0u);
      }
      EXPECT_EQ(wp.item(source).has_value(), before.has_value());
      if (before) {
        EXPECT_EQ(wp.item(source)->content, kText);
      }
      EXPECT_EQ((**get_opportunity(db(), id)).status, "approved");
    }
  }
}

// The plugin road reads no content of its own: both ends' states are read before the plugin is asked.
TEST_F(ApplyLeftSiteTest, ThePluginRoadReadsBothEndsBeforeThePluginWrites) {
  SitePluginCapabilities caps;
  caps.site_id = site_id;
  caps.checked_at = utc_now_rfc3339();
  caps.plugin_version = "1.2.0";
  caps.supports_elementor = true;
  ASSERT_TRUE(upsert_plugin_capabilities(db(), caps));
  wp.set_plugin_check(nlohmann::json{{"ok", true}});
  struct Case {
    std::string name;
    bool source_end;
    std::string status;
    std::string password;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"source trashed", true, "trash", "", kSourceUnpublished},
      {"source protected", true, "publish", "pw", kSourceProtected},
      {"target made private", false, "private", "", kTargetUnpublished},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto source = add_post("Builder post");
    mark_row(source, [](Post& row) { row.builder_type = "elementor"; });
    const auto target = add_post("Target");
    const auto id = add_opportunity(source, target, "approved");
    change_live(wp, c.source_end ? source : target, [&](FakeItem& item) {
      item.status = c.status;
      item.password = c.password;
    });
    wp.clear_requests();
    auto done = apply_single_opportunity(*fx.state, id, env);
    ASSERT_TRUE(done) << done.error();
    EXPECT_FALSE(done->success);
    EXPECT_EQ(done->message, c.text);
    EXPECT_EQ(wp.count("/wp-json/orvane/v1/"), 0u);
    EXPECT_EQ((**get_opportunity(db(), id)).status, "approved");
  }

  // A password WordPress no longer takes is told as such (it ends a batch), not as a post gone.
  const auto source = add_post("Builder page", "page");
  mark_row(source, [](Post& row) { row.builder_type = "elementor"; });
  const auto id = add_opportunity(source, add_post("Target"), "approved");
  wp.answer("GET", "/wp-json/wp/v2/pages/" + std::to_string(source),
            FakeAnswer{401, testing::wp_error_body("incorrect_password", "The provided password is invalid.", 401)});
  auto refused = apply_single_opportunity(*fx.state, id, env);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to check the source page: Reading page status: Authentication failed. Check "
                             "your username and Application Password.");
}

}  // namespace
}  // namespace orvane
