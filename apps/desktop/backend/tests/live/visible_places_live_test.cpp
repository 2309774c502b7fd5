// Ordinary visible text whose words all recur in the post, on a real WordPress: short label paragraphs beside
// dynamic blocks, list items written by the block editor, a lead-in list, a one-line paragraph, an FAQ question
// in <strong>, a quote's <cite>, a table cell, a classic post that repeats one sentence, and two identical
// paragraphs. The sync and analysis run through the dispatcher: each is proposed, and the preview and the apply
// put one link at the first place the page shows the phrase as body text, the page otherwise unchanged. A
// paragraph hidden by a render_block filter beside a visible copy of its words stays refused.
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
constexpr const char* kGuideTitle = "Outdoor gear guide";
constexpr const char* kGuideWords = "stride";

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

// `html` with `shown` inside the first `phrase` wrapped in the link; unchanged without the phrase.
std::string with_link_in(std::string html, const std::string& phrase, const std::string& shown,
                         const std::string& link_open) {
  const auto at = html.find(phrase);
  if (at == std::string::npos) return html;
  html.replace(at + phrase.find(shown), shown.size(), link_open + shown + "</a>");
  return html;
}

std::string paragraph_block(const std::string& html) {
  return "<!-- wp:paragraph -->\n" + html + "\n<!-- /wp:paragraph -->\n\n";
}

std::string list_block(const std::vector<std::string>& items) {
  std::string out = "<!-- wp:list -->\n<ul>";
  for (const auto& item : items) out += "<!-- wp:list-item -->\n<li>" + item + "</li>\n<!-- /wp:list-item -->\n\n";
  return out + "</ul>\n<!-- /wp:list -->\n\n";
}

using VisiblePlacesLive = testing::LiveWordPressFixture;

