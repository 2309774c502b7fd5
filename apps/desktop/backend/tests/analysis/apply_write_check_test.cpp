// A link stays only where WordPress shows it: after each write on the content road, the page WordPress
// answers with must show one more link to the target, around the keyword, in body text; otherwise the post is
// put back as it was read, and where that fails the user is told what the post now holds. The inner HTML of a
// synced-pattern reference, which WordPress never prints, takes no link before anything is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "analyzer/link_inserter.hpp"
#include "analyzer/opportunity_review.hpp"
#include "analyzer/put_back_notice.hpp"
#include "analyzer/wordpress_markup.hpp"
#include "apply/opportunity_apply.hpp"
#include "apply/opportunity_preview.hpp"
#include "apply/write_check.hpp"
#include "base/identity.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "logging/log_buffer.hpp"
#include "storage/db/opportunities.hpp"
#include "storage/db/opportunity_put_backs.hpp"
#include "storage/db/posts.hpp"
#include "storage/db/sites.hpp"
#include "storage/secrets.hpp"
#include "analysis/analysis_fixture.hpp"
#include "support/app_fixture.hpp"
#include "support/wordpress_fake.hpp"
#include "support/wordpress_shortcodes.hpp"
#include "wordpress/crawl.hpp"

namespace orvane {
namespace {

using nlohmann::json;
using testing::FakeAnswer;
using testing::FakeItem;

constexpr const char* kTargetUrl = "https://site.test/trail/";

bool is_trail(std::string_view href) { return href == kTargetUrl; }

std::string link(const std::string& text = "trail shoes") {
  return std::string("<a href=\"") + kTargetUrl + "\">" + text + "</a>";
}

// The page after the write is searched at the place the link was written, by the words around it: there a
// link to the target whose words, as a reader reads them, are the keyword, in body text, where the page read
// before showed none. What the page prints elsewhere, links to the target among it, decides nothing.
TEST(WrittenLinkVerdict, TheLinkIsLookedForWhereItWasWritten) {
  const std::string para = "<p>Our trail shoes last for years.</p>\n<p>Grip matters.</p>";
  const std::string written = "<p>Our " + link() + " last for years.</p>\n<p>Grip matters.</p>";
  const std::string see_also = "\n<p>See also: " + link() + "</p>";
  const std::string tagline = "[orvane_tagline]";
  const std::string printed = "<p>Our trail shoes last for years.</p>";
  struct Case {
    const char* name;
    std::string raw;       // before the write
    std::string before;    // its page before the write; empty: the raw content
    std::string after;     // the page after it; empty: the written content
    bool shown;
    std::string keyword = "trail shoes";
  };
  const std::vector<Case> cases = {
      {"in a paragraph", para, "", "", true},
      {"typography folded", "<p>Men's trail shoes fit well.</p>", "<p>Men&#8217;s trail shoes fit well.</p>",
       "<p>" + link("Men&#8217;s trail shoes") + " fit well.</p>", true, "men's trail shoes"},
      {"a filter added attributes", para, "",
       "<p>Our <a rel=\"noopener\" href=\"https://site.test/trail/\">trail shoes</a> last for years.</p>", true},
      {"a span inside it", para, "", "<p>Our " + link("<span class=\"link-text\">trail shoes</span>") +
                                         " last for years.</p>", true},
      {"strong inside it", para, "", "<p>Our " + link("<strong>trail shoes</strong>") + " last for years.</p>", true},
      {"an abbr inside it", para, "", "<p>Our " + link("<abbr title=\"Shoes for trails\">trail shoes</abbr>") +
                                          " last for years.</p>", true},
      {"words in two elements", para, "", "<p>Our " + link("<em>trail</em>\n<b>shoes</b>") + " last for years.</p>",
       true},
      {"an icon and screen reader words inside it", para, "",
       "<p>Our " + link("trail shoes<span aria-hidden=\"true\">&#8599;</span><span class=\"screen-reader-text\"> "
                        "(opens in a new tab)</span>") +
           " last for years.</p>",
       true},
      {"the keyword itself hidden from the reader", para, "",
       "<p>Our " + link("<span aria-hidden=\"true\">trail</span> shoes") + " last for years.</p>", false},
      {"an arrow a filter adds after its words", para, "", "<p>Our " + link("trail shoes &#8599;") +
                                                              " last for years.</p>", true},
      {"an icon in a span of its own", para, "",
       "<p>Our " + link("trail shoes<span class=\"link-icon\">\xE2\x86\x97</span>") + " last for years.</p>", true},
      {"a guillemet before its words", para, "", "<p>Our " + link("&raquo; trail shoes") + " last for years.</p>",
       true},
      {"a printer's link added beside it", para, "", written + see_also, true},
      {"a printer's link gone beside it", para, para + see_also, written, true},
      {"a box repeating it with the target's title", para, "",
       written + "\n<div class=\"links-box\"><p>Links in this article</p><ul><li>" + link("Trail shoes") +
           "</li></ul></div>",
       true},
      {"the paragraph dropped", para, "", "<p>Grip matters.</p>", false},
      {"the paragraph dropped, a printer's link added", para, "", "<p>Grip matters.</p>" + see_also, false},
      {"no link at the place", para, "", para + see_also, false},
      {"the words a shortcode prints beside a removed block, a printer's link added",
       "<!-- wp:paragraph -->\n" + printed + "\n<!-- /wp:paragraph -->\n\n" + tagline, printed,
       printed + see_also, false},
      {"inside a card's link", para, "", "<div><a href=\"#sale\">" + written + "</a></div>", false},
      {"made a heading", para, "", "<h2>Our " + link() + " last for years.</h2>", false},
      {"in code", para, "", "<pre><code>Our " + link() + " last for years.</code></pre>", false},
      {"in a caption", para, "", "<figure><figcaption>Our " + link() + " last for years.</figcaption></figure>",
       false},
      {"in hidden text", para, "", "<div style=\"display:none\">" + written + "</div>", false},
      {"around other words", para, "", "<p>" + link("Our trail shoes last for years.") + "</p>", false},
      {"a link elsewhere", para, "",
       "<p>Our <a href=\"https://site.test/other/\">trail shoes</a> last for years.</p>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = c.before.empty() ? c.raw : c.before;
    auto placed = analyzer::place_link({c.raw, before}, c.keyword, kTargetUrl, 1);
    ASSERT_TRUE(placed) << placed.error();
    const std::string after = c.after.empty() ? placed->content : c.after;
    const auto verdict = judge_written_link({c.raw, before}, *placed, kTargetUrl, after, c.keyword, is_trail);
    EXPECT_EQ(verdict.shown, c.shown) << verdict.shape;
    EXPECT_FALSE(verdict.shape.empty());
  }
}

// One reading of a link for a post's content and for its page: markup inside it is taken away, text it keeps
// from the reader's eyes is left out.
TEST(HoldsLink, ReadsALinksWordsAsAReaderDoes) {
  struct Case {
    const char* name;
    std::string html;
    bool holds;
  };
  const std::vector<Case> cases = {
      {"plain", "<p>Our " + link() + " last.</p>", true},
      {"letter case and white space", "<p>" + link("\n  Trail Shoes ") + "</p>", true},
      {"strong inside", "<p>Our " + link("<strong>trail shoes</strong>") + " last.</p>", true},
      {"em around one word", "<p>Our " + link("<em>trail</em> shoes") + " last.</p>", true},
      {"span, mark and i", "<p>" + link("<span><mark>trail</mark> <i>shoes</i></span>") + "</p>", true},
      {"an aria-hidden icon", "<p>" + link("<span aria-hidden=\"true\">&#9733;</span> trail shoes") + "</p>", true},
      {"screen reader words", "<p>" + link("trail shoes <span class=\"icon screen-reader-text\">(opens)</span>") +
                                  "</p>", true},
      {"hidden by style", "<p>" + link("trail shoes<span style=\"display:none\">!</span>") + "</p>", true},
      {"an arrow after it", "<p>" + link("trail shoes \xE2\x86\x97") + "</p>", true},
      {"an arrow as a reference, no space", "<p>" + link("trail shoes&#8594;") + "</p>", true},
      {"an icon span", "<p>" + link("<span class=\"link-icon\">\xE2\x86\x97</span> trail shoes") + "</p>", true},
      {"a guillemet and an arrow around it", "<p>" + link("\xC2\xBB trail shoes \xE2\x86\x92") + "</p>", true},
      {"other words", "<p>" + link("best trail shoes") + "</p>", false},
      {"other words beside an arrow", "<p>" + link("trail shoes 2 \xE2\x86\x97") + "</p>", false},
      {"the keyword kept from the reader", "<p>" + link("<span class=\"screen-reader-text\">trail shoes</span>") +
                                               "</p>", false},
      {"in a heading", "<h2>" + link() + "</h2>", false},
      {"written inside another link", "<a href=\"#sale\"><p>Our " + link() + " last.</p></a>", false},
      {"in a comment", "<!-- " + link() + " -->", false},
      {"to another post", "<p><a href=\"https://site.test/other/\">trail shoes</a></p>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(analyzer::holds_link(c.html, "trail shoes", is_trail), c.holds);
  }
}

TEST(UnprintedBlockContent, IsWhatASyncedPatternReferenceEncloses) {
  using Ranges = analyzer::ByteRanges;
  const std::string open = "<!-- wp:block {\"ref\":7} -->";
  const std::string close = "<!-- /wp:block -->";
  const std::string inner = "<p>Our trail shoes last.</p>";
  const std::size_t at = open.size();
  struct Case {
    const char* name;
    std::string html;
    Ranges expected;
  };
  const std::vector<Case> cases = {
      {"a reference with inner HTML", open + inner + close, {{at, at + inner.size()}}},
      {"with its namespace", "<!-- wp:core/block {\"ref\":7} -->" + inner + close, {{32, 32 + inner.size()}}},
      {"a void reference", "<!-- wp:block {\"ref\":7} /-->" + inner, {}},
      {"other blocks", "<!-- wp:group -->" + inner + "<!-- /wp:group -->", {}},
      {"a block of another namespace", "<!-- wp:orvane/block -->" + inner + "<!-- /wp:orvane/block -->", {}},
      {"nested blocks inside it", open + "<!-- wp:paragraph -->" + inner + "<!-- /wp:paragraph -->" + close,
       {{at, at + 21 + inner.size() + 22}}},
      {"closed by a closer of another name", open + inner + "<!-- /wp:group -->" + inner,
       {{at, at + inner.size()}}},
      {"left open", open + inner, {{at, at + inner.size()}}},
      {"a stray closer ends the reading", "<!-- /wp:group -->" + open + inner + close, {}},
      {"no white space before the name", "<!--wp:block {\"ref\":7} -->" + inner + close, {}},
      {"a plain comment", "<!-- wp:block is a comment here" + inner + " -->", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(analyzer::find_unprinted_block_content(c.html), c.expected);
  }
}

// WordPress prints the pattern in the reference's place: its words stand in the page, but no place in this
// post's content answers for them. Preview, apply and the analysis ask the same finder, so one reason serves.
TEST(UnprintedBlockContent, TakesNoLinkAndIsToldAsTextThePageHides) {
  const std::string pattern = "<p>Our trail shoes last.</p>";
  const std::string reference = "<!-- wp:block {\"ref\":7} -->\n" + pattern + "\n<!-- /wp:block -->";
  const std::string rendered = pattern + "\n";
  const analyzer::PostContent alone{reference, rendered};
  EXPECT_EQ(analyzer::count_insertable_occurrences(alone, "trail shoes"), 0u);
  auto refused = analyzer::place_link(alone, "trail shoes", kTargetUrl, 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), analyzer::no_link_place_error("trail shoes"));
  analyzer::InsertableOccurrenceCounter counter(alone);
  EXPECT_EQ(counter.count("trail shoes"), 0u);
  EXPECT_EQ(counter.why_none("trail shoes"), analyzer::Unlinkable::NoLinkPlace);

  // A paragraph of the post's own beside it takes the link; the reference's copy stays as it was.
  const std::string own = "\n\n<!-- wp:paragraph -->\n<p>Pick trail shoes by grip.</p>\n<!-- /wp:paragraph -->";
  const std::string raw = reference + own;
  const std::string shown = rendered + "\n<p>Pick trail shoes by grip.</p>\n";
  auto placed = analyzer::place_link({raw, shown}, "trail shoes", kTargetUrl, 1);
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_EQ(placed->start, raw.find("trail shoes", reference.size()));
  EXPECT_EQ(analyzer::count_insertable_occurrences(analyzer::PostContent{raw, shown}, "trail shoes"), 1u);
}

constexpr const char* kPassword = "abcd efgh ijkl mnop";
constexpr const char* kHidden = "<!-- wp:paragraph -->\n<p>Our trail shoes last for years.</p>\n<!-- /wp:paragraph -->";
constexpr const char* kPlain = "<!-- wp:paragraph -->\n<p>Pick trail shoes by grip.</p>\n<!-- /wp:paragraph -->";

// A filter of the site's that drops every paragraph holding "last for years" once a link stands in it.
std::string drop_linked_paragraph(std::string html) {
  static const std::regex linked("<p>[^<]*<a [^>]*>[^<]*</a> last for years\\.</p>");
  return std::regex_replace(html, linked, "");
}

class WriteCheckApplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_buffer()->clear();
    env.pause = [](std::chrono::milliseconds) {};
    site_id = new_uuid_v4();
    Site site{site_id, "Fake", wp.base_url(), "admin", "[stored]", std::nullopt, utc_now_rfc3339()};
    ASSERT_TRUE(insert_site(db(), site));
    ASSERT_TRUE(set_secret(db(), kAppIdentifier, wp_password_entry(site_id), kPassword));
    target_id = add_post("Target", "<p>The target post.</p>");
    wp.set_content_filter(drop_linked_paragraph);
  }

  DbConnection& db() { return *fx.state->db; }

  // An item on the fake and its row as the crawl stores it.
  std::int64_t add_post(const std::string& title, const std::string& content) {
    const auto id = wp.add(FakeItem{0, "post", "publish", title, content});
    const auto item = *wp.item(id);
    Post p;
    p.id = id;
    p.site_id = site_id;
    p.type = item.type;
    p.title = item.title;
    p.permalink = wp.permalink(item);
    p.content_raw = drop_linked_paragraph(testing::render_fake_shortcodes(item.content));
    p.word_count = 300;
    p.content_editable = item.content;
    EXPECT_TRUE(upsert_post(db(), p));
    return id;
  }

  std::string add_opportunity(std::int64_t source) {
    return testing::seed_opportunity(fx, site_id, source, target_id, "approved", 0.8, "trail shoes");
  }

  // The site's rows as a sync stores them, by the crawl itself.
  void sync_site() {
    NullProgressReporter reporter;
    WpClientOptions quick;
    quick.sleep = [](std::chrono::milliseconds) {};
    auto crawled = crawl_site_content(*fx.state, site_id, reporter, quick);
    ASSERT_TRUE(crawled) << crawled.error();
  }

  // The row's put-back note and date as the listing gives them.
  std::pair<std::optional<std::string>, std::optional<std::string>> row_note(const std::string& id) {
    auto listed = analyzer::list_opportunity_page(db(), site_id, std::nullopt, 1, 10);
    EXPECT_TRUE(listed) << listed.error();
    if (!listed) return {};
    for (const auto& v : listed->items)
      if (v.id == id) return {v.put_back_reason, v.put_back_at};
    ADD_FAILURE() << "no row " << id;
    return {};
  }

  std::string source_path(std::int64_t id) { return "/wp-json/wp/v2/posts/" + std::to_string(id); }
  std::vector<std::string> writes_to(std::int64_t id) {
    std::vector<std::string> out;
    for (const auto& r : wp.requests())
      if (r.method == "POST" && r.path == source_path(id)) out.push_back(json::parse(r.body)["content"]);
    return out;
  }
  std::string linked(const std::string& text) {
    return "<a href=\"" + wp.permalink(*wp.item(target_id)) + "\">" + text + "</a>";
  }

  testing::AppFixture fx;
  testing::WordPressFake wp;
  ApplyEnvironment env;
  std::string site_id;
  std::int64_t target_id = 0;
};

const std::string kPutBackMessage = std::string(kLinkNotShown) + " " + kPutBack;

TEST_F(WriteCheckApplyTest, ALinkThePageDoesNotShowIsPutBackAndTheBatchGoesOn) {
  const auto hidden = add_post("Hidden", kHidden);
  const auto plain = add_post("Plain", kPlain);
  const Post row_before = **get_post(db(), site_id, hidden);
  const auto first = add_opportunity(hidden);
  const auto second = add_opportunity(plain);

  auto batch = apply_opportunities_batch(*fx.state, {first, second}, env);
  ASSERT_EQ(batch.results.size(), 2u);
  EXPECT_FALSE(batch.results[0].success);
  EXPECT_EQ(batch.results[0].message, kPutBackMessage);
  EXPECT_FALSE(batch.results[0].applied_at);
  EXPECT_TRUE(batch.results[1].success) << batch.results[1].message;
  EXPECT_EQ(batch.succeeded, 1);
  EXPECT_EQ(batch.failed, 1);

  // The write, then the content read before it, byte for byte; WordPress holds that again.
  const auto writes = writes_to(hidden);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_NE(writes[0].find(linked("trail shoes")), std::string::npos);
  EXPECT_EQ(writes[1], kHidden);
  EXPECT_EQ(wp.item(hidden)->content, kHidden);
  EXPECT_EQ((*get_opportunity(db(), first))->status, "approved");
  const Post row_after = **get_post(db(), site_id, hidden);
  EXPECT_EQ(row_after.content_editable, row_before.content_editable);
  EXPECT_EQ(row_after.content_raw, row_before.content_raw);
  // The ordinary post took its one write.
  EXPECT_EQ(writes_to(plain).size(), 1u);
  EXPECT_EQ((*get_opportunity(db(), second))->status, "applied");

  // The log names the post and what the page showed.
  const auto warnings = testing::logged("WARN");
  const auto told = std::find_if(warnings.begin(), warnings.end(), [&](const std::string& w) {
    return w.find("does not show the link of opportunity " + first) != std::string::npos &&
           w.find("post " + std::to_string(hidden)) != std::string::npos &&
           w.find("links to the target with the keyword as its words: 0 before, 0 after") != std::string::npos;
  });
  EXPECT_NE(told, warnings.end());
}

TEST_F(WriteCheckApplyTest, APutBackThatFailsSaysSoWithWhatThePostHolds) {
  const auto hidden = add_post("Hidden", kHidden);
  const auto id = add_opportunity(hidden);
  FakeAnswer refused{500, testing::wp_error_body("db_error", "Could not write.", 500)};
  refused.after = 1;
  wp.answer("POST", source_path(hidden), refused);

  auto result = apply_single_opportunity(*fx.state, id, env);
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->success);
  const std::string& message = result->message;
  EXPECT_TRUE(message.starts_with(std::string(kLinkNotShown) + " Putting the post back failed: Updating post: Your "
                                  "WordPress server returned an error (500"))
      << message;
  EXPECT_NE(message.find("The post still holds the link: \"..."), std::string::npos) << message;
  EXPECT_NE(message.find("<p>Our " + linked("trail shoes") + " last for years.</p>"), std::string::npos)
      << message;
  EXPECT_EQ(message.find("put back as it was"), std::string::npos) << message;
  EXPECT_EQ((*get_opportunity(db(), id))->status, "approved");
  EXPECT_NE(wp.item(hidden)->content.find(linked("trail shoes")), std::string::npos);

