// Why a keyword takes no link, told in one wording wherever it is told: the preview's error, the message of
// an apply (single and batch, against the loopback WordPress) and the analysis's warning when it drops the
// model's proposal. Each case is a post's two forms and a keyword; a keyword that is plain text (an '&'
// among its letters) is linked on every road.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/analysis_fixture.hpp"
#include "analysis/inserter_markup_cases.hpp"
#include "analyzer/link_inserter.hpp"
#include "analyzer/opportunity_analysis.hpp"
#include "apply/opportunity_apply.hpp"
#include "apply/opportunity_preview.hpp"
#include "base/identity.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "logging/log_buffer.hpp"
#include "parser/html_nesting.hpp"
#include "storage/db/opportunities.hpp"
#include "storage/db/plugin_capabilities.hpp"
#include "storage/db/posts.hpp"
#include "storage/db/sites.hpp"
#include "storage/secrets.hpp"
#include "support/wordpress_fake.hpp"
#include "support/wordpress_shortcodes.hpp"

namespace orvane {
namespace {

using nlohmann::json;
using testing::FakeItem;

// Each reason in its own words, for the keyword "trail shoes".
const std::string kNotFound = "Keyword 'trail shoes' not found in content";
const std::string kInLink = "Keyword 'trail shoes' is already inside an existing link";
const std::string kNoLinkPlace =
    "Keyword 'trail shoes' stands only where no link is placed: in a heading, a caption, code, a script, a form field "
    "or text the page hides. Nothing was written.";
const std::string kShortcodeTag =
    "Keyword 'trail shoes' stands only inside a shortcode tag such as [name key=\"value\"], which WordPress reads as "
    "the shortcode's name and settings, not as text: a link there would break the shortcode, now or once its plugin "
    "or theme is active again. Nothing was written.";
const std::string kUncertain =
    "Keyword 'trail shoes' could not be placed with certainty: the words around it in the post's stored content do "
    "not match one place in what WordPress shows (a shortcode may write it or show its content in another order, or "
    "the post changed since it was read). Nothing was written; the link can be added in the WordPress editor.";
const std::string kChangesPage =
    "Keyword 'trail shoes' stands as text, but a link around it would change how a browser reads the HTML around it. "
    "Nothing was written; the link can be added in the WordPress editor.";
const std::string kUnreadable =
    "Keyword 'trail shoes' cannot be linked: the post's HTML is nested too deeply or malformed in a way that cannot "
    "be read safely. Nothing was written; the link can be added in the WordPress editor.";

struct RefusalCase {
  const char* name;
  std::string raw;
  std::string rendered;  // empty: as the WordPress fake renders `raw`
  std::string keyword;
  std::optional<std::string> refusal;  // none: the keyword takes its link
  std::string linked_text = {};        // with no refusal: the raw text the link wraps
};

std::vector<RefusalCase> refusal_cases() {
  using analyzer::insert_cases::nested_divs;
  const std::string deep = nested_divs(html::kMaxNestingDepth + 1, "Our trail shoes last.");
  const std::string tent = "<p>Our tent review.</p>";
  const std::string card = "<!-- wp:acme/card {\"id\":7} -->\n<div class=\"wp-block-acme-card\">trail shoes</div>\n<!-- "
                           "/wp:acme/card -->\n";
  return {
      // The page does not show it, or only inside tags.
      {"absent", tent, "", "trail shoes", kNotFound},
      {"only_in_an_attribute", "<p><img alt=\"trail shoes\" src=\"/x.png\"> Our tent review.</p>", "", "trail shoes",
       kNotFound},
      {"only_in_a_comment", "<!-- trail shoes -->" + tent, "", "trail shoes", kNotFound},
      {"content_its_shortcode_drops", tent + "[teaser text=\"Read on\"]Our trail shoes last.[/teaser]", "",
       "trail shoes", kNotFound},
      {"block_a_filter_removes",
       "<!-- wp:paragraph {\"className\":\"members-only\"} -->\n<p>Members save on trail shoes.</p>\n<!-- "
       "/wp:paragraph -->\n" + tent,
       "\n\n" + tent, "trail shoes", kNotFound},
      // The page shows it only inside links.
      {"only_in_a_link", "<p>See <a href=\"/shoes/\">trail shoes</a> now.</p>", "", "trail shoes", kInLink},
      {"button_shortcode_shown_as_a_link", "[button url=\"/shop/\"]trail shoes[/button]\n" + tent, "", "trail shoes",
       kInLink},
      {"card_block_shown_inside_a_link", card + tent,
       "<a class=\"wp-block-acme-card\" href=\"/guide/\"><div>trail shoes</div></a>\n" + tent, "trail shoes", kInLink},
      // The page shows it only where no link is placed.
      {"code_shortcode", "[code]trail shoes[/code]\n" + tent, "", "trail shoes", kNoLinkPlace},
      {"card_block_shown_as_code", card + tent, "<pre class=\"wp-block-acme-card\"><code>trail shoes</code></pre>\n" + tent,
       "trail shoes", kNoLinkPlace},
      {"only_in_a_heading", "<h2>Trail shoes</h2>\n" + tent, "", "trail shoes", kNoLinkPlace},
      {"only_in_an_image_caption",
       "<figure><img src=\"/x.png\" alt=\"\"><figcaption>Our trail shoes</figcaption></figure>\n" + tent, "",
       "trail shoes", kNoLinkPlace},
      {"only_in_a_caption_shortcode", "[caption id=\"c1\"]<img src=\"/x.png\"> Our trail shoes[/caption]\n" + tent, "",
       "trail shoes", kNoLinkPlace},
      // Shown as a paragraph whose words the page repeats: its only source is the caption all the same.
      {"caption_shortcode_shown_as_a_paragraph", "[caption id=\"c1\"]<img src=\"/x.png\"> Our trail shoes[/caption]\n" + tent,
       "<div id=\"c1\" class=\"wp-caption\"><img src=\"/x.png\"><p class=\"wp-caption-text\">Our trail shoes</p></div>\n" +
           tent,
       "trail shoes", kNoLinkPlace},
      {"only_in_a_code_block",
       "<!-- wp:code -->\n<pre class=\"wp-block-code\"><code>trail shoes</code></pre>\n<!-- /wp:code -->\n" + tent,
       "", "trail shoes", kNoLinkPlace},
      {"only_in_kbd", "<p>Type <kbd>trail shoes</kbd> to search.</p>", "", "trail shoes", kNoLinkPlace},
      {"only_in_a_script", "<script>var q = \"trail shoes\";</script>" + tent, "", "trail shoes", kNoLinkPlace},
      {"only_in_a_textarea", "<textarea>trail shoes</textarea>" + tent, "", "trail shoes", kNoLinkPlace},
      {"only_in_a_block_shown_with_display_none",
       "<div style=\"display:none\"><p>Our trail shoes last.</p></div>" + tent, "", "trail shoes", kNoLinkPlace},
      {"only_in_a_hidden_block", "<div hidden><p>Our trail shoes last.</p></div>" + tent, "", "trail shoes",
       kNoLinkPlace},
      // A tag WordPress reads as a shortcode with attributes, whether or not its plugin is active.
      {"only_in_a_shortcode_tag", "<p>[cta text=\"Buy trail shoes today\"]</p>", "", "trail shoes", kShortcodeTag},
      // A shortcode writes the words from its attribute: no place in the raw content shows them.
      {"written_from_an_attribute", tent + "[label text=\"trail shoes\"]", "", "trail shoes", kUncertain},
      // The text's own element sits at the deepest level a page is read to: a link inside would pass it.
      {"link_past_the_nesting_bound", nested_divs(html::kMaxNestingDepth, "Our trail shoes last."), "", "trail shoes",
       kChangesPage},
      {"raw_form_nested_too_deep", deep, "<p>Our trail shoes last.</p>", "trail shoes", kUnreadable},
      {"rendered_form_nested_too_deep", "<p>Our trail shoes last.</p>",
       "<p>Our trail shoes last.</p>" + nested_divs(html::kMaxNestingDepth + 1, "x"), "trail shoes", kUnreadable},
      // A select ignores the plaintext tag; the markup scan reads nothing after it.
      {"past_plaintext_in_a_select", tent + "<select><plaintext></select><p>Our trail shoes last.</p>", "",
       "trail shoes", kUnreadable},
      {"ampersand_written_as_a_reference", "<p>We compare AT&amp;T plans.</p>", "", "AT&T", std::nullopt, "AT&amp;T"},
      {"ampersand_written_as_itself", "<p>Read our Q&A first.</p>", "<p>Read our Q&#038;A first.</p>", "Q&A",
       std::nullopt, "Q&A"},
  };
}

std::string rendered_form(const RefusalCase& c) {
  return c.rendered.empty() ? testing::render_fake_shortcodes(c.raw) : c.rendered;
}

// A chunk of the source that holds the keyword as the model reads it.
std::string chunk_of(const RefusalCase& c) { return "Notes on gear. We like " + c.keyword + " a lot."; }

class RefusalTextsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_buffer()->clear();
    site_id = new_uuid_v4();
    Site site{site_id, "Fake", wp.base_url(), "admin", "[stored]", std::nullopt, utc_now_rfc3339()};
    ASSERT_TRUE(insert_site(db(), site));
    auto stored = set_secret(db(), kAppIdentifier, wp_password_entry(site_id), "abcd efgh ijkl mnop");
    ASSERT_TRUE(stored) << stored.error();
    target_id = add_post(FakeItem{0, "post", "publish", "Target", "<p>The target post.</p>", "target"}, "");
    env.pause = [](std::chrono::milliseconds) {};
  }

