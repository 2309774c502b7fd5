// The whole loop against a real WordPress: sync and analyse the seeded site through the dispatcher (the AI
// vendor is the loopback OpenAI fake), apply one suggestion and then a batch, and read every item back in the
// edit context: each link stands in its post's raw content once, no other byte and no other item changed, and
// an author's Application Password on an administrator's post is refused without writing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "base/identity.hpp"
#include "live/live_wordpress.hpp"
#include "logging/log_buffer.hpp"
#include "storage/db/opportunities.hpp"
#include "storage/db/statement.hpp"
#include "storage/secrets.hpp"
#include "support/ai_fakes.hpp"
#include "support/app_fixture.hpp"
#include "support/left_site_texts.hpp"
#include "wordpress/client.hpp"

namespace orvane {
namespace {

using nlohmann::json;

constexpr std::size_t kDimension = 1536;

// Texts about the tests' topics (coffee, trail shoes) lie close together; the seeded filler is spread around
// them (cosine about 0.9 to the topic texts, lower among itself), so the topic posts are each other's nearest
// neighbours.
std::vector<float> topic_embedding(const std::string& text) {
  const bool topic = text.find("espresso") != std::string::npos || text.find("burr") != std::string::npos ||
                     text.find("pour over") != std::string::npos || text.find("trail shoes") != std::string::npos;
  return testing::axis_embedding(text, kDimension, 0, topic ? 0.02f : 0.5f);
}

// Target title -> the anchor the chat model proposes for it wherever the source's text holds it.
const std::map<std::string, std::string> kAnchors = {
    {"Choosing a burr grinder", "burr grinder"},
    {"Espresso at home", "espresso at home"},
    {"The pour over method", "pour over method"},
    {"Trail shoes guide", "trail shoes"},
};

std::string chat_model(const std::string& prompt) {
  if (prompt.starts_with("You are analyzing a website"))
    return R"({"site_type":"blog","niche":"coffee","audience":"home baristas","tone":"friendly","themes":["espresso"],"content_style":"guides","confidence":0.8})";
  if (prompt.starts_with("Find an anchor text phrase")) {
    const std::string source = testing::text_between(prompt, "SOURCE CONTENT:\n", "\n\nTARGET PAGE:");
    auto it = kAnchors.find(testing::text_between(prompt, "\nTitle: ", "\n"));
    if (it != kAnchors.end() && source.find(it->second) != std::string::npos)
      return json{{"anchor", it->second}, {"reasoning", "on topic"}, {"confidence", 0.9}}.dump();
    return R"({"anchor": null, "reasoning": "no suitable phrase found", "confidence": 0})";
  }
  return testing::text_between(prompt, "INPUT MARKDOWN:\n\n", "\n\n---\n\nCLEANED MARKDOWN:");
}

std::string filler(const std::string& seed, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += " " + seed + std::to_string(i);
  return out;
}

// The log since the start of the process, for the message of a failed expectation.
std::string logged_lines() {
  std::string out;
  for (const auto& e : log_buffer()->all()) out += e.level + " " + e.target + ": " + e.message + "\n";
  return out;
}

// Whether an `a` start tag stands in rendered HTML while another one is still open (read by tag, as WordPress
// writes them: lower case, no `a` in comments or attributes).
bool nests_links(const std::string& html) {
  int open = 0;
  for (std::size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
    if (html.compare(at, 3, "<a ") == 0 || html.compare(at, 3, "<a>") == 0) {
      if (++open > 1) return true;
    } else if (html.compare(at, 4, "</a>") == 0) {
      open = std::max(0, open - 1);
    }
  }
  return false;
}

class ApplyLive : public testing::LiveWordPressFixture {
 protected:
  std::int64_t create(const std::string& endpoint, const std::string& title, const std::string& html) {
    auto made = rest(admin(), "POST", "/wp-json/wp/v2/" + endpoint,
                     {{"title", title}, {"content", html}, {"status", "publish"}});
    return made.value("id", std::int64_t{-1});
  }

  // id -> (raw content, modified time) of every post and page in any status but trash.
  std::map<std::int64_t, std::pair<std::string, std::string>> snapshot() {
    std::map<std::int64_t, std::pair<std::string, std::string>> out;
    for (const char* endpoint : {"posts", "pages"}) {
      for (int page = 1;; ++page) {
        auto items = rest(admin(), "GET",
                          std::string("/wp-json/wp/v2/") + endpoint + "?context=edit&status=any&per_page=100&page=" +
                              std::to_string(page) + "&_fields=id,content,modified_gmt");
        if (!items.is_array() || items.empty()) break;
        for (const auto& item : items)
          out[item["id"]] = {item["content"]["raw"].get<std::string>(), item["modified_gmt"].get<std::string>()};
        if (items.size() < 100) break;
      }
    }
    return out;
  }

