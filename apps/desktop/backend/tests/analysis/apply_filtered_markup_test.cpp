// What WordPress saves of a write: an account that saves through its filter of allowed post markup (no
// unfiltered_html, told by the edit read's links) is refused, before anything is written, a post holding
// markup the filter removes, by the preview (as the crawl recorded the account), the single apply and the
// batch; and a write WordPress saved otherwise than it was sent is never told as success alone. Against the
// loopback WordPress.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/progress.hpp"
#include "apply/opportunity_apply.hpp"
#include "apply/opportunity_preview.hpp"
#include "base/identity.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "logging/log_buffer.hpp"
#include "storage/db/opportunities.hpp"
#include "storage/db/posts.hpp"
#include "storage/db/sites.hpp"
#include "storage/secrets.hpp"
#include "support/app_fixture.hpp"
#include "support/wordpress_fake.hpp"
#include "wordpress/crawl.hpp"

namespace orvane {
namespace {

using testing::FakeItem;

constexpr const char* kPassword = "abcd efgh ijkl mnop";
// The iframe lies outside the paragraph that takes the link. Writing the link alone would still
// cost the post its iframe, since a save sends the whole content through the filter.
constexpr const char* kMap =
    "<p>Our trail shoes guide covers grip.</p>\n<iframe src=\"https://maps.example/embed\"></iframe>";
constexpr const char* kPlain = "<p>Our trail shoes guide covers grip &amp; fit.</p>";

// The full refusal, with `removed` naming the markup at stake. The tests compare whole messages,
// so the preview, the single apply and the batch must all use this same wording.
std::string refusal(const std::string& removed) {
  return "WordPress would remove other markup of this post (" + removed +
         ") when the account author1 saves it, because that account lacks the unfiltered_html capability. Nothing "
         "was written. Apply it through an administrator's or an editor's account.";
}

// Unlike a test that writes its rows by hand, this one lets a crawl fill them, so what the
// application knows of the account comes from the fake's answers.
class ApplyFilteredMarkupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log buffer does not belong to the fixture. Entries left by an earlier test could
    // otherwise satisfy the search for a logged post in the last test.
    log_buffer()->clear();
    env.pause = [](std::chrono::milliseconds) {};
    // The login must match the one in the site row below; the messages name the account by it and
    // not by its display name.
    wp.set_user("author1", kPassword, "Author One");
    site_id = new_uuid_v4();
    Site site{site_id, "Fake", wp.base_url(), "author1", "[stored]", std::nullopt, utc_now_rfc3339()};
    ASSERT_TRUE(insert_site(db(), site));
    ASSERT_TRUE(set_secret(db(), kAppIdentifier, wp_password_entry(site_id), kPassword));
    target_id = wp.add(FakeItem{0, "post", "publish", "Target", "<p>The target post.</p>", "target"});
  }

  DbConnection& db() { return *fx.state->db; }

  // The site crawled, and a suggestion from `source` to the target.
  std::string crawl_and_suggest(std::int64_t source) {
    // Crawls the whole site on each call, so the source and the target both have rows before the
    // suggestion refers to them. Any setting of the fake that the crawl should record has to be
    // made before this call.
    NullProgressReporter reporter;
    WpClientOptions quick;
    quick.sleep = [](std::chrono::milliseconds) {};
    auto crawled = crawl_site_content(*fx.state, site_id, reporter, quick);
    EXPECT_TRUE(crawled) << crawled.error();
    Opportunity o;
    o.id = new_uuid_v4();
    o.site_id = site_id;
    o.source_post_id = source;
    o.target_post_id = target_id;
    o.keyword = "trail shoes";
    o.score = 0.8;
    o.status = "approved";
    o.created_at = utc_now_rfc3339();
    EXPECT_TRUE(insert_opportunity(db(), o));
    return o.id;
  }

  std::size_t writes() {
    auto reqs = wp.requests();
    return static_cast<std::size_t>(
        std::count_if(reqs.begin(), reqs.end(), [](const auto& r) { return r.method == "POST"; }));
  }

  // The exact link expected in the post, with no attribute but href. The target must already be on
  // the fake, since its permalink is read here.
  std::string linked() {
    return "<a href=\"" + wp.permalink(*wp.item(target_id)) + "\">trail shoes</a>";
  }

  testing::AppFixture fx;
  testing::WordPressFake wp;
  ApplyEnvironment env;
  std::string site_id;
  std::int64_t target_id = 0;
};