  // Applied again, the link standing in the post but not in the page is not taken for an applied one.
  auto again = apply_single_opportunity(*fx.state, id, env);
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(again->success);
  // Told where it stands.
  EXPECT_TRUE(again->message.starts_with("The post holds this link already: \"...")) << again->message;
  EXPECT_NE(again->message.find("<p>Our " + linked("trail shoes") + " last for years.</p>"), std::string::npos)
      << again->message;
  EXPECT_TRUE(again->message.ends_with(std::string("\". ") + kLinkNotShown + " Remove it in the WordPress editor."))
      << again->message;
  EXPECT_EQ((*get_opportunity(db(), id))->status, "approved");
}

// A site's filters wrap link text in markup and add tracking parameters to its internal links: the page still
// shows the written link where it was written, and it stays with one write. A link the user wrote with markup
// inside is the opportunity's link, recorded as applied without a write.
TEST_F(WriteCheckApplyTest, MarkupAndTrackingParametersOnTheLinkKeepItAndALinkWithMarkupInsideIsRecorded) {
  const std::regex internal("<a href=\"([^\"]*)\">([^<]*)</a>");
  wp.set_content_filter([internal](std::string html) {
    return std::regex_replace(html, internal,
                              "<a href=\"$1?utm_source=internal&#038;utm_medium=link\"><strong>$2</strong></a>");
  });
  const auto plain = add_post("Plain", kPlain);
  const auto id = add_opportunity(plain);
  auto result = apply_single_opportunity(*fx.state, id, env);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->success) << result->message;
  EXPECT_EQ(result->message, "Link applied successfully");
  EXPECT_EQ(writes_to(plain).size(), 1u);