  // Every post and page of `before` but those of `ours` is as it was, and none was added.
  void expect_only_written(const std::map<std::int64_t, std::pair<std::string, std::string>>& before,
                           const std::vector<std::int64_t>& ours) {
    const auto after = snapshot();
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [id, item] : after) {
      if (std::find(ours.begin(), ours.end(), id) == ours.end()) {
        EXPECT_EQ(item, before.at(id)) << "item " << id << " was written";
      }
    }
  }

  // A suggestion stored as an analysis would have left it.
  static void seed_opportunity(testing::AppFixture& app, const std::string& id, const std::string& site,
                               std::int64_t source, std::int64_t target, const std::string& keyword,
                               const std::string& status) {
    Opportunity row;
    row.id = id;
    row.site_id = site;
    row.source_post_id = source;
    row.target_post_id = target;
    row.keyword = keyword;
    row.score = 0.8;
    row.status = status;
    row.created_at = "2024-01-01T00:00:00Z";
    ASSERT_TRUE(insert_opportunity(*app.state->db, row)) << id;
  }
};

// `html` with the link around `keyword` inside the one `phrase` that holds it; unchanged without the phrase.
std::string with_link_in(std::string html, const std::string& phrase, const std::string& keyword,
                         const std::string& link_open) {
  const auto at = html.find(phrase);
  if (at == std::string::npos) return html;
  const auto word = phrase.find(keyword);
  html.replace(at + word, keyword.size(), link_open + keyword + "</a>");
  return html;
}

TEST_F(ApplyLive, SyncThenApplyOneAndABatchThenAnAuthorIsRefused) {
  // Three coffee items long enough to be sources, and an author whose password may edit only their own posts.
  const std::string espresso_html =
      "<!-- wp:paragraph -->\n<p>Making espresso at home starts with a burr grinder, and the pour over method is "
      "its gentle cousin.</p>\n<!-- /wp:paragraph -->\n\n<!-- wp:paragraph -->\n<p>" + filler("crema", 110) +
      "</p>\n<!-- /wp:paragraph -->";
  const auto espresso = create("posts", "Espresso at home", espresso_html);
  const auto grinder = create("posts", "Choosing a burr grinder",
                              "<p>Whether you pull espresso at home or brew by hand, grind size is everything." +
                                  filler("burr", 110) + "</p>");
  const auto page = create("pages", "The pour over method",
                           "<p>Pour slowly in circles; a burr grinder set coarse keeps it sweet." + filler("pour", 110) +
                               "</p>");
  ASSERT_GT(espresso, 0);
  ASSERT_GT(grinder, 0);
  ASSERT_GT(page, 0);
  auto writer = rest(admin(), "POST", "/wp-json/wp/v2/users",
                     {{"username", "writer"}, {"email", "writer@example.com"}, {"password", "Writer-pass-123!"},
                      {"roles", {"author"}}});
  auto writer_key = rest(admin(), "POST", "/wp-json/wp/v2/users/" + std::to_string(writer["id"].get<int>()) +
                                              "/application-passwords",
                         {{"name", "orvane-writer"}});
  ASSERT_TRUE(writer_key.contains("password")) << writer_key.dump();
  const auto before = snapshot();

  testing::AppFixture app;
  testing::ApiKeyStoreGuard keys(*app.state->db);
  // Every row is its own statement by design; without this each one waits for the disk.
  ASSERT_TRUE(execute(*app.state->db, "PRAGMA synchronous = OFF"));
  testing::OpenAiFake vendor;
  auto redirect = vendor.redirect();
  vendor.set_embedder(topic_embedding);
  vendor.set_chat_responder(chat_model);
  ASSERT_TRUE(set_secret(*app.state->db, kAppIdentifier, api_key_entry("openai"), "sk-live"));

  auto added = app.call("add_site", json{{"request", {{"name", "Live coffee"}, {"url", base()}, {"username", "admin"},
                                                      {"app_password", password()}}}});
  ASSERT_TRUE(added.ok) << added.error();
  const std::string site = added.value["id"];

  const auto started = std::chrono::steady_clock::now();
  auto synced = app.call("sync_and_analyze_site", json{{"siteId", site}}, std::chrono::minutes(3));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(synced.ok) << synced.error();
  RecordProperty("sync_ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_EQ(synced.value["posts_crawled"], 108 + 2 + 1 + 1);  // the seeded posts and page, and ours
  EXPECT_EQ(synced.value["site_profile"]["niche"], "coffee");
  const auto events = app.events_named("sync_progress");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().payload["phase"], "complete");
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const auto& e) { return e.payload["phase"] == "complete"; }),
            1);

  // espresso -> grinder, espresso -> page, grinder -> espresso, page -> grinder.
  auto rows = list_opportunities_paged(*app.state->db, site, std::string("pending"), std::nullopt, std::nullopt);
  ASSERT_TRUE(rows);
  std::map<std::pair<std::int64_t, std::int64_t>, Opportunity> by_pair;
  for (const auto& o : *rows) by_pair[{o.source_post_id, o.target_post_id}] = o;
  std::string asked;
  for (const auto& r : vendor.requests()) {
    auto body = r.json();
    if (!body.is_object() || !body.contains("messages")) continue;
    std::string prompt = body["messages"].back()["content"];
    if (prompt.starts_with("Find an anchor")) asked += prompt.substr(0, 4000) + "\n=====\n";
  }
  ASSERT_EQ(synced.value["opportunities_found"], 4) << asked << logged_lines();
  ASSERT_EQ(by_pair.size(), 4u);
  // A pair the analysis did not find fails with what it did find and what it asked, not with map::at.
  std::string found;
  for (const auto& [pair, o] : by_pair)
    found += fmt::format("{} -> {} '{}'\n", pair.first, pair.second, o.keyword);
  for (const auto& pair : {std::pair{espresso, grinder}, std::pair{espresso, page}, std::pair{grinder, espresso},
                           std::pair{page, grinder}})
    ASSERT_TRUE(by_pair.count(pair)) << "no suggestion " << pair.first << " -> " << pair.second << "; found:\n"
                                     << found << asked << logged_lines();
  const auto& to_grinder = by_pair.at({espresso, grinder});
  const auto& to_page = by_pair.at({espresso, page});
  const auto& back = by_pair.at({grinder, espresso});
  const auto& from_page = by_pair.at({page, grinder});

  auto one = app.call("apply_opportunity", json{{"opportunityId", to_grinder.id}});
  ASSERT_TRUE(one.ok) << one.error();
  EXPECT_EQ(one.value["success"], true) << one.value.dump();
  auto batch = app.call("apply_opportunities_batch", json{{"opportunityIds", {back.id, from_page.id}}});
  ASSERT_TRUE(batch.ok) << batch.error();
  EXPECT_EQ(batch.value["succeeded"], 2) << batch.value.dump();

  auto link = [&](std::int64_t target, const std::string& keyword) {
    auto record = rest(admin(), "GET", "/wp-json/wp/v2/" + std::string(target == page ? "pages/" : "posts/") +
                                           std::to_string(target) + "?_fields=link");
    return "<a href=\"" + record["link"].get<std::string>() + "\">" + keyword + "</a>";
  };
  auto with_link = [](std::string html, const std::string& keyword, const std::string& anchor) {
    html.replace(html.find(keyword), keyword.size(), anchor);
    return html;
  };
  const auto after = snapshot();
  ASSERT_EQ(after.size(), before.size());
  std::map<std::int64_t, std::string> expected_changes = {
      {espresso, with_link(before.at(espresso).first, "burr grinder", link(grinder, "burr grinder"))},
      {grinder, with_link(before.at(grinder).first, "espresso at home", link(espresso, "espresso at home"))},
      {page, with_link(before.at(page).first, "burr grinder", link(grinder, "burr grinder"))},
  };
  for (const auto& [id, item] : after) {
    auto changed = expected_changes.find(id);
    if (changed == expected_changes.end()) {
      EXPECT_EQ(item, before.at(id)) << "item " << id << " was written";  // drafts, private and other posts too
      continue;
    }
    EXPECT_EQ(item.first, changed->second) << "item " << id;
  }

  // The author's password on the administrator's post: refused before anything is written.
  ASSERT_TRUE(execute(*app.state->db, "UPDATE sites SET username = 'writer' WHERE id = ?1", site));
  ASSERT_TRUE(set_secret(*app.state->db, kAppIdentifier, wp_password_entry(site), writer_key["password"].get<std::string>()));
  auto refused = app.call("apply_opportunity", json{{"opportunityId", to_page.id}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error(),
            "Failed to fetch current content: Fetching post content: Permission denied. The WordPress user of this "
            "Application Password may not edit this post (it lacks the edit_post permission). Use an Application "
            "Password of a user whose role may edit it, such as an Editor or Administrator.");
  EXPECT_EQ(snapshot(), after);
  EXPECT_EQ((**get_opportunity(*app.state->db, to_page.id)).status, "pending");
}

