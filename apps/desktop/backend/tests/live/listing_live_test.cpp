// Against a real WordPress, which items an account may not edit is learnt from the pages WordPress answers,
// never from its totals: an author's crawl behind a proxy that drops or lowers the listing totals stores every
// published item; an administrator's crawl asks each listing's short last page once more and nothing else;
// a contributor, who may edit no published item, is told by the sync why no link can be proposed. One
// instance serves every part, each with its own users.
#include <gtest/gtest.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/ascii.hpp"
#include "base/identity.hpp"
#include "live/live_wordpress.hpp"
#include "storage/db/posts.hpp"
#include "storage/db/statement.hpp"
#include "storage/secrets.hpp"
#include "support/ai_fakes.hpp"
#include "support/app_fixture.hpp"
#include "wordpress/crawl.hpp"

namespace orvane {
namespace {

using nlohmann::json;

// What a proxy in front of WordPress does to the listing totals of its replies.
enum class Totals { Kept, Dropped, LoweredBy60 };

// A proxy on 127.0.0.1 in front of the WordPress, as a CDN or a caching plugin can stand there: forwards each
// request and its reply, with the totals as `set_totals` says, and notes the target of each listing request.
class TotalsProxy {
 public:
  TotalsProxy(std::string upstream_host, int upstream_port)
      : host_(std::move(upstream_host)), upstream_port_(upstream_port) {
    auto forward = [this](const httplib::Request& req, httplib::Response& res) { this->forward(req, res); };
    server_.Get(".*", forward);
    server_.Post(".*", forward);
    server_.Delete(".*", forward);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() is ignored until the accept loop runs.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TotalsProxy() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  TotalsProxy(const TotalsProxy&) = delete;
  TotalsProxy& operator=(const TotalsProxy&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void set_totals(Totals totals) { totals_ = totals; }
  std::vector<std::string> listings() const {
    std::lock_guard lock(mutex_);
    return listings_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    listings_.clear();
  }

 private:
  void forward(const httplib::Request& req, httplib::Response& res) {
    if (req.method == "GET" && (req.path == "/wp-json/wp/v2/posts" || req.path == "/wp-json/wp/v2/pages")) {
      std::lock_guard lock(mutex_);
      listings_.push_back(req.target);
    }
    httplib::Client upstream(host_, upstream_port_);
    upstream.set_read_timeout(std::chrono::seconds(60));
    httplib::Headers headers;
    for (const char* name : {"Authorization", "Accept"})
      if (req.has_header(name)) headers.emplace(name, req.get_header_value(name));
    const std::string type = req.get_header_value("Content-Type");
    httplib::Result reply = req.method == "GET"    ? upstream.Get(req.target, headers)
                            : req.method == "POST" ? upstream.Post(req.target, headers, req.body, type)
                                                   : upstream.Delete(req.target, headers, req.body, type);
    if (!reply) {
      res.status = 502;
      return;
    }
    res.status = reply->status;
    for (const auto& [name, value] : reply->headers) {
      const std::string key = ascii_lower(name);
      if (key == "content-length" || key == "transfer-encoding" || key == "connection" || key == "content-type" ||
          key == "x-wp-total" || key == "x-wp-totalpages")
        continue;
      res.set_header(name, value);
    }
    if (totals_ != Totals::Dropped && reply->has_header("X-WP-Total")) {
      std::int64_t total = std::stoll(reply->get_header_value("X-WP-Total"));
      std::string pages = reply->get_header_value("X-WP-TotalPages");
      if (totals_ == Totals::LoweredBy60) {
        total = std::max<std::int64_t>(0, total - 60);
        pages = std::to_string((total + 99) / 100);
      }
      res.set_header("X-WP-Total", std::to_string(total));
      res.set_header("X-WP-TotalPages", pages);
    }
    res.set_content(reply->body, reply->get_header_value("Content-Type"));
  }

  std::string host_;
  int upstream_port_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<Totals> totals_{Totals::Kept};
  mutable std::mutex mutex_;
  std::vector<std::string> listings_;
};

class ListingLive : public testing::LiveWordPressFixture {
 protected:
  void SetUp() override {
    LiveWordPressFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The instance's address is "http://127.0.0.1:{port}".
    const std::string address = base();
    proxy_ = std::make_unique<TotalsProxy>("127.0.0.1", std::stoi(address.substr(address.rfind(':') + 1)));
  }

  struct Account {
    std::int64_t id = 0;
    std::string login;
    std::string password;
    WpClient client(const std::string& base) const { return WpClient(base, login, password); }
  };

  Account make_user(const std::string& login, const std::string& role) {
    auto user = rest(admin(), "POST", "/wp-json/wp/v2/users",
                     {{"username", login}, {"email", login + "@example.com"}, {"password", "Pass-" + login + "-123!"},
                      {"roles", {role}}});
    Account account{user.value("id", std::int64_t{0}), login, ""};
    auto key = rest(admin(), "POST", "/wp-json/wp/v2/users/" + std::to_string(account.id) + "/application-passwords",
                    {{"name", "orvane-" + login}});
    account.password = key.value("password", "");
    return account;
  }

  // The published items of `endpoint` ("posts" or "pages"), counted by paging through them as the administrator
  // until a page is short or WordPress says there is no such page.
  std::int64_t published(const std::string& endpoint) {
    std::int64_t n = 0;
    for (int page = 1;; ++page) {
      http::Request r;
      r.method = "GET";
      r.url = base() + "/wp-json/wp/v2/" + endpoint + "?per_page=100&_fields=id&page=" + std::to_string(page);
      auto response = admin().send_request(r, "count");
      if (!response) return -1;
      if (page > 1 && response->status == 400) return n;
      auto items = json::parse(response->body, nullptr, false);
      if (!response->success() || !items.is_array()) return -1;
      n += static_cast<std::int64_t>(items.size());
      if (items.size() < 100) return n;
    }
  }

  std::string add_site(testing::AppFixture& app, const std::string& url, const std::string& login,
                       const std::string& password) {
    auto added = app.call("add_site", json{{"request", {{"name", login}, {"url", url}, {"username", login},
                                                        {"app_password", password}}}});
    EXPECT_TRUE(added.ok) << added.error();
    return added.ok ? added.value["id"].get<std::string>() : std::string();
  }

  void crawl_as_author_behind_the_proxy();
  void crawl_as_administrator();
  void sync_as_contributor();

  std::unique_ptr<TotalsProxy> proxy_;
};

void ListingLive::crawl_as_author_behind_the_proxy() {
  const auto author = make_user("listauthor", "author");
  ASSERT_FALSE(author.password.empty());
  auto own = rest(author.client(base()), "POST", "/wp-json/wp/v2/posts",
                  {{"title", "Author's own"}, {"content", "<p>Written by the author.</p>"}, {"status", "publish"}});
  const std::int64_t own_id = own.value("id", std::int64_t{-1});
  ASSERT_GT(own_id, 0);
  const auto posts = published("posts");
  const auto pages = published("pages");
  ASSERT_GT(posts, 100);  // two listing pages
  ASSERT_GE(pages, 1);

  for (Totals totals : {Totals::Dropped, Totals::LoweredBy60}) {
    SCOPED_TRACE(totals == Totals::Dropped ? "totals dropped" : "total lowered by 60");
    proxy_->set_totals(totals);
    testing::AppFixture app;
    const auto site = add_site(app, proxy_->url(), author.login, author.password);
    auto crawled = app.call("crawl_site", json{{"siteId", site}});
    ASSERT_TRUE(crawled.ok) << crawled.error();
    EXPECT_EQ(crawled.value["posts_crawled"], posts);
    EXPECT_EQ(crawled.value["pages_crawled"], pages);
    auto stored = list_site_posts(*app.state->db, site);
    ASSERT_TRUE(stored);
    EXPECT_EQ(static_cast<std::int64_t>(stored->size()), posts + pages);
    std::int64_t editable = 0;
    for (const auto& post : *stored) {
      EXPECT_EQ(post.view_only, post.id != own_id) << post.id;
      editable += post.view_only ? 0 : 1;
    }
    EXPECT_EQ(editable, 1);
  }
}

// WordPress's edit context leaves out nothing of an administrator's: every full page is asked once, and only
// the short last page of each listing once more in the view context, which alone tells it from a page that
// left items out.
void ListingLive::crawl_as_administrator() {
  proxy_->set_totals(Totals::Kept);
  proxy_->clear();
  const auto posts = published("posts");
  const auto pages = published("pages");
  testing::AppFixture app;
  const auto site = add_site(app, proxy_->url(), "admin", password());
  auto crawled = app.call("crawl_site", json{{"siteId", site}});
  ASSERT_TRUE(crawled.ok) << crawled.error();
  EXPECT_EQ(crawled.value["total_content"], posts + pages);
  auto stored = list_site_posts(*app.state->db, site);
  ASSERT_TRUE(stored);
  for (const auto& post : *stored) EXPECT_FALSE(post.view_only) << post.id;
  ASSERT_NE(posts % 100, 0);
  ASSERT_NE(pages % 100, 0);
  std::vector<std::string> expected;
  for (const auto& [endpoint, n] : {std::pair<std::string, std::int64_t>{"posts", posts}, {"pages", pages}}) {
    const std::int64_t last = n / 100 + 1;
    for (std::int64_t page = 1; page <= last; ++page)
      expected.push_back(endpoint + " page " + std::to_string(page) + " edit");
    expected.push_back(endpoint + " page " + std::to_string(last) + " view");
  }
  std::vector<std::string> asked;
  for (const auto& target : proxy_->listings()) {
    const auto page = target.substr(target.find("page=") + 5, target.find('&') - target.find("page=") - 5);
    asked.push_back(std::string(target.find("/pages?") != std::string::npos ? "pages" : "posts") + " page " + page +
                    (target.find("context=edit") != std::string::npos ? " edit" : " view"));
  }
  EXPECT_EQ(asked, expected);
}

// A contributor may edit no published item: the sync stores them all as readers see them, then says why no
// link can be proposed and what to do, before anything reaches the AI provider.
void ListingLive::sync_as_contributor() {
  const auto contributor = make_user("listhelper", "contributor");
  ASSERT_FALSE(contributor.password.empty());
  const auto items = published("posts") + published("pages");
  testing::AppFixture app;
  testing::ApiKeyStoreGuard keys(*app.state->db);
  testing::OpenAiFake vendor;
  auto redirect = vendor.redirect();
  ASSERT_TRUE(set_secret(*app.state->db, kAppIdentifier, api_key_entry("openai"), "sk-live"));
  const auto site = add_site(app, base(), contributor.login, contributor.password);
  auto synced = app.call("sync_and_analyze_site", json{{"siteId", site}}, std::chrono::minutes(1));
  ASSERT_FALSE(synced.ok);
  EXPECT_EQ(synced.error(), nothing_editable_message(contributor.login, static_cast<std::int32_t>(items)));
  EXPECT_NE(synced.error().find("no link can be proposed or applied"), std::string::npos);
  EXPECT_EQ(vendor.request_count(), 0u);
  auto stored = list_site_posts(*app.state->db, site);
  ASSERT_TRUE(stored);
  EXPECT_EQ(static_cast<std::int64_t>(stored->size()), items);
  for (const auto& post : *stored) EXPECT_TRUE(post.view_only) << post.id;
}

TEST_F(ListingLive, WhatAnAccountMayEditIsLearntFromThePagesNotTheTotals) {
  {
    SCOPED_TRACE("an author's crawl behind a proxy");
    crawl_as_author_behind_the_proxy();
  }
  {
    SCOPED_TRACE("an administrator's crawl");
    crawl_as_administrator();
  }
  {
    SCOPED_TRACE("a contributor's sync");
    sync_as_contributor();
  }
}

}  // namespace
}  // namespace orvane