TEST_F(VisiblePlacesLive, TextWhoseWordsRecurTakesItsLinkWhereThePageShowsIt) {
  struct Case {
    std::string shape;
    std::string raw;
    std::string anchor;  // what the chat model proposes
    // The visible text the link lands in (its first place in the page), and the anchor as written there;
    // empty: nowhere certain.
    std::string phrase;
    std::string shown;
  };
  const std::string labels = paragraph_block("<p>Padding preset: 4</p>") + "<!-- wp:archives /-->\n\n" +
                             paragraph_block("<p>Margin preset: 4</p>") + "<!-- wp:archives /-->\n\n";
  const std::vector<std::string> guides = {"Hiking boots", "Waterproof jackets", "Trekking poles", "Rain covers"};
  const std::string related = paragraph_block("<p>Related guides</p>") + list_block(guides);
  std::string repeated;
  for (int i = 0; i < 12; ++i) repeated += "Walk slowly on rocky ground.\n\n";
  const std::string twice = paragraph_block("<p>Our trail shoes last for years.</p>");
  const std::vector<Case> cases = {
      {"Label before an archives block", labels, "padding preset", "Padding preset: 4", "Padding preset"},
      {"Second label before an archives block", labels, "margin preset", "Margin preset: 4", "Margin preset"},
      {"First item of a related-guides list", related, "hiking boots", "<li>Hiking boots</li>", "Hiking boots"},
      {"Middle item of a related-guides list", related, "waterproof jackets", "<li>Waterproof jackets</li>",
       "Waterproof jackets"},
      {"Item of a lead-in list",
       list_block({"Our guide to hiking boots", "Our guide to waterproof jackets", "Our guide to trekking poles"}),
       "waterproof jackets", "Our guide to waterproof jackets", "waterproof jackets"},
      {"One-line paragraph block", paragraph_block("<p>Trekking poles</p>") + paragraph_block("<p>Rain covers</p>"),
       "trekking poles", "<p>Trekking poles</p>", "Trekking poles"},
      {"FAQ question in strong",
       paragraph_block("<p><strong>Do hiking boots need care?</strong></p>") +
           paragraph_block("<p>Yes, they need care.</p>") +
           paragraph_block("<p><strong>Do rain jackets need care?</strong></p>") +
           paragraph_block("<p>Yes, they need care.</p>"),
       "hiking boots", "Do hiking boots need care?", "hiking boots"},
      {"Quote with a cite",
       "<!-- wp:quote -->\n<blockquote class=\"wp-block-quote\"><!-- wp:paragraph -->\n<p>Dry feet, happy feet.</p>\n"
       "<!-- /wp:paragraph --><cite>Hiking boots</cite></blockquote>\n<!-- /wp:quote -->\n\n" +
           paragraph_block("<p>Dry feet, happy feet.</p>"),
       "hiking boots", "<cite>Hiking boots</cite>", "Hiking boots"},
      {"Table cell",
       "<!-- wp:table -->\n<figure class=\"wp-block-table\"><table><tbody><tr><td>Hiking boots</td><td>2</td></tr>"
       "<tr><td>Waterproof jackets</td><td>2</td></tr></tbody></table></figure>\n<!-- /wp:table -->\n\n" +
           paragraph_block("<p>Waterproof jackets: 2</p>"),
       "hiking boots", "<td>Hiking boots</td>", "Hiking boots"},
      {"Classic post repeating one sentence", repeated, "rocky ground", "Walk slowly on rocky ground.",
       "rocky ground"},
      {"Two identical paragraphs", twice + twice, "trail shoes", "<p>Our trail shoes last for years.</p>",
       "trail shoes"},
      {"Hidden paragraph beside a visible copy of its words",
       "<!-- wp:paragraph {\"orvaneHidden\":true} -->\n<p>Our trail shoes last for years.</p>\n<!-- /wp:paragraph "
       "-->\n\n" + twice,
       "trail shoes", "", ""},
  };

  // The guide the links point to, and one source per shape, each long enough to be analysed: the filler,
  // of words found nowhere else, stands in a paragraph of its own after the shape and tells the sources apart.
  const auto guide = rest("POST", "/wp-json/wp/v2/posts",
                          {{"title", kGuideTitle},
                           {"content", "<p>Boots, jackets and poles for every trail. " + filler(kGuideWords, 110) +
                                           "</p>"},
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
    const std::string html = c.raw + (c.raw.starts_with("<!--") ? paragraph_block(words) : words);
    auto made = rest("POST", "/wp-json/wp/v2/posts", {{"title", c.shape}, {"content", html}, {"status", "publish"}});
    posts[i].id = made.value("id", std::int64_t{-1});
    ASSERT_GT(posts[i].id, 0) << c.shape;
    std::tie(posts[i].raw, posts[i].rendered) = read_post(posts[i].id);
    ASSERT_EQ(posts[i].raw, html) << c.shape;
    ASSERT_NE(posts[i].raw, posts[i].rendered) << c.shape;
    // The fixture holds: WordPress shows the phrase as body text, and the archives block prints a list.
    const std::string page = brief(posts[i].rendered, posts[i].words);
    if (!c.phrase.empty()) {
      EXPECT_NE(page.find(c.phrase), std::string::npos) << c.shape << ": " << page;
    }
    if (c.raw == labels) {
      EXPECT_EQ(count_of(page, "wp-block-archives-list"), 2u) << page;
    }
  }
  EXPECT_EQ(count_of(brief(posts.back().rendered, posts.back().words), "Our trail shoes last"), 1u)
      << "the hidden paragraph is shown";

  testing::AppFixture app;
  testing::ApiKeyStoreGuard keys(*app.state->db);
  // Every row is its own statement by design; without this each one waits for the disk.
  ASSERT_TRUE(execute(*app.state->db, "PRAGMA synchronous = OFF"));
  testing::OpenAiFake vendor;
  auto redirect = vendor.redirect();
  // The guide lies on the topic axis, every source close around it: the guide is each source's nearest.
  vendor.set_embedder([](const std::string& text) {
    return testing::axis_embedding(text, kDimension, 0, text.find(kGuideWords) != std::string::npos ? 0.0f : 0.02f);
  });
  // Each source's own anchor for the guide, the source told by its filler.
  vendor.set_chat_responder([&](const std::string& prompt) -> std::string {
    if (prompt.starts_with("You are analyzing a website"))
      return R"({"site_type":"blog","niche":"hiking","audience":"hikers","tone":"friendly","themes":["gear"],"content_style":"guides","confidence":0.8})";
    if (prompt.starts_with("Find an anchor text phrase")) {
      const std::string source = testing::text_between(prompt, "SOURCE CONTENT:\n", "\n\nTARGET PAGE:");
      if (testing::text_between(prompt, "\nTitle: ", "\n") == kGuideTitle)
        for (std::size_t i = 0; i < cases.size(); ++i)
          if (source.find("ridge" + std::to_string(i) + "x") != std::string::npos)
            return json{{"anchor", cases[i].anchor}, {"reasoning", "on topic"}, {"confidence", 0.9}}.dump();
      return R"({"anchor": null, "reasoning": "no suitable phrase found", "confidence": 0})";
    }
    return testing::text_between(prompt, "INPUT MARKDOWN:\n\n", "\n\n---\n\nCLEANED MARKDOWN:");
  });
  ASSERT_TRUE(set_secret(*app.state->db, kAppIdentifier, api_key_entry("openai"), "sk-live"));
  auto added = app.call("add_site", json{{"request", {{"name", "Live visible places"}, {"url", base()},
                                                      {"username", "admin"}, {"app_password", password()}}}});
  ASSERT_TRUE(added.ok) << added.error();
  const std::string site = added.value["id"];
  auto synced = app.call("sync_and_analyze_site", json{{"siteId", site}}, std::chrono::minutes(3));
  ASSERT_TRUE(synced.ok) << synced.error();

  // The analysis proposes the guide to each shape with a visible place, and to no other.
  std::set<std::tuple<std::int64_t, std::int64_t, std::string>> expected, proposed;
  for (std::size_t i = 0; i < cases.size(); ++i)
    if (!cases[i].phrase.empty()) expected.emplace(posts[i].id, guide, cases[i].anchor);
  auto rows = list_opportunities_paged(*app.state->db, site, std::string("pending"), std::nullopt, std::nullopt);
  ASSERT_TRUE(rows);
  for (const auto& o : *rows) proposed.emplace(o.source_post_id, o.target_post_id, o.keyword);
  EXPECT_EQ(proposed, expected);

  // Every shape gets its own row, as an analysis of an earlier version could have left it.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Opportunity row;
    row.id = "visible-" + std::to_string(posts[i].id);
    row.site_id = site;
    row.source_post_id = posts[i].id;
    row.target_post_id = guide;
    row.keyword = cases[i].anchor;
    row.score = 0.8;
    row.status = "pending";
    row.created_at = "2024-01-01T00:00:00Z";
    ASSERT_TRUE(insert_opportunity(*app.state->db, row));
  }

  const std::string link_open = "<a href=\"" +
                                rest("GET", "/wp-json/wp/v2/posts/" + std::to_string(guide) + "?_fields=link")["link"]
                                    .get<std::string>() +
                                "\">";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Post& post = posts[i];
    SCOPED_TRACE(c.shape + " (post " + std::to_string(post.id) + ")");
    const std::string id = "visible-" + std::to_string(post.id);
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
      EXPECT_EQ(preview.value["can_apply"], false) << preview.value.dump();
      EXPECT_EQ(applied.value["success"], false) << message;
      EXPECT_EQ(raw, before_raw) << "written";
      EXPECT_EQ(row.status, "pending");
      continue;
    }
    EXPECT_EQ(preview.value["can_apply"], true) << preview.value.dump();
    EXPECT_NE(preview.value["modified_excerpt"].get<std::string>().find(
                  with_link_in(c.phrase, c.phrase, c.shown, link_open)),
              std::string::npos)
        << preview.value.dump();
    EXPECT_EQ(applied.value["success"], true) << message;
    EXPECT_EQ(row.status, "applied");
    EXPECT_EQ(raw, with_link_in(before_raw, c.phrase, c.shown, link_open));
    // The page shows the link once, at the first place of the phrase, and is otherwise as before. The archives
    // block lists the months of the posts, which the apply leaves as they were.
    EXPECT_EQ(rendered, with_link_in(before_rendered, c.phrase, c.shown, link_open));
    EXPECT_EQ(count_of(rendered, link_open), 1u) << rendered;
  }
}

}  // namespace
}  // namespace orvane