TEST_F(ApplyFilteredMarkupTest, MarkupTheFilterRemovesIsRefusedOnlyWhereTheAccountSavesThroughIt) {
  struct Case {
    const char* name;
    bool saves_unfiltered;
    std::string content;
    std::string refused;  // empty: applied
  };
  // The onclick sits in another block than the keyword, so the check must cover the whole post. In
  // the third case no literal iframe tag appears: its angle brackets are written as JSON escapes
  // in the block's attributes, and it is found only when those are decoded. The last row repeats
  // the first one's content with an unfiltered account, so the account alone decides between them.
  const std::vector<Case> cases = {
      {"filtered account, an iframe", false, kMap, refusal("an iframe")},
      {"filtered account, an onclick in a Custom HTML block", false,
       "<!-- wp:paragraph -->\n<p>Our trail shoes guide.</p>\n<!-- /wp:paragraph -->\n\n<!-- wp:html -->\n<button "
       "onclick=\"go()\">Go</button>\n<!-- /wp:html -->",
       refusal("an onclick attribute")},
      {"filtered account, an iframe in a block's attributes", false,
       "<!-- wp:yoast/faq-block {\"questions\":[{\"jsonAnswer\":\"Video: \\u003ciframe "
       "src=\\u0022https://v.example/e\\u0022\\u003e\\u003c/iframe\\u003e\"}]} -->\n<p>Our trail shoes "
       "guide.</p>\n<!-- /wp:yoast/faq-block -->",
       refusal("an iframe in the attributes of the block yoast/faq-block")},
      {"filtered account, markup the filter keeps", false, kPlain, ""},
      {"unfiltered account, an iframe", true, kMap, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the crawl below, which stores the account's state for the preview to use.
    wp.set_saves_unfiltered_html(c.saves_unfiltered);
    const auto source = wp.add(FakeItem{0, "post", "publish", c.name, c.content});
    const std::string id = crawl_and_suggest(source);
    // The stored value is optional, and an empty one equals neither true nor false, so an unknown
    // account fails this check in every case.
    EXPECT_EQ(*get_site_saves_unfiltered_html(db(), site_id), c.saves_unfiltered);

    // The preview is given only the database, so it judges by what the crawl stored; the single
    // apply below also gets the application state and the fake to talk to.
    auto preview = preview_opportunity_apply(db(), id);
    ASSERT_TRUE(preview) << preview.error();
    // A preview without an error counts as an empty text, which is how the table marks the cases
    // that apply.
    EXPECT_EQ(preview->error.value_or(""), c.refused);
    EXPECT_EQ(preview->can_apply, c.refused.empty());

    wp.clear_requests();
    auto single = apply_single_opportunity(*fx.state, id, env);
    // A refusal is a result with success false, not an error, so this holds for every case.
    ASSERT_TRUE(single) << single.error();
    if (!c.refused.empty()) {
      EXPECT_FALSE(single->success);
      EXPECT_EQ(single->message, c.refused);
      EXPECT_EQ(writes(), 0u);
      EXPECT_EQ(wp.item(source)->content, c.content);
      EXPECT_EQ((**get_opportunity(db(), id)).status, "approved");
      // The batch goes on past it to the next item.
      const auto next = wp.add(FakeItem{0, "post", "publish", std::string(c.name) + " next", kPlain});
      const std::string next_id = crawl_and_suggest(next);
      // The refused suggestion is still approved and goes first, so the second result shows that
      // its refusal does not end the batch.
      auto batch = apply_opportunities_batch(*fx.state, {id, next_id}, env);
      ASSERT_EQ(batch.results.size(), 2u);
      EXPECT_EQ(batch.results[0].message, c.refused);
      EXPECT_EQ(batch.results[1].message, "Link applied successfully");
      EXPECT_EQ(wp.item(source)->content, c.content);
      EXPECT_EQ((**get_opportunity(db(), id)).status, "approved");
      continue;
    }
    EXPECT_TRUE(single->success) << single->message;
    EXPECT_EQ(single->message, "Link applied successfully");
    EXPECT_EQ(writes(), 1u);
    std::string expected = c.content;
    // Replaces the first "trail shoes", 11 bytes, by the link. Comparing the whole content shows
    // that nothing else moved, the &amp; entity and the iframe included.
    expected.replace(expected.find("trail shoes"), 11, linked());
    EXPECT_EQ(wp.item(source)->content, expected);
  }
}

// A plugin that takes `_links` out of REST answers leaves WordPress's word on the account unsaid: nothing claims
// the account lacks the capability, markup the filter would remove is refused as unknown, plain posts apply.
TEST_F(ApplyFilteredMarkupTest, AnswersWithoutLinksClaimNothingOfTheAccount) {
  wp.set_links_stripped(true);
  const auto map = wp.add(FakeItem{0, "post", "publish", "Map", kMap});
  const auto plain = wp.add(FakeItem{0, "post", "publish", "Plain", kPlain});
  const std::string map_id = crawl_and_suggest(map);
  const std::string plain_id = crawl_and_suggest(plain);
  // Unknown is stored as no value, which is not the same as false: false would let the messages
  // claim that the account lacks the capability.
  EXPECT_EQ(*get_site_saves_unfiltered_html(db(), site_id), std::nullopt);
  const std::string unknown =
      "WordPress did not say whether it saves the markup of the account author1 as written (its answer carried no "
      "links), and if that account lacks the unfiltered_html capability, WordPress would remove other markup of "
      "this post (an iframe) when it saves it. Nothing was written. Apply it through an administrator's or an "
      "editor's account.";
  wp.clear_requests();
  auto single = apply_single_opportunity(*fx.state, map_id, env);
  ASSERT_TRUE(single) << single.error();
  EXPECT_EQ(single->message, unknown);
  // The refused post goes in again ahead of the plain one. Together with the single apply that
  // makes three attempts and one write, as the count below confirms.
  auto batch = apply_opportunities_batch(*fx.state, {map_id, plain_id}, env);
  ASSERT_EQ(batch.results.size(), 2u);
  EXPECT_EQ(batch.results[0].message, unknown);
  EXPECT_EQ(batch.results[1].message, "Link applied successfully");
  EXPECT_EQ(writes(), 1u);
  EXPECT_EQ(wp.item(map)->content, kMap);
}

TEST_F(ApplyFilteredMarkupTest, AWriteWordPressSavedOtherwiseTellsWhatElseChanged) {
  // A save filter of the site's own that the check could not foresee: it drops the post's emphasis.
  wp.set_save_filter([](std::string content) {
    // Each search starts again from the beginning, because erasing shifts the text; 4 and 5 are
    // the lengths of the opening and closing tags.
    for (auto at = content.find("<em>"); at != std::string::npos; at = content.find("<em>")) content.erase(at, 4);
    for (auto at = content.find("</em>"); at != std::string::npos; at = content.find("</em>")) content.erase(at, 5);
    return content;
  });
  const std::string content = "<p>Our trail shoes guide covers <em>grip</em> and fit.</p>";
  // Two posts with the same content, one for each way of applying, so that both can be held to the
  // same message.
  const auto single_source = wp.add(FakeItem{0, "post", "publish", "Single", content});
  const auto batch_source = wp.add(FakeItem{0, "post", "publish", "Batch", content});
  const std::string single_id = crawl_and_suggest(single_source);
  const std::string batch_id = crawl_and_suggest(batch_source);
  // The first byte where the saved content departs from what was sent. The tag starts at byte 32,
  // after the keyword, so it moves by what the link adds: a link of 60 bytes in place of 11 would
  // put it at 32 + 60 - 11 = 81.
  const std::size_t at = content.find("<em>") + linked().size() - std::string("trail shoes").size();
  const std::string told =
      "The link was written, but WordPress also changed other content of this post when it saved it: from byte " +
      std::to_string(at) + " it holds \"...";

  auto single = apply_single_opportunity(*fx.state, single_id, env);
  ASSERT_TRUE(single) << single.error();
  auto batch = apply_opportunities_batch(*fx.state, {batch_id}, env);
  ASSERT_EQ(batch.results.size(), 1u);
  // The link did go in, so success is true, yet the text must not contain the word "success". It
  // has to begin with the expected sentence, which rfind at position 0 checks, and to quote both
  // the saved words and the emphasised ones that were sent.
  for (const ApplyResult& result : {*single, batch.results[0]}) {
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.message.rfind(told, 0), 0u) << result.message;
    EXPECT_NE(result.message.find("grip and fit"), std::string::npos) << result.message;
    EXPECT_NE(result.message.find("<em>grip</em>"), std::string::npos) << result.message;
    EXPECT_EQ(result.message.find("success"), std::string::npos) << result.message;
  }
  // The change must also be in the log under each post's own id, so the entry for one post cannot
  // stand in for the other.
  for (const auto source : {single_source, batch_source}) {
    const std::string logged = "WordPress saved post " + std::to_string(source);
    const auto entries = log_buffer()->all();
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                            [&](const LogEntry& e) { return e.message.find(logged) != std::string::npos; }))
        << logged;
  }
}

}  // namespace
}  // namespace orvane