  const auto held = add_post("Held", "<p>Our " + linked("<strong>trail shoes</strong>") + " last.</p>");
  const auto again = add_opportunity(held);
  auto recorded = apply_single_opportunity(*fx.state, again, env);
  ASSERT_TRUE(recorded) << recorded.error();
  EXPECT_TRUE(recorded->success) << recorded->message;
  EXPECT_EQ(recorded->message, "Link already present in the post; recorded as applied");
  EXPECT_TRUE(writes_to(held).empty());
  EXPECT_EQ((*get_opportunity(db(), again))->status, "applied");
}

// The post's own link is read where it stands on the page, as the check after a write reads it: a printer's
// link to the target elsewhere says nothing of it.
TEST_F(WriteCheckApplyTest, ThePostsOwnLinkIsReadAtItsPlaceNotByAPrintersLinkElsewhere) {
  const std::string see_also = "\n<p>See also: " + linked("trail shoes") + "</p>";
  wp.set_content_filter([see_also](std::string html) { return drop_linked_paragraph(std::move(html)) + see_also; });
  const std::string own = "<!-- wp:paragraph -->\n<p>Our " + linked("trail shoes") + " last for years.</p>\n"
                          "<!-- /wp:paragraph -->\n<!-- wp:paragraph -->\n<p>Grip matters.</p>\n<!-- /wp:paragraph -->";
  const auto hidden = add_post("Hidden own", own);
  const auto id = add_opportunity(hidden);
  auto refused = apply_single_opportunity(*fx.state, id, env);
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_FALSE(refused->success);
  EXPECT_TRUE(refused->message.starts_with("The post holds this link already: \"...")) << refused->message;
  EXPECT_NE(refused->message.find(kLinkNotShown), std::string::npos) << refused->message;
  EXPECT_NE(refused->message.find("<p>Our " + linked("trail shoes") + " last for years.</p>"), std::string::npos)
      << refused->message;
  EXPECT_TRUE(writes_to(hidden).empty());
  EXPECT_EQ((*get_opportunity(db(), id))->status, "approved");

  // Shown where it stands, beside the same printer: recorded.
  const auto shown = add_post("Shown own", "<p>Pick " + linked("trail shoes") + " by grip.</p>");
  const auto recorded = apply_single_opportunity(*fx.state, add_opportunity(shown), env);
  ASSERT_TRUE(recorded) << recorded.error();
  EXPECT_TRUE(recorded->success) << recorded->message;
  EXPECT_EQ(recorded->message, "Link already present in the post; recorded as applied");
  EXPECT_TRUE(writes_to(shown).empty());
}

