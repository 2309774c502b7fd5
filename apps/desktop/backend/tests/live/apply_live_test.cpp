// The whole loop against a real WordPress: sync and analyse the seeded site through the dispatcher (the AI
// vendor is the loopback OpenAI fake), apply one suggestion and then a batch, and read every item back in the
// edit context: each link stands in its post's raw content once, no other byte and no other item changed, and
// an author's Application Password on an administrator's post is refused without writing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <tuple>

#include "base/identity.hpp"
#include "live/live_wordpress.hpp"
#include "logging/log_buffer.hpp"
#include "storage/db/opportunities.hpp"
#include "storage/db/statement.hpp"
#include "storage/secrets.hpp"
#include "support/ai_fakes.hpp"
#include "support/app_fixture.hpp"
#include "wordpress/client.hpp"

namespace orvane {
namespace {

using nlohmann::json;

constexpr std::size_t kDimension = 1536;

// Texts about coffee lie close together; the seeded filler is spread around them (cosine about 0.9 to the
// coffee texts, lower among itself), so the coffee posts are each other's nearest neighbours.
std::vector<float> topic_embedding(const std::string& text) {
  const bool coffee = text.find("espresso") != std::string::npos || text.find("burr") != std::string::npos ||
                      text.find("pour over") != std::string::npos;
  return testing::axis_embedding(text, kDimension, 0, coffee ? 0.02f : 0.5f);
}


const std::map<std::string, std::string> kAnchors = {
    {"Choosing a burr grinder", "burr grinder"},
    {"Espresso at home", "espresso at home"},
    {"The pour over method", "pour over method"},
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
  WpClient admin() const { return WpClient(base(), "admin", password()); }

  // A REST call as `client`'s user; the reply's JSON (a failed call fails the test).
  json rest(const WpClient& client, const std::string& method, const std::string& path, const json& body = nullptr) {
    http::Request r;
    r.method = method;
    r.url = base() + path;
    if (!body.is_null()) {
      r.headers.emplace_back("Content-Type", "application/json");
      r.body = body.dump();
    }
    auto response = client.send_request(r, method + " " + path);
    EXPECT_TRUE(response) << (response ? "" : response.error());
    if (!response) return nullptr;
    EXPECT_TRUE(response->success()) << path << ": " << response->status << " " << response->body;
    return json::parse(response->body, nullptr, false);
  }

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
};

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
  auto read = [&](std::int64_t id) {
    auto item = rest(admin(), "GET", "/wp-json/wp/v2/posts/" + std::to_string(id) + "?context=edit&_fields=content");
    return std::make_pair(item["content"]["raw"].get<std::string>(), item["content"]["rendered"].get<std::string>());
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::tie(posts[i].raw, posts[i].rendered) = read(posts[i].id);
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
  std::string target_link;
  for (const auto& item : site_["items"])
    if (item["id"] == target) target_link = item["link"];
  ASSERT_FALSE(target_link.empty());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    Opportunity row;
    row.id = "markup-" + std::to_string(posts[i].id);
    row.site_id = site;
    row.source_post_id = posts[i].id;
    row.target_post_id = target;
    row.keyword = c.keyword;
    row.score = 0.8;
    row.status = "approved";
    row.created_at = "2024-01-01T00:00:00Z";
    ASSERT_TRUE(insert_opportunity(*app.state->db, row)) << c.title;
  }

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
    const auto [raw, rendered] = read(posts[i].id);
    EXPECT_EQ(raw, linked(posts[i].raw, c.keyword)) << c.title;
    EXPECT_EQ(rendered, linked(posts[i].rendered, c.keyword)) << c.title;  // every shortcode and embed renders as before
    EXPECT_NE(rendered.find(c.marker), std::string::npos) << c.title << ": " << rendered;
    EXPECT_FALSE(nests_links(rendered)) << c.title << ": " << rendered;
  }
  const auto after = snapshot();
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [id, item] : after) {
    const bool ours = std::any_of(posts.begin(), posts.end(), [&](const Post& p) { return p.id == id; });
    if (!ours) {
      EXPECT_EQ(item, before.at(id)) << "item " << id << " was written";
    }
  }
}

}  // namespace
}  // namespace orvane