// Raw content as the block editor stores it, where shortcodes and embeds are still text. Each post holds its
// keyword first inside WordPress markup (a core shortcode's attribute, a custom shortcode's text attribute, an
// embed block's address, a bare address line, a heading, the content of a shortcode that renders it inside a
// link or as code, a preformatted block) and then once in a paragraph: the preview and the apply both take the
// paragraph, the raw content gains exactly that link, WordPress renders every shortcode and embed as before,
// and no link stands inside another.
TEST_F(ApplyLive, LinksLandInTheParagraphNeverInsideShortcodesAddressesOrHeadings) {
  struct Case {
    std::string title;
    std::string markup;   // what comes before the paragraph
    std::string keyword;  // as it stands in the paragraph "<p>Our {keyword} ...</p>"
    std::string marker;   // a piece of WordPress's rendering of the markup, the same before and after
  };
  struct Post {
    std::int64_t id = -1;
    std::string raw, rendered;  // before the apply
  };
  const std::vector<Case> cases = {
      {"Core shortcode", "<!-- wp:shortcode -->\n[audio src=\"https://media.test/trail-run.mp3\"]\n<!-- /wp:shortcode -->",
       "trail", "wp-audio-shortcode"},
      {"Custom shortcode",
       "<!-- wp:shortcode -->\n[orvane_button text=\"Buy trail shoes\" url=\"/shop/\"]\n<!-- /wp:shortcode -->",
       "trail shoes", "<a class=\"orvane-button\" href=\"/shop/\">Buy trail shoes</a>"},
      {"Embed block",
       "<!-- wp:embed {\"url\":\"https://video.test/trail-run\",\"type\":\"video\",\"providerNameSlug\":\"video-test\"} "
       "-->\n<figure class=\"wp-block-embed is-type-video is-provider-video-test\"><div "
       "class=\"wp-block-embed__wrapper\">\nhttps://video.test/trail-run\n</div></figure>\n<!-- /wp:embed -->",
       "trail", "https://video.test/trail-run"},
      {"Bare address line", "Watch the clip first.\n\nhttps://video.test/trail-run\n", "trail",
       "https://video.test/trail-run"},
      {"Heading first",
       "<!-- wp:heading -->\n<h2 class=\"wp-block-heading\">Trail shoes for rocky ground</h2>\n<!-- /wp:heading -->",
       "trail shoes", "Trail shoes for rocky ground</h2>"},
      {"Dotted shortcode name",
       "<!-- wp:shortcode -->\n[orvane.badge text=\"Buy trail shoes\"]\n<!-- /wp:shortcode -->", "trail shoes",
       "<a class=\"orvane-badge\" href=\"/badges/\">Buy trail shoes</a>"},
      // Enclosed content is the shortcode's: a link there would stand inside the shortcode's own link.
      {"Enclosing link shortcode",
       "<!-- wp:shortcode -->\n[orvane_link url=\"/shop/\"]Buy trail shoes[/orvane_link]\n<!-- /wp:shortcode -->",
       "trail shoes", "<a class=\"orvane-link\" href=\"/shop/\">Buy trail shoes</a>"},
      {"Code shortcode", "<!-- wp:shortcode -->\n[orvane_code]trail shoes size 44[/orvane_code]\n<!-- /wp:shortcode -->",
       "trail shoes", "<code class=\"orvane-code\">trail shoes size 44</code>"},
      {"Preformatted block",
       "<!-- wp:preformatted -->\n<pre class=\"wp-block-preformatted\">trail shoes: 2 pairs</pre>\n<!-- /wp:preformatted -->",
       "trail shoes", "<pre class=\"wp-block-preformatted\">trail shoes: 2 pairs</pre>"},
  };
  auto paragraph = [](const std::string& keyword) { return "<p>Our " + keyword + " last for years.</p>"; };
  std::vector<Post> posts(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Block content keeps its paragraph in a block; the bare address line is classic content throughout.
    const bool blocks = c.markup.starts_with("<!--");
    posts[i].id = create("posts", c.title,
                  blocks ? c.markup + "\n\n<!-- wp:paragraph -->\n" + paragraph(c.keyword) + "\n<!-- /wp:paragraph -->"
                         : c.markup + "\n" + paragraph(c.keyword));
    ASSERT_GT(posts[i].id, 0) << c.title;
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::tie(posts[i].raw, posts[i].rendered) = read_post(posts[i].id);
    EXPECT_NE(posts[i].rendered.find(cases[i].marker), std::string::npos) << cases[i].title << ": " << posts[i].rendered;
  }
  const auto before = snapshot();

  testing::AppFixture app;
  auto added = app.call("add_site", json{{"request", {{"name", "Live markup"}, {"url", base()}, {"username", "admin"},
                                                      {"app_password", password()}}}});
  ASSERT_TRUE(added.ok) << added.error();
  const std::string site = added.value["id"];
  auto crawled = app.call("crawl_site", json{{"siteId", site}}, std::chrono::minutes(2));
  ASSERT_TRUE(crawled.ok) << crawled.error();

  const std::int64_t target = id_of("Brewing guide");
  const std::string target_link = link_of(target);
  ASSERT_FALSE(target_link.empty());
  for (std::size_t i = 0; i < cases.size(); ++i)
    seed_opportunity(app, "markup-" + std::to_string(posts[i].id), site, posts[i].id, target, cases[i].keyword,
                     "approved");

  const std::string link_open = "<a href=\"" + target_link + "\">";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string id = "markup-" + std::to_string(posts[i].id);
    auto preview = app.call("preview_opportunity_apply", json{{"opportunityId", id}});
    ASSERT_TRUE(preview.ok) << preview.error();
    EXPECT_EQ(preview.value["can_apply"], true) << c.title << ": " << preview.value.dump();
    EXPECT_NE(preview.value["modified_excerpt"].get<std::string>().find("Our " + link_open + c.keyword + "</a> last"),
              std::string::npos)
        << c.title << ": " << preview.value.dump();
    auto applied = app.call("apply_opportunity", json{{"opportunityId", id}});
    ASSERT_TRUE(applied.ok) << applied.error();
    EXPECT_EQ(applied.value["success"], true) << c.title << ": " << applied.value.dump();
  }

  auto linked = [&](std::string html, const std::string& keyword) {
    const std::string plain = "Our " + keyword + " last";
    const auto at = html.find(plain);
    if (at != std::string::npos) html.replace(at, plain.size(), "Our " + link_open + keyword + "</a> last");
    return html;
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const auto [raw, rendered] = read_post(posts[i].id);
    EXPECT_EQ(raw, linked(posts[i].raw, c.keyword)) << c.title;
    EXPECT_EQ(rendered, linked(posts[i].rendered, c.keyword)) << c.title;  // every shortcode and embed renders as before
    EXPECT_NE(rendered.find(c.marker), std::string::npos) << c.title << ": " << rendered;
    EXPECT_FALSE(nests_links(rendered)) << c.title << ": " << rendered;
  }
  std::vector<std::int64_t> ours;
  for (const Post& p : posts) ours.push_back(p.id);
  expect_only_written(before, ours);
}