// Link-indicator filters add an arrow or an icon inside every link: the reader still reads the keyword, so the
// link stays with one write, and a post holding it already is recorded as applied.
TEST_F(WriteCheckApplyTest, AnArrowOrAnIconInsideEveryLinkKeepsIt) {
  struct Case {
    const char* name;
    const char* replacement;
  };
  const std::vector<Case> cases = {
      {"an arrow as text", "<a href=\"$1\">$2 &#8599;</a>"},
      {"an icon in a span of its own", "<a href=\"$1\">$2<span class=\"link-icon\">\xE2\x86\x97</span></a>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::regex any_link("<a href=\"([^\"]*)\">([^<]*)</a>");
    const std::string replacement = c.replacement;
    wp.set_content_filter([any_link, replacement](std::string html) {
      return std::regex_replace(drop_linked_paragraph(std::move(html)), any_link, replacement);
    });
    const auto one = add_post(std::string("One ") + c.name, kPlain);
    auto single = apply_single_opportunity(*fx.state, add_opportunity(one), env);
    ASSERT_TRUE(single) << single.error();
    EXPECT_EQ(single->message, "Link applied successfully");
    EXPECT_EQ(writes_to(one).size(), 1u);

    const auto a = add_post(std::string("A ") + c.name, kPlain);
    const auto b = add_post(std::string("B ") + c.name, "<p>Trail shoes for wet rock.</p>");
    auto batch = apply_opportunities_batch(*fx.state, {add_opportunity(a), add_opportunity(b)}, env);
    EXPECT_EQ(batch.succeeded, 2);
    for (const auto& r : batch.results) EXPECT_EQ(r.message, "Link applied successfully");
    EXPECT_EQ(writes_to(a).size(), 1u);
    EXPECT_EQ(writes_to(b).size(), 1u);

    const auto held = add_post(std::string("Held ") + c.name, "<p>Pick " + linked("trail shoes") + " by grip.</p>");
    auto recorded = apply_single_opportunity(*fx.state, add_opportunity(held), env);
    ASSERT_TRUE(recorded) << recorded.error();
    EXPECT_EQ(recorded->message, "Link already present in the post; recorded as applied");
    EXPECT_TRUE(writes_to(held).empty());
  }
}

