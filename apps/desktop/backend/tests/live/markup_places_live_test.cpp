// Markup whose rendering neither the count of a shortcode's name nor the order of the text around shortcodes
// tells, on a real WordPress: shortcodes whose output prints shortcode tags (their own in a comment, another's
// usage line, an escaped tag beside a real one), a block that a render_block filter hides, dynamic blocks that
// show their text as a code listing or inside a link, and a note that drops its content beside a call to action
// that prints the same words. The sync and analysis run through the dispatcher; where WordPress shows the
// keyword as body text the preview and the apply take that place and no other, and the page shows the link
// there; where it shows the keyword nowhere a link could stand, nothing is proposed, the preview and the apply
// refuse with the uncertain-place text (or, where the page does not show it, "not found"), and nothing is written.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "analyzer/link_inserter.hpp"
#include "base/identity.hpp"
#include "live/live_wordpress.hpp"
#include "storage/db/opportunities.hpp"
#include "storage/db/statement.hpp"
#include "storage/secrets.hpp"
#include "support/ai_fakes.hpp"
#include "support/app_fixture.hpp"

namespace orvane {
namespace {

using nlohmann::json;

constexpr std::size_t kDimension = 1536;
constexpr const char* kKeyword = "trail shoes";
constexpr const char* kGuideWords = "stride";

// The guide lies on the topic axis itself, every other text about trail shoes close around it: the guide is
// each source's nearest neighbour, whatever the others' noise.
std::vector<float> topic_embedding(const std::string& text) {
  if (text.find(kGuideWords) != std::string::npos) return testing::axis_embedding(text, kDimension, 0, 0.0f);
  const bool topic = text.find(kKeyword) != std::string::npos;
  return testing::axis_embedding(text, kDimension, 0, topic ? 0.02f : 0.5f);
}

// The anchor "trail shoes" for the guide wherever the source's text holds it.
std::string chat_model(const std::string& prompt) {
  if (prompt.starts_with("You are analyzing a website"))
    return R"({"site_type":"blog","niche":"running","audience":"trail runners","tone":"friendly","themes":["shoes"],"content_style":"guides","confidence":0.8})";
  if (prompt.starts_with("Find an anchor text phrase")) {
    const std::string source = testing::text_between(prompt, "SOURCE CONTENT:\n", "\n\nTARGET PAGE:");
    if (testing::text_between(prompt, "\nTitle: ", "\n") == "Trail shoes guide" && source.find(kKeyword) != std::string::npos)
      return json{{"anchor", kKeyword}, {"reasoning", "on topic"}, {"confidence", 0.9}}.dump();
    return R"({"anchor": null, "reasoning": "no suitable phrase found", "confidence": 0})";
  }
  return testing::text_between(prompt, "INPUT MARKDOWN:\n\n", "\n\n---\n\nCLEANED MARKDOWN:");
}

std::string filler(const std::string& seed, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? " " : "") + seed + std::to_string(i);
  return out;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// `html` with `filler` (once in it) written as "…", for short messages; as strict a comparison as the whole.
std::string brief(std::string html, const std::string& filler) {
  if (const auto at = html.find(filler); at != std::string::npos) html.replace(at, filler.size(), "…");
  return html;
}

// How many times an element is open at `at` in `html`: its start tags before `at` less its end tags there.
int open_at(const std::string& html, std::size_t at, const std::string& start, const std::string& end) {
  int open = 0;
  for (std::size_t k = html.find(start); k != std::string::npos && k < at; k = html.find(start, k + 1)) ++open;
  for (std::size_t k = html.find(end); k != std::string::npos && k < at; k = html.find(end, k + 1)) --open;
  return open;
}

// `html` with the keyword inside the one `phrase` that holds it wrapped in the link; unchanged without it.
std::string with_link_in(std::string html, const std::string& phrase, const std::string& link_open) {
  const auto at = html.find(phrase);
  if (at == std::string::npos) return html;
  html.replace(at + phrase.find(kKeyword), std::string(kKeyword).size(), link_open + kKeyword + "</a>");
  return html;
}

using MarkupPlacesLive = testing::LiveWordPressFixture;

TEST_F(MarkupPlacesLive, ALinkLandsOnlyWhereWordPressShowsTheWordsAsBodyText) {
  struct Case {
    std::string shape;
    std::string raw;
    // What WordPress shows of the markup (checked on the page before anything is written).
    std::vector<std::string> shown;
    std::vector<std::string> not_shown;
    // The visible text holding the keyword once in the page, where the link lands; empty: nowhere certain.
    std::string phrase;
    std::string refusal = {};  // with no phrase: why, when not the uncertain place
  };
  const std::string prose = "<p>Our trail shoes last for years.</p>";
  const std::string at_prose = "Our trail shoes last";
  const std::vector<Case> cases = {
      {"Link shortcode that prints its own tag",
       "<p>[orvane_marked_link url=\"/shop/\"]trail shoes[/orvane_marked_link]</p>\n" + prose,
       {"<!-- [orvane_marked_link] --><a class=\"orvane-marked-link\" href=\"/shop/\">trail shoes</a>"},
       {},
       at_prose},
      {"Usage line of the link shortcode beside a real one",
       "[orvane_usage name=\"orvane_link\"]\n\n[orvane_link url=\"/shop/\"]trail shoes[/orvane_link]\n\n" + prose,
       {"<code>[orvane_link url=\"/shop/\"]text[/orvane_link]</code>",
        "<a class=\"orvane-link\" href=\"/shop/\">trail shoes</a>"},
       {},
       at_prose},
      {"Escaped tag after a real one",
       "[orvane_link url=\"/shop/\"]trail shoes[/orvane_link]\n<p>Wrap words in [[orvane_link]] to make a button.</p>\n" +
           prose,
       {"<a class=\"orvane-link\" href=\"/shop/\">trail shoes</a>", "Wrap words in [orvane_link] to make"},
       {},
       at_prose},
      // WordPress takes "[[orvane_link]]" followed by a closing tag as a shortcode that runs to that tag: the
      // real one's opening tag and words become part of its content.
      {"Escaped tag before a real one",
       "<p>Wrap words in [[orvane_link]] to make a button.</p>\n[orvane_link url=\"/shop/\"]trail shoes[/orvane_link]\n" +
           prose,
       {"Wrap words in [<a class=\"orvane-link\" href=\"#\">] to make", "<a class=\"orvane-link\" href=\"/shop/\"></a>"},
       {"[orvane_link]"},
       at_prose},
      {"Block hidden by a render_block filter before a visible one",
       "<!-- wp:paragraph {\"orvaneHidden\":true} -->\n<p>Our trail shoes are on sale.</p>\n<!-- /wp:paragraph -->\n\n"
       "<!-- wp:paragraph -->\n<p>Pick trail shoes by their grip.</p>\n<!-- /wp:paragraph -->",
       {"<p>Pick trail shoes by their grip.</p>"},
       {"on sale"},
       "Pick trail shoes by"},
      {"Block hidden by a render_block filter alone",
       "<!-- wp:paragraph {\"orvaneHidden\":true} -->\n<p>Our trail shoes are on sale.</p>\n<!-- /wp:paragraph -->\n\n"
       "<!-- wp:paragraph -->\n<p>Pick shoes by their grip.</p>\n<!-- /wp:paragraph -->",
       {"<p>Pick shoes by their grip.</p>"},
       {"on sale"},
       "",
       "Keyword 'trail shoes' not found in content"},
      // Both blocks write words of their own after the text, so the text and the prose are apart in the page.
      {"Snippet block of the same words",
       "<!-- wp:orvane/snippet -->\n<p>trail shoes</p>\n<!-- /wp:orvane/snippet -->\n\n<!-- wp:paragraph -->\n" + prose +
           "\n<!-- /wp:paragraph -->",
       {"<div class=\"wp-block-orvane-snippet\"><pre><code>trail shoes</code></pre><button type=\"button\">Copy</button>"},
       {},
       at_prose},
      {"Card block of the same words",
       "<!-- wp:orvane/card {\"url\":\"/shop/\"} -->\n<p>trail shoes</p>\n<!-- /wp:orvane/card -->\n\n"
       "<!-- wp:paragraph -->\n" + prose + "\n<!-- /wp:paragraph -->",
       {"<div class=\"wp-block-orvane-card\"><a href=\"/shop/\">trail shoes</a><span>Read more</span></div>"},
       {},
       at_prose},
      {"Dropped note beside a call to action",
       "[orvane_note]trail shoes[/orvane_note]\n\n[orvane_cta]",
       {"<p class=\"orvane-cta\"><strong>Trail shoes</strong> on sale this week</p>"},
       {"orvane_note", "trail shoes"},
       ""},
      {"Dropped note and a call to action before prose",
       "[orvane_note]trail shoes[/orvane_note]\n\n[orvane_cta]\n\n" + prose,
       {"<p class=\"orvane-cta\"><strong>Trail shoes</strong> on sale this week</p>"},
       {"orvane_note"},
       at_prose},
  };

  // The guide the links point to, and one source per shape, each long enough to be analysed: the filler,
  // of words found nowhere else, stands in a paragraph of its own after the shape.
  const auto guide = rest("POST", "/wp-json/wp/v2/posts",
                          {{"title", "Trail shoes guide"},
                           {"content", "<p>Grip, drop and fit decide which trail shoes suit you. " +
                                           filler(kGuideWords, 110) + "</p>"},
                           {"status", "publish"}})
                         .value("id", std::int64_t{-1});
  ASSERT_GT(guide, 0);
  struct Post {
    std::int64_t id = -1;
    std::string words;          // its filler
    std::string raw, rendered;  // before the apply
  };
  std::vector<Post> posts(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    posts[i].words = filler("ridge" + std::to_string(i) + "x", 110);
    const std::string words = "<p>" + posts[i].words + "</p>";
    const std::string html =
        c.raw + "\n\n" +
        (c.raw.starts_with("<!--") ? "<!-- wp:paragraph -->\n" + words + "\n<!-- /wp:paragraph -->" : words);
    auto made = rest("POST", "/wp-json/wp/v2/posts", {{"title", c.shape}, {"content", html}, {"status", "publish"}});
    posts[i].id = made.value("id", std::int64_t{-1});
    ASSERT_GT(posts[i].id, 0) << c.shape;
    std::tie(posts[i].raw, posts[i].rendered) = read_post(posts[i].id);
    ASSERT_EQ(posts[i].raw, html) << c.shape;
    // The fixture holds: WordPress shows the markup as the case says, and the phrase once.
    const std::string page = brief(posts[i].rendered, posts[i].words);
    for (const auto& s : c.shown) EXPECT_NE(page.find(s), std::string::npos) << c.shape << ": " << page;
    for (const auto& s : c.not_shown) EXPECT_EQ(page.find(s), std::string::npos) << c.shape << ": " << page;
    if (!c.phrase.empty()) {
      EXPECT_EQ(count_of(page, c.phrase), 1u) << c.shape << ": " << page;
    }
  }

  testing::AppFixture app;
  testing::ApiKeyStoreGuard keys(*app.state->db);
  // Every row is its own statement by design; without this each one waits for the disk.
  ASSERT_TRUE(execute(*app.state->db, "PRAGMA synchronous = OFF"));
  testing::OpenAiFake vendor;
  auto redirect = vendor.redirect();
  vendor.set_embedder(topic_embedding);
  vendor.set_chat_responder(chat_model);
  ASSERT_TRUE(set_secret(*app.state->db, kAppIdentifier, api_key_entry("openai"), "sk-live"));
  auto added = app.call("add_site", json{{"request", {{"name", "Live markup places"}, {"url", base()},
                                                      {"username", "admin"}, {"app_password", password()}}}});
  ASSERT_TRUE(added.ok) << added.error();
  const std::string site = added.value["id"];
  auto synced = app.call("sync_and_analyze_site", json{{"siteId", site}}, std::chrono::minutes(3));
  ASSERT_TRUE(synced.ok) << synced.error();

  // The analysis proposes the guide to each shape with a visible place, and to no other.
  std::set<std::tuple<std::int64_t, std::int64_t, std::string>> expected, proposed;
  for (std::size_t i = 0; i < cases.size(); ++i)
    if (!cases[i].phrase.empty()) expected.emplace(posts[i].id, guide, kKeyword);
  auto rows = list_opportunities_paged(*app.state->db, site, std::string("pending"), std::nullopt, std::nullopt);
  ASSERT_TRUE(rows);
  for (const auto& o : *rows) proposed.emplace(o.source_post_id, o.target_post_id, o.keyword);
  EXPECT_EQ(proposed, expected);

  // Every shape gets its own row, as an analysis of an earlier version could have left it.
  for (const Post& post : posts) {
    Opportunity row;
    row.id = "place-" + std::to_string(post.id);
    row.site_id = site;
    row.source_post_id = post.id;
    row.target_post_id = guide;
    row.keyword = kKeyword;
    row.score = 0.8;
    row.status = "pending";
    row.created_at = "2024-01-01T00:00:00Z";
    ASSERT_TRUE(insert_opportunity(*app.state->db, row));
  }

  const std::string link_open = "<a href=\"" +
                                rest("GET", "/wp-json/wp/v2/posts/" + std::to_string(guide) + "?_fields=link")["link"]
                                    .get<std::string>() +
                                "\">";
  const std::string uncertain = analyzer::uncertain_place_error(kKeyword);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Post& post = posts[i];
    SCOPED_TRACE(c.shape + " (post " + std::to_string(post.id) + ")");
    const std::string id = "place-" + std::to_string(post.id);
    auto preview = app.call("preview_opportunity_apply", json{{"opportunityId", id}});
    ASSERT_TRUE(preview.ok) << preview.error();
    auto applied = app.call("apply_opportunity", json{{"opportunityId", id}});
    ASSERT_TRUE(applied.ok) << applied.error();
    // Where it writes, one write stays: the page WordPress answered with showed the link.
    EXPECT_EQ(testing::logged_unshown_writes(id), 0u);
    const std::string message = applied.value["message"];
    const auto [full_raw, full_rendered] = read_post(post.id);
    const std::string raw = brief(full_raw, post.words), rendered = brief(full_rendered, post.words);
    const std::string before_raw = brief(post.raw, post.words), before_rendered = brief(post.rendered, post.words);
    const auto row = **get_opportunity(*app.state->db, id);

    if (c.phrase.empty()) {
      const std::string& refusal = c.refusal.empty() ? uncertain : c.refusal;
      EXPECT_EQ(preview.value["can_apply"], false) << preview.value.dump();
      EXPECT_TRUE(preview.value["error"].is_string() &&
                  preview.value["error"].get<std::string>().find(refusal) != std::string::npos)
          << preview.value.dump();
      EXPECT_EQ(applied.value["success"], false) << message;
      EXPECT_NE(message.find(refusal), std::string::npos) << message;
      EXPECT_EQ(raw, before_raw) << "written";
      EXPECT_EQ(row.status, "pending");
      continue;
    }
    EXPECT_EQ(preview.value["can_apply"], true) << preview.value.dump();
    EXPECT_NE(preview.value["modified_excerpt"].get<std::string>().find(with_link_in(c.phrase, c.phrase, link_open)),
              std::string::npos)
        << preview.value.dump();
    EXPECT_EQ(applied.value["success"], true) << message;
    EXPECT_EQ(row.status, "applied");
    EXPECT_EQ(raw, with_link_in(before_raw, c.phrase, link_open));
    // The page shows the link once, at the phrase, in no other link and no code, and is otherwise as before.
    EXPECT_EQ(rendered, with_link_in(before_rendered, c.phrase, link_open));
    const auto at = rendered.find(link_open);
    if (at == std::string::npos) {
      ADD_FAILURE() << "the page shows no link:\n" << rendered;
      continue;
    }
    EXPECT_EQ(count_of(rendered, link_open), 1u) << rendered;
    EXPECT_EQ(open_at(rendered, at, "<a ", "</a>"), 0) << rendered;
    EXPECT_EQ(open_at(rendered, at, "<code", "</code>"), 0) << rendered;
  }
}

}  // namespace
}  // namespace orvane
