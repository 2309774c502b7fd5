// What the crawl sees depends on the account: against a real WordPress, an author's and a contributor's
// Application Password crawl every published post and page (WordPress's edit context leaves out what they may
// not edit), a password-protected post's text is stored nowhere and reaches no AI provider, the author's
// suggestions are written into the author's own posts only, and a revoked password fails the sync. Starting a
// WordPress is what costs: one test runs the three parts on one instance, each with its own users and content.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/identity.hpp"
#include "live/live_wordpress.hpp"
#include "storage/db/opportunities.hpp"
#include "storage/db/posts.hpp"
#include "storage/db/statement.hpp"
#include "storage/secrets.hpp"
#include "support/ai_fakes.hpp"
#include "support/app_fixture.hpp"
#include "wordpress/client.hpp"

namespace orvane {
namespace {

using nlohmann::json;

constexpr std::size_t kDimension = 1536;
constexpr const char* kAuthFailure =
    "Failed to fetch posts: Fetching posts: Authentication failed. Check your username and Application Password.";

std::string filler(const std::string& seed, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += " " + seed + std::to_string(i);
  return out;
}

// The coffee texts lie close together, everything else further off.
std::vector<float> topic_embedding(const std::string& text) {
  const bool topic = text.find("espresso") != std::string::npos || text.find("burr") != std::string::npos;
  return testing::axis_embedding(text, kDimension, 0, topic ? 0.02f : 0.5f);
}

// Proposes "burr grinder" towards the grinder post and "espresso at home" towards the espresso post, wherever
// the source's text holds them; cleaning hands the Markdown back unchanged.
std::string chat_model(const std::string& prompt) {
  if (prompt.starts_with("You are analyzing a website"))
    return R"({"site_type":"blog","niche":"coffee","audience":"baristas","tone":"plain","themes":["espresso"],"content_style":"guides","confidence":0.8})";
  if (prompt.starts_with("Find an anchor text phrase")) {
    const std::string source = testing::text_between(prompt, "SOURCE CONTENT:\n", "\n\nTARGET PAGE:");
    const std::string title = testing::text_between(prompt, "\nTitle: ", "\n");
    const std::string anchor = title == "Owning a burr grinder" ? "burr grinder" : title == "Espresso at home" ? "espresso at home" : "";
    if (!anchor.empty() && source.find(anchor) != std::string::npos)
      return json{{"anchor", anchor}, {"reasoning", "on topic"}, {"confidence", 0.9}}.dump();
    return R"({"anchor": null, "reasoning": "no suitable phrase found", "confidence": 0})";
  }
  return testing::text_between(prompt, "INPUT MARKDOWN:\n\n", "\n\n---\n\nCLEANED MARKDOWN:");
}

class AccountsLive : public testing::LiveWordPressFixture {
 protected:
  void crawl_as_author_and_contributor();
  void sync_as_author();
  void sync_with_a_revoked_password();

  struct Account {
    std::int64_t id = 0;
    std::string login;
    std::string password;  // the Application Password
    std::string uuid;      // of the Application Password
    std::string base;
    WpClient client() const { return WpClient(base, login, password); }
  };

  // A user of `role` with an Application Password, made by the administrator.
  Account make_user(const std::string& login, const std::string& role) {
    auto user = rest(admin(), "POST", "/wp-json/wp/v2/users",
                     {{"username", login}, {"email", login + "@example.com"}, {"password", "Pass-" + login + "-123!"},
                      {"roles", {role}}});
    Account account;
    account.base = base();
    account.id = user.value("id", std::int64_t{0});
    account.login = login;
    auto key = rest(admin(), "POST", "/wp-json/wp/v2/users/" + std::to_string(account.id) + "/application-passwords",
                    {{"name", "orvane-" + login}});
    account.password = key.value("password", "");
    account.uuid = key.value("uuid", "");
    return account;
  }

  std::int64_t publish(const WpClient& as, const std::string& title, const std::string& html,
                       const std::string& post_password = "") {
    json body{{"title", title}, {"content", html}, {"status", "publish"}};
    if (!post_password.empty()) body["password"] = post_password;
    return rest(as, "POST", "/wp-json/wp/v2/posts", body).value("id", std::int64_t{-1});
  }

  // The published items of `endpoint` ("posts" or "pages"), as WordPress's listing totals count them.
  std::int64_t published(const std::string& endpoint) {
    http::Request r;
    r.method = "GET";
    r.url = base() + "/wp-json/wp/v2/" + endpoint + "?per_page=1&_fields=id";
    auto response = admin().send_request(r, "count");
    if (!response) return -1;
    return parse_wp_totals(response->headers).first;
  }