// A post changed in WordPress between the write and the putting back is the editor's: it is not put back, and
// where it still holds the written link, which no reader sees, the user is told where, to remove it. No "not
// kept" is recorded: the next apply reads the post anew and tells the same.
TEST_F(WriteCheckApplyTest, APostChangedBeforeThePuttingBackIsToldToHoldTheLink) {
  const auto hidden = add_post("Hidden", kHidden);
  const auto id = add_opportunity(hidden);
  const std::string edited = "<!-- wp:paragraph -->\n<p>Our " + linked("trail shoes") +
                             " last for years.</p>\n<!-- /wp:paragraph -->\n<p>An editor's new paragraph.</p>";
  wp.edit_after("POST", source_path(hidden), 1, hidden, edited);
  auto result = apply_single_opportunity(*fx.state, id, env);
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->success);
  const std::string& message = result->message;
  EXPECT_TRUE(message.starts_with(std::string(kLinkNotShown) + " The post was not put back: it changed in WordPress"))
      << message;
  const std::string told = "The post still holds the written link where no reader sees it: \"...";
  const auto at = message.find(told);
  ASSERT_NE(at, std::string::npos) << message;
  EXPECT_NE(message.find("<p>Our " + linked("trail shoes") + " last for years.</p>", at), std::string::npos) << message;
  EXPECT_TRUE(message.ends_with("Remove it in the WordPress editor.")) << message;
  EXPECT_EQ(writes_to(hidden).size(), 1u);
  EXPECT_EQ(wp.item(hidden)->content, edited);
  EXPECT_FALSE(*get_opportunity_put_back(db(), id));

  wp.clear_requests();
  auto again = apply_single_opportunity(*fx.state, id, env);
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(again->success);
  EXPECT_TRUE(again->message.starts_with("The post holds this link already: \"...")) << again->message;
  EXPECT_TRUE(writes_to(hidden).empty());
  EXPECT_FALSE(*get_opportunity_put_back(db(), id));
  EXPECT_EQ((*get_opportunity(db(), id))->status, "approved");
}

