// What the apply makes of WordPress's answers that do not tell what it holds: a read older than the
// application's own last write into the post (a cache's old copy), and a write whose answer came too late.
#include <gtest/gtest.h>

#include <string>

#include "apply/opportunity_apply.hpp"
#include "base/identity.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "storage/db/opportunities.hpp"
#include "storage/db/opportunity_put_backs.hpp"
#include "storage/db/posts.hpp"
#include "storage/db/sites.hpp"
#include "storage/secrets.hpp"
#include "analysis/analysis_fixture.hpp"
#include "support/app_fixture.hpp"
#include "support/wordpress_fake.hpp"

namespace orvane {
namespace {

using nlohmann::json;
using testing::FakeAnswer;
using testing::FakeItem;

constexpr const char* kPassword = "abcd efgh ijkl mnop";
// Each paragraph holds one keyword, so two suggestions can link from the same post without
// competing for a place.
constexpr const char* kTwoPlaces =
    "<!-- wp:paragraph -->\n<p>Pick trail shoes by grip.</p>\n<!-- /wp:paragraph -->\n\n"
    "<!-- wp:paragraph -->\n<p>Pack rain jackets for the ridge.</p>\n<!-- /wp:paragraph -->";

// Each test gets a fresh database, a fresh WordPress fake and two target posts. The fake and the
// database must agree on ids and content, which add_post sees to.
class ApplyAnswersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Waits the apply asks for through this hook return at once; the client's own time-out still
    // runs in real time.
    env.pause = [](std::chrono::milliseconds) {};
    site_id = new_uuid_v4();
    Site site{site_id, "Fake", wp.base_url(), "admin", "[stored]", std::nullopt, utc_now_rfc3339()};
    ASSERT_TRUE(insert_site(db(), site));
    // The site row carries only a marker in place of the password. The real one is stored under an
    // entry derived from the site id, so the id must be set first.
    ASSERT_TRUE(set_secret(db(), kAppIdentifier, wp_password_entry(site_id), kPassword));
    shoes = add_post("Trail shoes", "<p>The shoes.</p>");
    jackets = add_post("Rain jackets", "<p>The jackets.</p>");
  }

  DbConnection& db() { return *fx.state->db; }

  // Adds the post to the fake first, because the fake gives the id and the permalink the row
  // needs. A failed insert is reported with EXPECT, as ASSERT cannot be used in a function that
  // returns a value.
  std::int64_t add_post(const std::string& title, const std::string& content) {
    const auto id = wp.add(FakeItem{0, "post", "publish", title, content});
    Post p;
    p.id = id;
    p.site_id = site_id;
    p.type = "post";
    p.title = title;
    p.permalink = wp.permalink(*wp.item(id));
    p.content_raw = content;
    p.word_count = 300;
    p.content_editable = content;
    EXPECT_TRUE(upsert_post(db(), p));
    return id;
  }
  std::string path(std::int64_t id) { return "/wp-json/wp/v2/posts/" + std::to_string(id); }
  // Counts the POST requests since the last clear_requests, each comparison adding 0 or 1.
  std::size_t writes() {
    std::size_t n = 0;
    for (const auto& r : wp.requests()) n += r.method == "POST";
    return n;
  }

  testing::AppFixture fx;
  testing::WordPressFake wp;
  ApplyEnvironment env;
  std::string site_id;
  std::int64_t shoes = 0;
  std::int64_t jackets = 0;
};

TEST_F(ApplyAnswersTest, AReadOlderThanTheApplicationsOwnLastWriteIsAnOldCopyAndNothingMoreIsWritten) {
  const auto source = add_post("Gear", kTwoPlaces);
  const auto first = testing::seed_opportunity(fx, site_id, source, shoes, "approved", 0.8, "trail shoes");
  const auto second = testing::seed_opportunity(fx, site_id, source, jackets, "approved", 0.8, "rain jackets");
  // This apply has to succeed: without a write of the application's own there is nothing the later
  // read could be older than.
  auto applied = apply_single_opportunity(*fx.state, first, env);
  ASSERT_TRUE(applied && applied->success) << (applied ? applied->message : applied.error());
  const std::string written = wp.item(source)->content;

  // Something on the way answers the post's read with what it held before that write, saved a day earlier.
  json copy{{"id", source},
            {"status", "publish"},
            {"modified_gmt", "2024-01-01T03:04:05"},
            {"content", {{"raw", kTwoPlaces}, {"rendered", kTwoPlaces}, {"protected", false}}}};
  // Only the read with context=edit gets the old copy; the fake's own item still holds the first
  // link, which the checks below rely on.
  wp.answer("GET", path(source), FakeAnswer{200, copy.dump()}, "context=edit");
  wp.clear_requests();
  auto stale = apply_single_opportunity(*fx.state, second, env);
  // The stale read comes back as an error, not as a result with success set to false. The message
  // gives both times, one day apart, so a reader can see why the answer was not believed.
  ASSERT_FALSE(stale);
  EXPECT_NE(stale.error().find("the answer is an old copy: it was last saved at 2024-01-01T03:04:05 GMT, before this "
                               "application's own write into it at 2024-01-02T03:04:05 GMT"),
            std::string::npos)
      << stale.error();
  EXPECT_EQ(writes(), 0u);
  EXPECT_EQ(wp.item(source)->content, written) << "the first link stays";
  // The suggestion keeps its status and so can be applied again once the read is current.
  EXPECT_EQ((*get_opportunity(db(), second))->status, "approved");
}

TEST_F(ApplyAnswersTest, AWriteAnsweredTooLateIsToldAsThePostHoldsItAfterwards) {
  // Must stay well below the 600 ms delay of the late answer, or the write would be answered in
  // time and neither case would arise.
  env.client.timeout = std::chrono::milliseconds(250);
  struct Case {
    std::string name;
    bool saves;
    bool applied;
    std::string told;
  };
  const std::vector<Case> cases = {
      {"not saved yet", false, false,
       "Failed to update WordPress: Updating post: Connection timed out. Check that your site is accessible and "
       "responsive. WordPress may still save the link after the time-out; the next apply reads the post first."},
      {"saved before the answer", true, true,
       "The link was written and WordPress shows it, though the write was answered so: Updating post: Connection "
       "timed out. Check that your site is accessible and responsive."},
  };
  // Both cases get the same late answer and differ only in whether the fake saved the write. The
  // application can tell them apart only by what the post holds afterwards. Each case has its own
  // source post, so a link from one cannot pass for a link in the other.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto source = add_post("Gear " + c.name, kTwoPlaces);
    const auto id = testing::seed_opportunity(fx, site_id, source, shoes, "approved", 0.8, "trail shoes");
    FakeAnswer late{200, "{}", "application/json", {}, std::chrono::milliseconds(600)};
    late.saves = c.saves;
    // Only one write is answered late.
    late.times = 1;
    wp.answer("POST", path(source), late);
    auto result = apply_single_opportunity(*fx.state, id, env);
    // A time-out is no error of the call here: even the unsaved write gives a result, with success
    // false and the reason in its message.
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->success, c.applied);
    EXPECT_EQ(result->message, c.told);
    EXPECT_EQ(wp.item(source)->content != kTwoPlaces, c.applied);
    EXPECT_EQ((*get_opportunity(db(), id))->status, c.applied ? "applied" : "approved");
    // Neither outcome may leave a put-back recorded for the suggestion.
    EXPECT_FALSE(*get_opportunity_put_back(db(), id));
  }
}

}  // namespace
}  // namespace orvane
