// Why a keyword takes no link, told by what a real WordPress shows of it: a link shortcode and a card block that
// WordPress renders inside a link, and a code shortcode, a heading, an image caption, a caption shortcode, a
// code block, a keyboard key, a script, a text area and blocks hidden by a style or the hidden attribute, where
// the page shows the keyword only where no link is placed. The preview and the apply give that reason in the
// same words, and nothing is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "live/live_wordpress.hpp"
#include "storage/db/opportunities.hpp"
#include "support/app_fixture.hpp"

namespace orvane {
namespace {

using nlohmann::json;

// Publishes one post per markup shape, crawls the site once into a fresh app, then stores a
// pending suggestion by hand for each post and runs preview and apply on it. The order matters:
// the posts must be on the site before the crawl, and each suggestion points at its post by
// WordPress id. The lists of cases and posts run in step, so one index picks both. Refusals are
// compared as whole sentences, so a wording change in the app has to be made here too.
const std::string kInLink = "Keyword 'trail shoes' is already inside an existing link";
// One sentence serves ten of the twelve shapes, so a match does not show which kind of place was
// recognised; the keyboard key gets it without being named.
const std::string kNoLinkPlace =
    "Keyword 'trail shoes' stands only where no link is placed: in a heading, a caption, code, a script, a form field "
    "or text the page hides. Nothing was written.";

using RefusalTextsLive = testing::LiveWordPressFixture;

TEST_F(RefusalTextsLive, EachRefusalSaysWhereThePageShowsTheKeyword) {
  struct Case {
    std::string shape;
    std::string raw;
    std::string shown;  // what the page shows of the shape, checked before anything is asked
    // The bare reason, without the prefix apply puts before it or the context preview may add
    // after it.
    std::string refusal;
  };
  // Ordinary body text without the keyword, so the post does have a paragraph that could take a
  // link and the refusal must come from where the keyword stands.
  const std::string tent = "\n\n<!-- wp:paragraph -->\n<p>Our tent review is out.</p>\n<!-- /wp:paragraph -->";
  // The heading spells it "Trail shoes" while the suggestion's keyword is lower case, so that case
  // also needs matching that ignores case.
  const std::vector<Case> cases = {
      {"Link shortcode", "[orvane_link url=\"/shop/\"]trail shoes[/orvane_link]" + tent,
       "<a class=\"orvane-link\" href=\"/shop/\">trail shoes</a>", kInLink},
      {"Card block", "<!-- wp:orvane/card {\"url\":\"/shop/\"} -->\n<p>trail shoes</p>\n<!-- /wp:orvane/card -->" + tent,
       "<a href=\"/shop/\">trail shoes</a>", kInLink},
      {"Code shortcode", "[orvane_code]trail shoes[/orvane_code]" + tent, "<code class=\"orvane-code\">trail shoes</code>",
       kNoLinkPlace},
      {"Heading", "<!-- wp:heading -->\n<h2 class=\"wp-block-heading\">Trail shoes</h2>\n<!-- /wp:heading -->" + tent,
       ">Trail shoes</h2>", kNoLinkPlace},
      {"Image caption",
       "<!-- wp:image -->\n<figure class=\"wp-block-image\"><img src=\"/x.png\" alt=\"\"/><figcaption "
       "class=\"wp-element-caption\">Our trail shoes</figcaption></figure>\n<!-- /wp:image -->" + tent,
       "Our trail shoes</figcaption>", kNoLinkPlace},
      {"Caption shortcode",
       "[caption id=\"attachment_7\" align=\"alignnone\" width=\"300\"]<img src=\"/x.png\" alt=\"\" width=\"300\" "
       "height=\"200\" /> Our trail shoes[/caption]" + tent,
       "wp-caption", kNoLinkPlace},
      {"Code block",
       "<!-- wp:code -->\n<pre class=\"wp-block-code\"><code>trail shoes</code></pre>\n<!-- /wp:code -->" + tent,
       "<code>trail shoes</code>", kNoLinkPlace},
      {"Keyboard key", "<!-- wp:paragraph -->\n<p>Type <kbd>trail shoes</kbd> to search.</p>\n<!-- /wp:paragraph -->",
       "<kbd>trail shoes</kbd>", kNoLinkPlace},
      {"Script", "<!-- wp:html -->\n<script>var q = \"trail shoes\";</script>\n<!-- /wp:html -->" + tent,
       "trail shoes\";</script>", kNoLinkPlace},
      {"Text area", "<!-- wp:html -->\n<textarea>trail shoes</textarea>\n<!-- /wp:html -->" + tent,
       "<textarea>trail shoes</textarea>", kNoLinkPlace},
      {"Block hidden by its style",
       "<!-- wp:html -->\n<div style=\"display:none\"><p>Our trail shoes last.</p></div>\n<!-- /wp:html -->" + tent,
       "display:none", kNoLinkPlace},
      {"Hidden block", "<!-- wp:html -->\n<div hidden><p>Our trail shoes last.</p></div>\n<!-- /wp:html -->" + tent,
       "<div hidden>", kNoLinkPlace},
  };
  struct Post {
    std::int64_t id = -1;
    std::string raw;
  };
  std::vector<Post> posts;
  for (const auto& c : cases) {
    auto made = rest("POST", "/wp-json/wp/v2/posts", {{"title", c.shape}, {"content", c.raw}, {"status", "publish"}});
    // A reply without an id, such as an error body, leaves -1 and stops the test at the next
    // check.
    Post post{made.value("id", std::int64_t{-1}), ""};
    ASSERT_GT(post.id, 0) << c.shape;
    const auto [raw, rendered] = read_post(post.id);
    // WordPress can filter markup on saving, for example a script; a changed post would no longer
    // test the shape named here.
    ASSERT_EQ(raw, c.raw) << c.shape;
    EXPECT_NE(rendered.find(c.shown), std::string::npos) << c.shape << ": " << rendered;
    post.raw = raw;
    // Exactly one entry per case, in the same order; the second loop relies on this.
    posts.push_back(post);
  }

  testing::AppFixture app;
  auto added = app.call("add_site", json{{"request", {{"name", "Live refusals"}, {"url", base()}, {"username", "admin"},
                                                      {"app_password", password()}}}});
  ASSERT_TRUE(added.ok) << added.error();
  const std::string site = added.value["id"];
  auto crawled = app.call("crawl_site", json{{"siteId", site}}, std::chrono::minutes(2));
  ASSERT_TRUE(crawled.ok) << crawled.error();

  const std::int64_t target = id_of("Brewing guide");
  ASSERT_GT(target, 0);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Post& post = posts[i];
    SCOPED_TRACE(c.shape + " (post " + std::to_string(post.id) + ")");
    Opportunity row;
    // Post ids are unique, so the row ids are too: post 41 gives "refusal-41".
    row.id = "refusal-" + std::to_string(post.id);
    row.site_id = site;
    row.source_post_id = post.id;
    row.target_post_id = target;
    row.keyword = "trail shoes";
    row.score = 0.8;
    row.status = "pending";
    row.created_at = "2024-01-01T00:00:00Z";
    ASSERT_TRUE(insert_opportunity(*app.state->db, row));

    auto preview = app.call("preview_opportunity_apply", json{{"opportunityId", row.id}});
    // A refusal is a successful call whose value carries the reason, so ok is expected here and
    // for apply.
    ASSERT_TRUE(preview.ok) << preview.error();
    EXPECT_EQ(preview.value["can_apply"], false) << preview.value.dump();
    // Converting a null error to a string would throw, so the type is checked first.
    ASSERT_TRUE(preview.value["error"].is_string()) << preview.value.dump();
    const std::string error = preview.value["error"];
    // Cuts off the excerpt: "Reason\n\nContext: words" leaves "Reason". Without that marker find
    // returns npos and the whole text is compared.
    EXPECT_EQ(error.substr(0, error.find("\n\nContext: ")), c.refusal);
    auto applied = app.call("apply_opportunity", json{{"opportunityId", row.id}});
    ASSERT_TRUE(applied.ok) << applied.error();
    EXPECT_EQ(applied.value["success"], false);
    EXPECT_EQ(applied.value["message"], "Failed to insert link: " + c.refusal);
    // Read afresh from WordPress, so a write would show even if apply reported failure.
    EXPECT_EQ(read_post(post.id).first, post.raw) << "written";
    EXPECT_EQ((**get_opportunity(*app.state->db, row.id)).status, "pending");
  }
}

}  // namespace
}  // namespace orvane