// Whatever answers the putting back (a firewall's page, a proxy's, a reply that is not WordPress's JSON, a read
// that cannot confirm it), the apply is no success, never says the post was put back, and tells what happened.
TEST_F(WriteCheckApplyTest, EveryAnswerToThePutBackThatIsNotWordPressHoldingTheOldContentIsToldAsSuch) {
  struct Case {
    std::string name;
    FakeAnswer put_back;
    std::optional<FakeAnswer> confirming_read;
    std::string told;  // follows kLinkNotShown
  };
  const std::string still_holds = " Putting the post back failed: Updating post: ";
  const std::vector<Case> cases = {
      {"a firewall's page", FakeAnswer{403, "<html><body><h1>Access denied</h1></body></html>", "text/html"},
       std::nullopt, still_holds},
      {"a proxy's page", FakeAnswer{502, "<html><body>Bad Gateway</body></html>", "text/html"}, std::nullopt,
       still_holds},
      {"a reply that is not JSON, and the post unchanged", FakeAnswer{200, "<?php garbage"}, std::nullopt,
       " Putting the post back failed: The post still holds the link: \"..."},
      {"a reply that is not JSON, and no read that confirms", FakeAnswer{200, "not json"},
       FakeAnswer{500, "oops", "text/plain"},
       " The post was written back as it was, but WordPress's answer could not be read to confirm it: "},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    const auto hidden = add_post("Hidden " + c.name, kHidden);
    const auto id = add_opportunity(hidden);
    c.put_back.after = 1;
    wp.answer("POST", source_path(hidden), c.put_back);
    if (c.confirming_read) {
      c.confirming_read->after = 2;  // the edit read, and the read before the putting back
      wp.answer("GET", source_path(hidden), *c.confirming_read);
    }
    auto result = apply_single_opportunity(*fx.state, id, env);
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->success);
    EXPECT_TRUE(result->message.starts_with(std::string(kLinkNotShown) + c.told)) << result->message;
    EXPECT_EQ(result->message.find(kPutBack), std::string::npos) << result->message;
    EXPECT_EQ((*get_opportunity(db(), id))->status, "approved");
  }
}

// What WordPress did with the putting back is told as the post then holds it, whatever it answered; a save made
// in WordPress after the write is never overwritten.
TEST_F(WriteCheckApplyTest, APutBackIsToldAsThePostHoldsItAfterwards) {
  env.client.timeout = std::chrono::milliseconds(1000);
  const std::string edited = std::string(kHidden) + "\n<p>An editor's new paragraph.</p>";
  struct Case {
    std::string name;
    std::optional<FakeAnswer> put_back;  // none: the built-in route
    bool edited_after_write = false;
    std::vector<std::string> told;  // each follows kLinkNotShown, in order
    std::string holds;
    std::size_t writes;
  };
  FakeAnswer saved_500{500, testing::wp_error_body("db_update_error", "Could not update post in the database.", 500)};
  saved_500.saves = true;
  FakeAnswer saved_late{200, "{}", "application/json", {}, std::chrono::milliseconds(2500)};
  saved_late.saves = true;
  const std::vector<Case> cases = {
      {"saved, answered 500", saved_500, false,
       {std::string(" ") + kPutBack + " WordPress answered the putting back with an error, but holds the post as it "
                                      "was: Updating post: Your WordPress server returned an error (500 Internal "
                                      "Server Error). This is usually a hosting issue. WordPress said: Could not "
                                      "update post in the database. (db_update_error)"},
       kHidden, 2},
      {"saved, answered after the client gave up", saved_late, false,
       {std::string(" ") + kPutBack + " WordPress answered the putting back with an error, but holds the post as it "
                                      "was: Updating post: Connection timed out."},
       kHidden, 2},
      {"changed in WordPress after the write", std::nullopt, true,
       {" The post was not put back: it changed in WordPress after the link was written, and now holds \"...",
        "An editor's new paragraph.", "the change is kept"},
       edited, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto hidden = add_post("Hidden " + c.name, kHidden);
    const auto id = add_opportunity(hidden);
    if (c.put_back) {
      FakeAnswer answer = *c.put_back;
      answer.after = 1;
      wp.answer("POST", source_path(hidden), answer);
    }
    if (c.edited_after_write) wp.edit_after("POST", source_path(hidden), 1, hidden, edited);
    auto result = apply_single_opportunity(*fx.state, id, env);
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->success);
    const std::string& message = result->message;
    EXPECT_TRUE(message.starts_with(std::string(kLinkNotShown) + c.told.front())) << message;
    std::size_t from = 0;
    for (const auto& part : c.told) {
      from = message.find(part, from);
      EXPECT_NE(from, std::string::npos) << part << " in " << message;
      if (from == std::string::npos) break;
    }
    EXPECT_EQ(message.find("still holds the link"), std::string::npos) << message;
    EXPECT_EQ(wp.item(hidden)->content, c.holds);
    EXPECT_EQ(writes_to(hidden).size(), c.writes);
    EXPECT_EQ((*get_opportunity(db(), id))->status, "approved");
  }
}