  // The site of `account` in a fresh application.
  std::string add_site(testing::AppFixture& app, const Account& account) {
    auto added = app.call("add_site", json{{"request", {{"name", account.login}, {"url", base()},
                                                        {"username", account.login},
                                                        {"app_password", account.password}}}});
    EXPECT_TRUE(added.ok) << added.error();
    return added.ok ? added.value["id"].get<std::string>() : std::string();
  }

  // Rows of `posts` whose text columns hold `marker`.
  static std::int64_t posts_holding(testing::AppFixture& app, const std::string& marker) {
    auto n = query_row<std::int64_t>(
        *app.state->db,
        "SELECT COUNT(*) FROM posts WHERE instr(ifnull(content_raw, '') || ifnull(content_editable, '') || "
        "ifnull(content_clean, '') || ifnull(content_markdown, ''), ?1) > 0",
        [](const Statement& row) { return row.int64(0); }, marker);
    return n ? n->value_or(-1) : -1;
  }

};

void AccountsLive::crawl_as_author_and_contributor() {
  const auto author = make_user("crawlauthor", "author");
  const auto contributor = make_user("crawlhelper", "contributor");
  ASSERT_FALSE(author.password.empty());
  ASSERT_FALSE(contributor.password.empty());
  const auto own = publish(author.client(), "Author notes", "<p>" + filler("note", 40) + "</p>");
  const auto own_secret = publish(author.client(), "Author members", "<p>authorsecretmarker" + filler("m", 30) + "</p>", "pw1");
  const auto admin_secret = publish(admin(), "Club corner", "<p>adminsecretmarker" + filler("c", 30) + "</p>", "pw2");
  ASSERT_GT(own, 0);
  ASSERT_GT(own_secret, 0);
  ASSERT_GT(admin_secret, 0);
  const auto posts = published("posts");
  const auto pages = published("pages");
  ASSERT_GT(posts, 100);  // two listing pages
  ASSERT_GE(pages, 1);

  for (const Account* account : {&author, &contributor}) {
    SCOPED_TRACE(account->login);
    testing::AppFixture app;
    const auto site = add_site(app, *account);
    auto crawled = app.call("crawl_site", json{{"siteId", site}});
    ASSERT_TRUE(crawled.ok) << crawled.error();
    EXPECT_EQ(crawled.value["posts_crawled"], posts);
    EXPECT_EQ(crawled.value["pages_crawled"], pages);
    auto stored = list_site_posts(*app.state->db, site);
    ASSERT_TRUE(stored);
    EXPECT_EQ(static_cast<std::int64_t>(stored->size()), posts + pages);
    EXPECT_EQ(posts_holding(app, "authorsecretmarker"), 0);
    EXPECT_EQ(posts_holding(app, "adminsecretmarker"), 0);
    for (const auto& post : *stored) {
      // Only an author's own published posts are theirs to edit; a contributor may edit no published item.
      const bool editable = account == &author && (post.id == own || post.id == own_secret);
      EXPECT_EQ(post.view_only, !editable) << post.id;
      auto full = get_post(*app.state->db, site, post.id);
      ASSERT_TRUE(full && *full);
      EXPECT_EQ((*full)->content_editable.has_value(), editable && post.id == own) << post.id;
      if (post.id == own_secret || post.id == admin_secret) {
        EXPECT_EQ(post.content_raw, "") << post.id;
      }
    }
  }
}

// The author's sync: the protected posts' text reaches neither the database nor the AI provider, the only
// suggestions are written into the author's own post, and applying one writes it there.
void AccountsLive::sync_as_author() {
  const auto author = make_user("syncauthor", "author");
  ASSERT_FALSE(author.password.empty());
  const auto espresso = publish(author.client(), "Espresso at home",
                                "<p>Making espresso starts with a good burr grinder at the counter.</p><p>" +
                                    filler("crema", 120) + "</p>");
  // The administrator's post mentions the author's: the analysis would propose a link from it, which
  // WordPress would refuse this password.
  const auto grinder = publish(admin(), "Owning a burr grinder",
                               "<p>A burr grinder is the first step to espresso at home for most of us.</p><p>" +
                                   filler("burr", 120) + "</p>");
  const auto secret = publish(author.client(), "Espresso club",
                              "<p>Espresso club secretespressomarker with a burr grinder.</p><p>" +
                                  filler("club", 120) + "</p>",
                              "pw3");
  ASSERT_GT(espresso, 0);
  ASSERT_GT(grinder, 0);
  ASSERT_GT(secret, 0);

  testing::AppFixture app;
  testing::ApiKeyStoreGuard keys(*app.state->db);
  ASSERT_TRUE(execute(*app.state->db, "PRAGMA synchronous = OFF"));
  testing::OpenAiFake vendor;
  auto redirect = vendor.redirect();
  vendor.set_embedder(topic_embedding);
  vendor.set_chat_responder(chat_model);
  ASSERT_TRUE(set_secret(*app.state->db, kAppIdentifier, api_key_entry("openai"), "sk-live"));
  const auto site = add_site(app, author);

  auto synced = app.call("sync_and_analyze_site", json{{"siteId", site}}, std::chrono::minutes(3));
  ASSERT_TRUE(synced.ok) << synced.error();
  for (const auto& request : vendor.requests())
    EXPECT_EQ(request.body.find("secretespressomarker"), std::string::npos) << request.path;
  EXPECT_EQ(posts_holding(app, "secretespressomarker"), 0);
  auto chunks = query_row<std::int64_t>(*app.state->db, "SELECT COUNT(*) FROM chunks WHERE post_id = ?1",
                                        [](const Statement& row) { return row.int64(0); }, secret);
  ASSERT_TRUE(chunks);
  EXPECT_EQ(chunks->value_or(-1), 0);

  auto rows = list_opportunities_paged(*app.state->db, site, std::string("pending"), std::nullopt, std::nullopt);
  ASSERT_TRUE(rows);
  ASSERT_FALSE(rows->empty());
  const Opportunity* to_grinder = nullptr;
  for (const auto& row : *rows) {
    EXPECT_EQ(row.source_post_id, espresso) << row.keyword;
    EXPECT_NE(row.target_post_id, secret);
    if (row.target_post_id == grinder) to_grinder = &row;
  }
  ASSERT_NE(to_grinder, nullptr);

  auto applied = app.call("apply_opportunity", json{{"opportunityId", to_grinder->id}});
  ASSERT_TRUE(applied.ok) << applied.error();
  EXPECT_EQ(applied.value["success"], true) << applied.value.dump();
  auto written = rest(admin(), "GET", "/wp-json/wp/v2/posts/" + std::to_string(espresso) + "?context=edit&_fields=content");
  auto target = rest(admin(), "GET", "/wp-json/wp/v2/posts/" + std::to_string(grinder) + "?_fields=link");
  EXPECT_NE(written["content"]["raw"].get<std::string>().find("<a href=\"" + target["link"].get<std::string>() +
                                                               "\">burr grinder</a>"),
            std::string::npos)
      << written.dump();
}

// WordPress answers a revoked Application Password as it answers a visitor: the view context still lists,
// the edit context is refused with 401. The sync fails with the text that says what to do.
void AccountsLive::sync_with_a_revoked_password() {
  const auto account = make_user("revokedhelper", "contributor");
  ASSERT_FALSE(account.uuid.empty());
  testing::AppFixture app;
  testing::ApiKeyStoreGuard keys(*app.state->db);
  testing::OpenAiFake vendor;
  auto redirect = vendor.redirect();
  ASSERT_TRUE(set_secret(*app.state->db, kAppIdentifier, api_key_entry("openai"), "sk-live"));
  const auto site = add_site(app, account);
  rest(admin(), "DELETE", "/wp-json/wp/v2/users/" + std::to_string(account.id) + "/application-passwords/" + account.uuid);

  auto crawled = app.call("crawl_site", json{{"siteId", site}});
  EXPECT_FALSE(crawled.ok);
  EXPECT_EQ(crawled.error(), kAuthFailure);
  auto synced = app.call("sync_and_analyze_site", json{{"siteId", site}}, std::chrono::minutes(1));
  EXPECT_FALSE(synced.ok);
  EXPECT_EQ(synced.error(), kAuthFailure);
  auto stored = list_site_posts(*app.state->db, site);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->empty());
  EXPECT_TRUE(vendor.requests().empty());
}

TEST_F(AccountsLive, WhatTheCrawlSeesDependsOnTheAccount) {
  {
    SCOPED_TRACE("an author's and a contributor's crawl");
    crawl_as_author_and_contributor();
  }
  {
    SCOPED_TRACE("an author's sync and apply");
    sync_as_author();
  }
  {
    SCOPED_TRACE("a revoked password");
    sync_with_a_revoked_password();
  }
}

}  // namespace
}  // namespace orvane