// Prose that page builders and themes keep inside their shortcodes, and prose that holds brackets no shortcode
// claims, as their posts store it. Where WordPress renders the keyword as body text, the preview shows the link
// and the apply writes it there: the raw content gains that one link, the preview's excerpt is a slice of what
// was written, and WordPress renders the same page with the link at that text. Where it renders the keyword
// inside a link, as code or from an attribute, the preview says no and the apply writes nothing.
TEST_F(ApplyLive, WrappedProseTakesTheLinkWhereThePreviewShowedIt) {
  enum class Outcome { Linked, Refused };
  struct Case {
    std::string layout;
    std::string raw;      // the post's content as stored
    std::string keyword;
    std::string phrase;   // Linked: the text holding the keyword once where the link lands, once in the post
    Outcome outcome;
  };
  const std::string prose = "Our trail shoes last for years.";
  const std::string at_prose = "Our trail shoes last";
  const std::vector<Case> cases = {
      {"Builder row, column and text",
       "[orvane_row][orvane_column][orvane_text]<p>" + prose + "</p>[/orvane_text][/orvane_column][/orvane_row]",
       "trail shoes", at_prose, Outcome::Linked},
      {"Nested builder sections",
       "[orvane_section][orvane_row][orvane_column][orvane_text]Light and quick on gravel.[/orvane_text]"
       "[/orvane_column][/orvane_row][/orvane_section][orvane_section][orvane_row][orvane_column][orvane_row_inner]"
       "[orvane_column_inner][orvane_text]" + prose + "[/orvane_text][/orvane_column_inner][/orvane_row_inner]"
       "[/orvane_column][/orvane_row][/orvane_section]",
       "trail shoes", at_prose, Outcome::Linked},
      {"Theme columns",
       "<!-- wp:shortcode -->\n[orvane_columns][orvane_col]Light and quick on gravel.[/orvane_col][orvane_col]" + prose +
           "[/orvane_col][/orvane_columns]\n<!-- /wp:shortcode -->",
       "trail shoes", at_prose, Outcome::Linked},
      {"Tabs",
       "[orvane_tabs]\n[orvane_tab title=\"Care\"]Rinse them in cold water.[/orvane_tab]\n[orvane_tab title=\"Wear\"]" +
           prose + "[/orvane_tab]\n[/orvane_tabs]",
       "trail shoes", at_prose, Outcome::Linked},
      {"Link wrapper before a paragraph",
       "[orvane_link url=\"/shop/\"]Buy trail shoes[/orvane_link]\n\n<p>" + prose + "</p>", "trail shoes", at_prose,
       Outcome::Linked},
      {"Link wrapper before wrapped prose",
       "[orvane_link url=\"/shop/\"]Buy trail shoes[/orvane_link][orvane_row][orvane_column][orvane_text]" + prose +
           "[/orvane_text][/orvane_column][/orvane_row]",
       "trail shoes", at_prose, Outcome::Linked},
      {"Sic in prose", "<p>The label reads trial [sic] shoes, and our trail shoes last for years.</p>", "trail shoes",
       "our trail shoes last", Outcome::Linked},
      {"Bracketed update", "<p>[Update: trail shoes are back in stock]</p>\n<p>Rinse them in cold water.</p>",
       "trail shoes", "[Update: trail shoes are", Outcome::Linked},
      {"Half-open interval before block JSON",
       "<!-- wp:paragraph -->\n<p>Scores fall in [0, 1) for our trail shoes on every run.</p>\n<!-- /wp:paragraph -->"
       "\n\n<!-- wp:paragraph {\"className\":\"x[1]\"} -->\n<p class=\"x[1]\">Rinse them in cold water.</p>\n"
       "<!-- /wp:paragraph -->",
       "trail shoes", "for our trail shoes on", Outcome::Linked},
      {"Link wrapper alone", "[orvane_link url=\"/shop/\"]Buy trail shoes today[/orvane_link]", "trail shoes", "",
       Outcome::Refused},
      {"Code wrapper alone", "[orvane_code]trail shoes size 44[/orvane_code]", "trail shoes", "", Outcome::Refused},
      {"Text from an attribute", "[orvane_notice text=\"" + prose + "\"]", "trail shoes", "", Outcome::Refused},
  };
  struct Post {
    std::int64_t id = -1;
    std::string raw, rendered;  // before the apply
  };
  std::vector<Post> posts(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    posts[i].id = create("posts", cases[i].layout, cases[i].raw);
    ASSERT_GT(posts[i].id, 0) << cases[i].layout;
    std::tie(posts[i].raw, posts[i].rendered) = read_post(posts[i].id);
    ASSERT_EQ(posts[i].raw, cases[i].raw) << cases[i].layout;
    // The fixture holds: WordPress shows the linked text once, as the case says.
    if (cases[i].outcome == Outcome::Linked) {
      const auto shown = posts[i].rendered.find(cases[i].phrase);
      ASSERT_NE(shown, std::string::npos) << cases[i].layout << ": " << posts[i].rendered;
      ASSERT_EQ(posts[i].rendered.find(cases[i].phrase, shown + 1), std::string::npos) << cases[i].layout;
    }
  }
  const auto before = snapshot();

  testing::AppFixture app;
  auto added = app.call("add_site", json{{"request", {{"name", "Live wrappers"}, {"url", base()}, {"username", "admin"},
                                                      {"app_password", password()}}}});
  ASSERT_TRUE(added.ok) << added.error();
  const std::string site = added.value["id"];
  auto crawled = app.call("crawl_site", json{{"siteId", site}}, std::chrono::minutes(2));
  ASSERT_TRUE(crawled.ok) << crawled.error();

  const std::int64_t target = id_of("Brewing guide");
  const std::string link_open = "<a href=\"" + link_of(target) + "\">";
  for (std::size_t i = 0; i < cases.size(); ++i)
    seed_opportunity(app, "wrapped-" + std::to_string(posts[i].id), site, posts[i].id, target, cases[i].keyword,
                     "pending");

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string id = "wrapped-" + std::to_string(posts[i].id);
    auto preview = app.call("preview_opportunity_apply", json{{"opportunityId", id}});
    ASSERT_TRUE(preview.ok) << c.layout << ": " << preview.error();
    auto applied = app.call("apply_opportunity", json{{"opportunityId", id}});
    ASSERT_TRUE(applied.ok) << c.layout << ": " << applied.error();
    const auto [raw, rendered] = read_post(posts[i].id);
    const auto row = **get_opportunity(*app.state->db, id);

    if (c.outcome == Outcome::Refused) {
      EXPECT_EQ(preview.value["can_apply"], false) << c.layout << ": " << preview.value.dump();
      EXPECT_EQ(applied.value["success"], false) << c.layout << ": " << applied.value.dump();
      EXPECT_EQ(snapshot().at(posts[i].id), before.at(posts[i].id)) << c.layout << " was written";
      EXPECT_EQ(row.status, "pending") << c.layout;
      continue;
    }
    EXPECT_EQ(preview.value["can_apply"], true) << c.layout << ": " << preview.value.dump();
    EXPECT_EQ(applied.value["success"], true) << c.layout << ": " << applied.value.dump();
    EXPECT_EQ(row.status, "applied") << c.layout;
    EXPECT_EQ(raw, with_link_in(posts[i].raw, c.phrase, c.keyword, link_open)) << c.layout;
    // The preview showed the place the apply wrote: its excerpt (after the leading "...") is a slice of the
    // written content, and holds the link at the phrase.
    const std::string shown = preview.value["modified_excerpt"].get<std::string>();
    EXPECT_TRUE(shown.starts_with("...")) << c.layout << ": " << shown;
    EXPECT_NE(raw.find(shown.substr(std::min<std::size_t>(3, shown.size()))), std::string::npos)
        << c.layout << ": " << shown << "\nwritten: " << raw;
    EXPECT_NE(shown.find(with_link_in(c.phrase, c.phrase, c.keyword, link_open)), std::string::npos)
        << c.layout << ": " << shown;
    // WordPress renders the page as before, with the link at the text the reader sees, in no other link.
    EXPECT_EQ(rendered, with_link_in(posts[i].rendered, c.phrase, c.keyword, link_open)) << c.layout;
    EXPECT_FALSE(nests_links(rendered)) << c.layout << ": " << rendered;
  }

  std::vector<std::int64_t> ours;
  for (const Post& p : posts) ours.push_back(p.id);
  expect_only_written(before, ours);
}