TEST_F(WriteCheckApplyTest, APutBackWordPressAnswersWithOtherContentIsNoSuccess) {
  const auto hidden = add_post("Hidden", kHidden);
  const auto id = add_opportunity(hidden);
  const std::string kept = std::string(kHidden) + "\n<p>A plugin's footer.</p>";
  FakeAnswer other{200, json({{"id", hidden},
                              {"modified_gmt", "2024-01-02T03:04:05"},
                              {"type", "post"},
                              {"link", "x"},
                              {"title", {{"rendered", "Hidden"}}},
                              {"content", {{"raw", kept}, {"rendered", "<p>A plugin's footer.</p>"}}}})
                              .dump()};
  other.after = 1;
  wp.answer("POST", source_path(hidden), other);
  auto result = apply_single_opportunity(*fx.state, id, env);
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->success);
  EXPECT_TRUE(result->message.starts_with(std::string(kLinkNotShown) + " Putting the post back failed: WordPress now "
                                          "holds other content than before, from \""))
      << result->message;
  EXPECT_NE(result->message.find("A plugin's footer."), std::string::npos) << result->message;
  EXPECT_EQ((*get_opportunity(db(), id))->status, "approved");
}

// Without the page in the reply, one edit read tells what WordPress shows; the put-back is judged the same way.
TEST_F(WriteCheckApplyTest, AReplyWithoutThePageIsJudgedByOneEditRead) {
  const auto hidden = add_post("Hidden", kHidden);
  const auto id = add_opportunity(hidden);
  wp.set_garbled_update_replies(true);
  wp.clear_requests();
  auto result = apply_single_opportunity(*fx.state, id, env);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->message, kPutBackMessage);
  EXPECT_EQ(wp.item(hidden)->content, kHidden);
  std::vector<std::string> methods;
  for (const auto& r : wp.requests())
    if (r.path == source_path(hidden)) methods.push_back(r.method);
  // The edit read, the write, the read that judges it, the read before the put-back, the put-back and the read
  // that confirms it.
  EXPECT_EQ(methods, (std::vector<std::string>{"GET", "POST", "GET", "GET", "POST", "GET"}));
}

// A write WordPress did not keep is not made again while the post holds what it held after it: the row, the
// preview and the next apply say why, and nothing is written. Once the post changed, apply tries again.
TEST_F(WriteCheckApplyTest, ASuggestionWhoseLinkWasNotKeptSaysWhyAndIsNotWrittenAgainUntilThePostChanges) {
  const auto hidden = add_post("Hidden", kHidden);
  const auto id = add_opportunity(hidden);
  auto first = apply_single_opportunity(*fx.state, id, env);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->message, kPutBackMessage);
  auto kept = get_opportunity_put_back(db(), id);
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->reason, kLinkNotShown);
  const std::string notice = put_back_notice(**kept, "post");
  EXPECT_TRUE(notice.starts_with(std::string("The link was not kept: ") + kLinkNotShown)) << notice;
  EXPECT_TRUE(notice.ends_with("change the post in WordPress, sync the site, then apply again.")) << notice;
  EXPECT_EQ((*get_opportunity(db(), id))->status, "approved");

  auto listed = analyzer::list_opportunity_page(db(), site_id, std::nullopt, 1, 10);
  ASSERT_TRUE(listed) << listed.error();
  const auto row = std::find_if(listed->items.begin(), listed->items.end(), [&](const auto& v) { return v.id == id; });
  ASSERT_NE(row, listed->items.end());
  EXPECT_EQ(row->put_back_reason, notice);
  EXPECT_EQ(row->put_back_at, (*kept)->at);
  auto preview = preview_opportunity_apply(db(), id);
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_FALSE(preview->can_apply);
  EXPECT_EQ(preview->error, notice);

  // Unchanged in WordPress: refused before writing, single or in a batch.
  wp.clear_requests();
  auto again = apply_single_opportunity(*fx.state, id, env);
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(again->success);
  EXPECT_EQ(again->message, notice);
  auto batch = apply_opportunities_batch(*fx.state, {id}, env);
  ASSERT_EQ(batch.results.size(), 1u);
  EXPECT_EQ(batch.results[0].message, notice);
  EXPECT_TRUE(writes_to(hidden).empty());

  // Someone edits the post in WordPress so that its page shows the sentence, and the site is synced: the preview
  // shows the link again, and the apply writes it once, and keeps it.
  const std::string edited = "<!-- wp:paragraph -->\n<p>Our trail shoes grip well.</p>\n<!-- /wp:paragraph -->";
  FakeItem item = *wp.item(hidden);
  item.content = edited;
  wp.add(item);
  sync_site();
  EXPECT_FALSE(*get_opportunity_put_back(db(), id));
  auto shown = preview_opportunity_apply(db(), id);
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_TRUE(shown->can_apply) << shown->error.value_or("");
  auto applied = apply_single_opportunity(*fx.state, id, env);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_TRUE(applied->success) << applied->message;
  EXPECT_EQ(writes_to(hidden).size(), 1u);
  listed = analyzer::list_opportunity_page(db(), site_id, std::nullopt, 1, 10);
  ASSERT_TRUE(listed) << listed.error();
  for (const auto& v : listed->items) EXPECT_FALSE(v.put_back_reason) << v.id;
}