  DbConnection& db() { return *fx.state->db; }

  // The item on the fake and its row as the crawl stores it from the edit context.
  std::int64_t add_post(FakeItem item, const std::string& rendered, std::optional<std::string> builder = std::nullopt) {
    if (!rendered.empty()) item.rendered = rendered;
    const auto id = wp.add(item);
    const auto stored = *wp.item(id);
    Post p;
    p.id = id;
    p.site_id = site_id;
    p.type = stored.type;
    p.title = stored.title;
    p.permalink = wp.permalink(stored);
    p.content_raw = stored.rendered ? *stored.rendered : testing::render_fake_shortcodes(stored.content);
    p.content_editable = stored.content;
    p.word_count = 300;
    p.builder_type = std::move(builder);
    EXPECT_TRUE(upsert_post(db(), p));
    return id;
  }

  std::string add_opportunity(std::int64_t source, const std::string& keyword) {
    Opportunity o;
    o.id = new_uuid_v4();
    o.site_id = site_id;
    o.source_post_id = source;
    o.target_post_id = target_id;
    o.keyword = keyword;
    o.score = 0.8;
    o.status = "approved";
    o.created_at = utc_now_rfc3339();
    EXPECT_TRUE(insert_opportunity(db(), o));
    return o.id;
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

TEST_F(RefusalTextsTest, PreviewAndApplyOnBothCommandsGiveOneReason) {
  for (const auto& c : refusal_cases()) {
    for (const bool batch : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (batch ? " (batch)" : " (single)"));
      const auto source = add_post(FakeItem{0, "post", "publish", "Source", c.raw}, rendered_form(c));
      const auto id = add_opportunity(source, c.keyword);
      auto preview = fx.call("preview_opportunity_apply", json{{"opportunityId", id}});
      ASSERT_TRUE(preview.ok) << preview.error();
      json result;
      if (batch) {
        auto answer = fx.call("apply_opportunities_batch", json{{"opportunityIds", {id}}});
        ASSERT_TRUE(answer.ok) << answer.error();
        result = answer.value["results"][0];
      } else {
        auto answer = fx.call("apply_opportunity", json{{"opportunityId", id}});
        ASSERT_TRUE(answer.ok) << answer.error();
        result = answer.value;
      }
      if (!c.refusal) {
        EXPECT_EQ(preview.value["can_apply"], true) << preview.value["error"];
        EXPECT_EQ(result["success"], true) << result["message"];
        std::string expected = c.raw;
        expected.replace(expected.find(c.linked_text), c.linked_text.size(), linked(c.linked_text));
        EXPECT_EQ(wp.item(source)->content, expected);
        continue;
      }
      const std::string& text = *c.refusal;
      EXPECT_EQ(preview.value["can_apply"], false);
      const std::string error = preview.value["error"];
      EXPECT_EQ(error.substr(0, error.find("\n\nContext: ")), text);
      EXPECT_EQ(result["success"], false);
      EXPECT_EQ(result["message"], "Failed to insert link: " + text);
      EXPECT_EQ(wp.item(source)->content, c.raw);
    }
  }
}

// The plugin road sends a keyword with an '&' as it is; a character reference is still refused before anything
// is sent, on both roads and in the preview.
TEST_F(RefusalTextsTest, AnAmpersandIsPlainTextOnThePluginRoad) {
  const auto page = add_post(FakeItem{0, "page", "publish", "Builder page", "<div>AT&amp;T plans</div>"}, "",
                             "elementor");
  wp.set_plugin_check(json{{"ok", true}});
  SitePluginCapabilities caps;
  caps.site_id = site_id;
  caps.checked_at = utc_now_rfc3339();
  caps.plugin_version = "1.2.0";
  caps.supports_elementor = true;
  ASSERT_TRUE(upsert_plugin_capabilities(db(), caps));
  auto sent = apply_single_opportunity(*fx.state, add_opportunity(page, "AT&T"), env);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_TRUE(sent->success) << sent->message;
  ASSERT_EQ(wp.requests().size(), 3u);  // both ends' states, then the plugin
  EXPECT_EQ(json::parse(wp.requests().back().body)["keyword"], "AT&T");

  wp.clear_requests();
  const auto id = add_opportunity(page, "AT&amp;T");
  auto refused = apply_single_opportunity(*fx.state, id, env);
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(refused->message, "Keyword must be plain text without markup");
  EXPECT_EQ(preview_opportunity_apply(db(), id)->error, refused->message);
  EXPECT_TRUE(wp.requests().empty());
}

// The analysis drops the model's proposal with the same words, and stores the one that apply writes.
TEST(RefusalTextsAnalysis, TheLogGivesTheReasonInTheWordsOfPreviewAndApply) {
  testing::AppFixture fx;
  fx.state->secret_service = "com.orvane.analysis-test." + new_uuid_v4();
  for (const auto& c : refusal_cases()) {
    SCOPED_TRACE(c.name);
    log_buffer()->clear();
    const std::string site = fx.insert_site("", "Site", testing::kSeedSiteUrl);
    testing::seed_site(fx, site,
                       {{1, 300, rendered_form(c), {{chunk_of(c), testing::axis(0)}}, std::nullopt, "", c.raw},
                        {2, 80, "", {{"target 2", testing::toward(0, 0.95f, 1)}}}});
    auto chat = std::make_shared<testing::ScriptedChat>(
        [&](const std::string&) { return ai::AiResult<std::string>(testing::anchor_reply(c.keyword)); });
    testing::RecordedRetry retry;
    NullProgressReporter reporter;
    auto result = analyzer::run_opportunity_analysis(fx.app(), *fx.state, site, chat, reporter, retry.env);
    ASSERT_TRUE(result.has_value()) << result.error();
    const auto warnings = testing::logged("WARN");
    if (!c.refusal) {
      EXPECT_EQ(result->opportunities_found, 1);
      EXPECT_TRUE(warnings.empty()) << warnings.front();
      continue;
    }
    EXPECT_EQ(result->opportunities_found, 0);
    EXPECT_EQ(warnings, std::vector<std::string>{"Rejecting anchor '" + c.keyword +
                                                 "' - not linkable in source HTML: " + *c.refusal});
  }
}

}  // namespace
}  // namespace orvane