// A suggestion the apply refuses (the keyword stands only where WordPress renders it inside a link, as code,
// or from a shortcode's attribute) is not proposed again by the next analysis, while wrapped prose beside it
// keeps its suggestion.
TEST_F(ApplyLive, ARefusedSuggestionIsNotProposedAgain) {
  const std::string body = filler("stride", 110);
  const auto guide = create("posts", "Trail shoes guide", "<p>Grip, drop and fit decide which trail shoes suit you." + body + "</p>");
  const auto wrapped = create("posts", "Wrapped prose",
                              "[orvane_row][orvane_column][orvane_text]<p>Our trail shoes last for years." + body +
                                  "</p>[/orvane_text][/orvane_column][/orvane_row]");
  const std::vector<std::pair<std::string, std::string>> refused_layouts = {
      {"Shop link", "[orvane_link url=\"/shop/\"]Buy trail shoes today[/orvane_link]\n\n<p>" + body + "</p>"},
      {"Size table", "[orvane_code]trail shoes size 44[/orvane_code]\n\n<p>" + body + "</p>"},
      {"Notice", "[orvane_notice text=\"Our trail shoes last for years.\"]\n\n<p>" + body + "</p>"},
  };
  ASSERT_GT(guide, 0);
  ASSERT_GT(wrapped, 0);
  std::map<std::int64_t, std::string> refused;  // id -> title
  for (const auto& [title, html] : refused_layouts) {
    const auto id = create("posts", title, html);
    ASSERT_GT(id, 0) << title;
    refused[id] = title;
  }

  testing::AppFixture app;
  testing::ApiKeyStoreGuard keys(*app.state->db);
  ASSERT_TRUE(execute(*app.state->db, "PRAGMA synchronous = OFF"));
  testing::OpenAiFake vendor;
  auto redirect = vendor.redirect();
  vendor.set_embedder(topic_embedding);
  vendor.set_chat_responder(chat_model);
  ASSERT_TRUE(set_secret(*app.state->db, kAppIdentifier, api_key_entry("openai"), "sk-live"));
  auto added = app.call("add_site", json{{"request", {{"name", "Live refusals"}, {"url", base()}, {"username", "admin"},
                                                      {"app_password", password()}}}});
  ASSERT_TRUE(added.ok) << added.error();
  const std::string site = added.value["id"];

  // (source, target, keyword) of every pending suggestion, one entry per row.
  auto pending = [&] {
    std::multiset<std::tuple<std::int64_t, std::int64_t, std::string>> out;
    auto rows = list_opportunities_paged(*app.state->db, site, std::string("pending"), std::nullopt, std::nullopt);
    EXPECT_TRUE(rows);
    if (rows)
      for (const auto& o : *rows) out.emplace(o.source_post_id, o.target_post_id, o.keyword);
    return out;
  };
  const std::multiset<std::tuple<std::int64_t, std::int64_t, std::string>> only_wrapped = {
      {wrapped, guide, "trail shoes"}};

  auto synced = app.call("sync_and_analyze_site", json{{"siteId", site}}, std::chrono::minutes(3));
  ASSERT_TRUE(synced.ok) << synced.error();
  EXPECT_EQ(pending(), only_wrapped) << logged_lines();

  // Suggestions an earlier analysis left for the refused layouts: the preview says no, the apply writes nothing.
  const auto before = snapshot();
  for (const auto& [id, title] : refused) {
    const std::string row = "earlier-" + std::to_string(id);
    seed_opportunity(app, row, site, id, guide, "trail shoes", "pending");
    auto preview = app.call("preview_opportunity_apply", json{{"opportunityId", row}});
    ASSERT_TRUE(preview.ok) << title << ": " << preview.error();
    EXPECT_EQ(preview.value["can_apply"], false) << title << ": " << preview.value.dump();
    auto applied = app.call("apply_opportunity", json{{"opportunityId", row}});
    ASSERT_TRUE(applied.ok) << title << ": " << applied.error();
    EXPECT_EQ(applied.value["success"], false) << title << ": " << applied.value.dump();
    EXPECT_EQ((**get_opportunity(*app.state->db, row)).status, "pending") << title;
  }
  EXPECT_EQ(snapshot(), before);

  auto analyzed = app.call("analyze_site", json{{"siteId", site}}, std::chrono::minutes(3));
  ASSERT_TRUE(analyzed.ok) << analyzed.error();
  EXPECT_EQ(pending(), only_wrapped) << logged_lines();
}