// Changed in WordPress without a sync: the apply reads it live and tries again, writing once more.
TEST_F(WriteCheckApplyTest, APostChangedInWordPressIsTriedAgainOnTheLiveContent) {
  const auto hidden = add_post("Hidden", kHidden);
  const auto id = add_opportunity(hidden);
  ASSERT_TRUE(apply_single_opportunity(*fx.state, id, env));
  ASSERT_TRUE(*get_opportunity_put_back(db(), id));
  const std::string edited = std::string(kHidden) + "\n\n" + std::string(300, 'x');
  FakeItem item = *wp.item(hidden);
  item.content = edited;
  wp.add(item);
  wp.clear_requests();
  auto again = apply_single_opportunity(*fx.state, id, env);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->message, kPutBackMessage);
  const auto writes = writes_to(hidden);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1], edited);
  EXPECT_EQ(wp.item(hidden)->content, edited);
  // And kept again for the content now put back.
  auto kept = get_opportunity_put_back(db(), id);
  ASSERT_TRUE(kept && *kept);
  wp.clear_requests();
  auto third = apply_single_opportunity(*fx.state, id, env);
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->message.starts_with("The link was not kept: ")) << third->message;
  EXPECT_TRUE(writes_to(hidden).empty());
}

// The row, the preview and apply read a put-back one way, each against the content it has: the stored copy
// for the row and the preview, the live post for apply. A sync that stores other content ends it; one that
// stores the same content keeps it.
TEST_F(WriteCheckApplyTest, ThePutBackIsReadOneWayAgainstTheContentEachReaderHas) {
  const auto hidden = add_post("Hidden", kHidden);
  const auto other = add_post("Other", kHidden);
  const auto id = add_opportunity(hidden);
  const auto other_id = add_opportunity(other);
  for (const auto& row : {id, other_id}) ASSERT_EQ(apply_single_opportunity(*fx.state, row, env)->message, kPutBackMessage);
  const auto kept = **get_opportunity_put_back(db(), id);
  const std::string notice = put_back_notice(kept, "post");
  EXPECT_TRUE(put_back_holds(kept, kHidden));
  EXPECT_FALSE(put_back_holds(kept, std::string(kHidden) + " "));

  // A sync that finds the post as it was put back keeps the record: all three say so.
  sync_site();
  EXPECT_EQ(row_note(id), std::pair(std::optional(notice), std::optional(kept.at)));
  EXPECT_EQ(preview_opportunity_apply(db(), id)->error, notice);
  wp.clear_requests();
  EXPECT_EQ(apply_single_opportunity(*fx.state, id, env)->message, notice);
  EXPECT_TRUE(writes_to(hidden).empty());

  // The stored copy changed otherwise than by a crawl (another suggestion's write stored its new content):
  // the row and the preview no longer hold to a record of other content.
  ASSERT_TRUE(set_post_contents(db(), site_id, hidden, "<p>Our trail shoes last for years, now.</p>",
                                "<!-- wp:paragraph -->\n<p>Our trail shoes last for years, now.</p>\n<!-- /wp:paragraph -->"));
  EXPECT_EQ(row_note(id), (std::pair<std::optional<std::string>, std::optional<std::string>>{}));
  auto preview = preview_opportunity_apply(db(), id);
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_NE(preview->error, notice);

  // Edited in WordPress and synced: the crawl forgets the changed post's record, and only its; the row, the
  // preview and apply agree that the link may be written.
  FakeItem item = *wp.item(hidden);
  item.content = kPlain;
  wp.add(item);
  sync_site();
  EXPECT_FALSE(*get_opportunity_put_back(db(), id));
  EXPECT_TRUE(*get_opportunity_put_back(db(), other_id));
  EXPECT_EQ(row_note(id), (std::pair<std::optional<std::string>, std::optional<std::string>>{}));
  EXPECT_EQ(row_note(other_id).first, notice);
  auto shown = preview_opportunity_apply(db(), id);
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_TRUE(shown->can_apply) << shown->error.value_or("");
  auto applied = apply_single_opportunity(*fx.state, id, env);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_TRUE(applied->success) << applied->message;
}

}  // namespace
}  // namespace orvane