// Posts that left the public site after the last crawl, their rows still reading published: a target trashed,
// one deleted and one made private, a source given a password and one made private. Each suggestion approved
// before the change writes nothing and says why; a batch goes on past them to the one that still holds; an
// author, whom WordPress answers 403 for another user's private post, is refused towards it as well.
TEST_F(ApplyLive, APostThatLeftThePublicSiteSinceTheLastCrawlTakesNoLink) {
  const std::string body = filler("stride", 110);
  const auto html = [&](const std::string& lead) { return "<p>" + lead + " Pick trail shoes for grip." + body + "</p>"; };
  const auto guide = create("posts", "Trail shoes guide", html("Guide."));
  const auto trashed = create("posts", "Trashed target", html("Trashed."));
  const auto deleted = create("posts", "Deleted target", html("Deleted."));
  const auto hidden = create("posts", "Private target", html("Private."));
  const auto locked = create("posts", "Protected source", html("Locked."));
  const auto withdrawn = create("posts", "Private source", html("Withdrawn."));
  const auto kept = create("posts", "Kept source", html("Kept."));
  auto writer = rest(admin(), "POST", "/wp-json/wp/v2/users",
                     {{"username", "walker"}, {"email", "walker@example.com"}, {"password", "Walker-pass-123!"},
                      {"roles", {"author"}}});
  auto writer_key = rest(admin(), "POST", "/wp-json/wp/v2/users/" + std::to_string(writer["id"].get<int>()) +
                                              "/application-passwords",
                         {{"name", "orvane-walker"}});
  ASSERT_TRUE(writer_key.contains("password")) << writer_key.dump();
  const WpClient walker(base(), "walker", writer_key["password"].get<std::string>());
  const auto own = rest(walker, "POST", "/wp-json/wp/v2/posts",
                        {{"title", "Walker's notes"}, {"content", html("Own.")}, {"status", "publish"}})
                       .value("id", std::int64_t{-1});
  for (auto id : {guide, trashed, deleted, hidden, locked, withdrawn, kept, own}) ASSERT_GT(id, 0);

  testing::AppFixture app;
  ASSERT_TRUE(execute(*app.state->db, "PRAGMA synchronous = OFF"));
  auto added = app.call("add_site", json{{"request", {{"name", "Live left"}, {"url", base()}, {"username", "admin"},
                                                      {"app_password", password()}}}});
  ASSERT_TRUE(added.ok) << added.error();
  const std::string site = added.value["id"];
  auto crawled = app.call("crawl_site", json{{"siteId", site}}, std::chrono::minutes(3));
  ASSERT_TRUE(crawled.ok) << crawled.error();

  struct Case {
    std::string id;
    std::int64_t source;
    std::int64_t target;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"to-trashed", kept, trashed, testing::kTargetUnpublished},
      {"to-deleted", kept, deleted, testing::kTargetUnpublished},
      {"to-private", kept, hidden, testing::kTargetUnpublished},
      {"from-protected", locked, guide, testing::kSourceProtected},
      {"from-private", withdrawn, guide, testing::kSourceUnpublished},
  };
  for (const auto& c : cases) seed_opportunity(app, c.id, site, c.source, c.target, "trail shoes", "approved");
  seed_opportunity(app, "still-holds", site, kept, guide, "trail shoes", "approved");
  seed_opportunity(app, "walker-to-private", site, own, hidden, "trail shoes", "approved");

  rest("DELETE", "/wp-json/wp/v2/posts/" + std::to_string(trashed));
  rest("DELETE", "/wp-json/wp/v2/posts/" + std::to_string(deleted) + "?force=true");
  rest("POST", "/wp-json/wp/v2/posts/" + std::to_string(hidden), {{"status", "private"}});
  rest("POST", "/wp-json/wp/v2/posts/" + std::to_string(locked), {{"password", "letmein"}});
  rest("POST", "/wp-json/wp/v2/posts/" + std::to_string(withdrawn), {{"status", "private"}});
  const auto before = snapshot();
  const auto trashed_before = read_post(trashed);

  for (const auto& c : cases) {
    auto applied = app.call("apply_opportunity", json{{"opportunityId", c.id}});
    ASSERT_TRUE(applied.ok) << c.id << ": " << applied.error();
    EXPECT_EQ(applied.value["success"], false) << c.id;
    EXPECT_EQ(applied.value["message"], c.text) << c.id;
  }
  EXPECT_EQ(snapshot(), before);

  std::vector<std::string> ids;
  for (const auto& c : cases) ids.push_back(c.id);
  ids.push_back("still-holds");
  auto batch = app.call("apply_opportunities_batch", json{{"opportunityIds", ids}});
  ASSERT_TRUE(batch.ok) << batch.error();
  EXPECT_EQ(batch.value["succeeded"], 1) << batch.value.dump();
  EXPECT_EQ(batch.value["failed"], static_cast<int>(cases.size())) << batch.value.dump();
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(batch.value["results"][i]["message"], cases[i].text);
  for (const auto& c : cases) EXPECT_EQ((**get_opportunity(*app.state->db, c.id)).status, "approved") << c.id;
  expect_only_written(before, {kept});
  EXPECT_EQ(read_post(kept).first,
            with_link_in(before.at(kept).first, "Pick trail shoes for grip.", "trail shoes",
                         "<a href=\"" + rest("GET", "/wp-json/wp/v2/posts/" + std::to_string(guide) +
                                                             "?_fields=link")["link"].get<std::string>() +
                             "\">"));
  EXPECT_EQ(read_post(trashed), trashed_before);

  // The author's password, on the author's own post.
  ASSERT_TRUE(execute(*app.state->db, "UPDATE sites SET username = 'walker' WHERE id = ?1", site));
  ASSERT_TRUE(set_secret(*app.state->db, kAppIdentifier, wp_password_entry(site), writer_key["password"].get<std::string>()));
  const auto own_before = read_post(own);
  auto refused = app.call("apply_opportunity", json{{"opportunityId", "walker-to-private"}});
  ASSERT_TRUE(refused.ok) << refused.error();
  EXPECT_EQ(refused.value["message"], testing::kTargetUnpublished);
  EXPECT_EQ(read_post(own), own_before);
}

}  // namespace
}  // namespace orvane
