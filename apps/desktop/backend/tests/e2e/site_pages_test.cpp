// The Sites, add-site and posts pages in the real window, against a loopback WordPress site whose
// titles and content carry markup: it must reach the screen as text, never as elements; and an apply whose
// written link the page does not show, and whose putting back fails, told in the window as it is.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <sqlite3.h>

#include "apply/write_check.hpp"
#include "support/desktop_handler_fake.hpp"
#include "support/wordpress_fake.hpp"
#include "webdriver_client.hpp"

namespace orvane::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// WebDriver adds its completion callback as the last argument, after the command name and its
// arguments. Both outcomes of the promise call it, so a refused command comes back as an ordinary
// result instead of leaving the script to time out.
constexpr const char* kInvoke =
    "const done = arguments[arguments.length - 1];"
    "window.__ORVANE__.invoke(arguments[0], arguments[1]).then("
    "  (value) => done({ok: true, value}), (error) => done({ok: false, error}));";

// Markup that would run if it were ever inserted as markup: each sets a flag the test reads.
constexpr const char* kHostileTitle = "Z\xc3\xbcrich &#038; Krak\xc3\xb3w <img src=x onerror=\"window.__pwned='title'\">";
// What the page must show for the title above: the entity &#038; is decoded to &, while the img
// tag stays as literal characters. The hex escapes are UTF-8 bytes, and each ends at the first
// character that is not a hex digit.
constexpr const char* kShownTitle = "Z\xc3\xbcrich & Krak\xc3\xb3w <img src=x onerror=\"window.__pwned='title'\">";
// Typed by the user and not sent by WordPress, so it is expected back unchanged, tags included.
constexpr const char* kHostileName = "<b>Blog</b> <img src=x onerror=\"window.__pwned='name'\">";

// The application runs in a temporary home and talks to wp_, a WordPress fake that lives as long
// as the test. Tests drive the page with the helpers below, use invoke for backend steps that need
// no clicking, and compare what the page holds with what the backend or the fake holds.
class SitePagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display";
    char dir[] = "/tmp/orvane-e2e-sites.XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    home_ = dir;
    desktop_ = std::make_unique<DesktopHandlerFake>(home_ / "data", home_ / "config");
    // The posts are in place before the application starts, so any crawl in a test finds them. The
    // title and the content set the flag to different values, which tells a failing test where the
    // markup got through.
    wp_.add(FakeItem(0, "post", "publish", kHostileTitle,
                     "<p>Kyoto&#8217;s trails <script>window.__pwned='content'</script> are long and quiet.</p>"));
    wp_.add_posts(2, 60);
    auto s = WebDriverSession::start(ORVANE_WEBDRIVER, ORVANE_APP_BINARY, home_);
    ASSERT_TRUE(s) << s.error();
    wd_ = std::move(*s);
    ASSERT_TRUE(wd_->wait_for("return !!document.querySelector('[data-testid=main]');")) << "the frame never showed";
  }
  void TearDown() override {
    // The session goes before the folder it was started with. This runs after a skipped SetUp too,
    // when wd_ is still null and home_ is empty.
    wd_.reset();
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  json invoke(const std::string& cmd, const json& args = json::object()) {
    // A driver failure is returned as a failed command, so callers need to look only at ok.
    auto r = wd_->execute_async(kInvoke, json::array({cmd, args}));
    return r ? *r : json{{"ok", false}, {"error", "<webdriver: " + r.error() + ">"}};
  }
  // Clicks the first button whose text is `label` inside `scope`.
  bool click_button(const std::string& label, const std::string& scope = "document") {
    // The scope is a script expression, not a CSS selector, and is pasted in as it stands. The
    // label must equal the whole trimmed text, and disabled buttons are passed over. There is no
    // waiting: if no button matches at this moment the answer is false, so callers first wait for
    // the part of the page they need.
    auto r = wd_->execute("const b = [...(" + scope + ").querySelectorAll('button')].find((b) => b.textContent.trim() === " +
                          json(label).dump() + " && !b.disabled); if (!b) return false; b.click(); return true;");
    return r && *r == true;
  }
  // Sets a field the way typing does for the page: the value through the element's own setter, then
  // an input event, which is what the page's change handlers listen to.
  void type_into(const std::string& css, const std::string& text) {
    // Page libraries such as React put their own value property on the element to track changes. A
    // plain assignment would go through that property, and the input event could then be taken for
    // no change. Comparing the value at the end catches a field that altered the text.
    auto r = wd_->execute(
        "const input = document.querySelector(arguments[0]); if (!input) return false;"
        "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, arguments[1]);"
        "input.dispatchEvent(new Event('input', {bubbles: true})); return input.value === arguments[1];",
        json::array({css, text}));
    ASSERT_TRUE(r) << css << ": " << r.error();
    ASSERT_EQ(*r, true) << css;
  }
  // The element's text as the page holds it (textContent, not the rendered text).
  std::string text_of(const std::string& css) {
    auto r = wd_->execute("return document.querySelector(arguments[0])?.textContent ?? null;", json::array({css}));
    return r && r->is_string() ? r->get<std::string>() : "<none>";
  }
  bool toast_shown(const std::string& title) {
    // Matches the whole title of any toast on the page, including one that was there before the
    // last click.
    return wd_->wait_for("return [...document.querySelectorAll('[data-testid=toast-title]')].some((t) => t.textContent === " +
                         json(title).dump() + ");");
  }
  void keep_screenshot(const std::string& name) {
    // Waits two animation frames and then 300 ms, so that what the last step changed is drawn
    // before the picture is taken.
    ASSERT_TRUE(wd_->execute_async("const done = arguments[0];"
                                   "requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300)));"));
    auto png = wd_->screenshot();
    ASSERT_TRUE(png) << png.error();
    fs::create_directories(ORVANE_TEST_ARTIFACTS_DIR);
    std::ofstream(fs::path(ORVANE_TEST_ARTIFACTS_DIR) / name, std::ios::binary) << *png;
  }
  void expect_nothing_ran() {
    // An unset flag reads as null. A driver failure turns into a string, which is not null, so it
    // fails the check instead of passing for a quiet page. The flag lives on the window, so the
    // check covers the time since the last load.
    EXPECT_EQ(wd_->execute("return window.__pwned ?? null;").value_or("<webdriver>"), json(nullptr));
  }

  fs::path home_;
  std::unique_ptr<DesktopHandlerFake> desktop_;
  WordPressFake wp_;
  std::unique_ptr<WebDriverSession> wd_;
};

TEST_F(SitePagesTest, AddsASiteInThePanelAndShowsItsPostsAsText) {
  ASSERT_TRUE(wd_->click("[data-testid=nav-sites]"));
  ASSERT_TRUE(wd_->wait_for("return document.body.textContent.includes('No sites connected');"));
  ASSERT_TRUE(click_button("Add Site"));
  ASSERT_TRUE(wd_->wait_for("return !!document.querySelector('[data-testid=add-site-form]');"));

  type_into("#site-name", kHostileName);
  type_into("#site-url", wp_.base_url());
  type_into("#username", "admin");
  type_into("#app-password", "wrong password");
  // Asks the backend directly with the same values, to have the exact text that the panel should
  // show. A wrong password is an answer and not a command error: ok is true and success inside the
  // value is false.
  const json refused = invoke("test_wp_connection", {{"url", wp_.base_url()}, {"username", "admin"}, {"appPassword", "wrong password"}});
  ASSERT_EQ(refused["ok"], true) << refused.dump();
  ASSERT_EQ(refused["value"]["success"], false) << refused.dump();

  // A wrong password fails inside the panel with the backend's own text.
  ASSERT_TRUE(wd_->wait_for("return ['site-name', 'site-url', 'username', 'app-password'].every((id) => document.getElementById(id).value);"))
      << wd_->execute("return ['site-name', 'site-url', 'username', 'app-password'].map((id) => document.getElementById(id).value);")
             .value_or("<webdriver>")
             .dump();
  ASSERT_TRUE(click_button("Test Connection", "document.querySelector('[data-testid=add-site-form]')"));
  ASSERT_TRUE(wd_->wait_for("return document.querySelector('[data-testid=test-result]')?.dataset.success === 'false';"));
  EXPECT_EQ(text_of("[data-testid=test-result]"), refused["value"]["error"].get<std::string>());
  keep_screenshot("add-site.png");

  // Only the password is typed again; the other three fields keep their values.
  type_into("#app-password", "abcd efgh ijkl mnop");
  ASSERT_TRUE(click_button("Test Connection", "document.querySelector('[data-testid=add-site-form]')"));
  // The result of the first try may still be on the page, so the wait is for success to read true
  // and not just for a result to exist.
  ASSERT_TRUE(wd_->wait_for("return document.querySelector('[data-testid=test-result]')?.dataset.success === 'true';"));
  EXPECT_EQ(text_of("[data-testid=test-result]"), "Connected as Admin");
  // The button that opened the panel has the same label, so the search is limited to the form.
  ASSERT_TRUE(click_button("Add Site", "document.querySelector('[data-testid=add-site-form]')"));
  ASSERT_TRUE(toast_shown("Site Added"));
  // Shown over the panel's buttons: its background lets none of them through.
  auto background = wd_->execute(std::string(kBackgroundOf) +
                                 "const t = [...document.querySelectorAll('[data-testid=toast]')].find((t) =>"
                                 " t.querySelector('[data-testid=toast-title]')?.textContent === 'Site Added');"
                                 "return backgroundOf(t);");
  ASSERT_TRUE(background) << background.error();
  EXPECT_EQ((*background)["alpha"], 1) << background->dump();
  ASSERT_TRUE(wd_->wait_for("return !document.querySelector('[data-testid=add-site-form]');"));

  // The site's name is shown as typed, as text.
  ASSERT_TRUE(wd_->wait_for("return !!document.querySelector('[data-testid=site-row] [data-testid=site-name]');"));
  EXPECT_EQ(text_of("[data-testid=site-row] [data-testid=site-name]"), kHostileName);
  // Had the name been inserted as markup, the row would hold a b and an img element. A driver
  // failure gives -1, which is not 0 either.
  EXPECT_EQ(wd_->execute("return document.querySelectorAll('[data-testid=site-row] b, [data-testid=site-row] img').length;")
                .value_or(-1),
            0);

  // The id made by the form's save is not shown on the page, so it is read through the bridge and
  // then used for the crawl.
  const json sites = invoke("get_sites");
  ASSERT_EQ(sites["ok"], true) << sites.dump();
  ASSERT_EQ(sites["value"].size(), 1u);
  const std::string site_id = sites["value"][0]["id"];
  const json crawled = invoke("crawl_site", {{"siteId", site_id}});
  ASSERT_EQ(crawled["ok"], true) << crawled.dump();

  // A fresh start reads the crawled site; its posts page lists the hostile title decoded, as text.
  ASSERT_TRUE(wd_->execute("location.reload(); return true;"));
  // The page was on Sites before the reload, so a dashboard root can come only from the newly
  // loaded document.
  ASSERT_TRUE(wd_->wait_for("return !!document.querySelector('[data-testid=page-dashboard]');"));
  ASSERT_TRUE(wd_->click("[data-testid=nav-sites]"));
  ASSERT_TRUE(wd_->wait_for("return !!document.querySelector('[data-testid=site-row]');"));
  keep_screenshot("sites.png");
  // click_button does not wait, so the row's Posts button has to be there first.
  ASSERT_TRUE(wd_->wait_for("return [...document.querySelectorAll('[data-testid=site-row] button')].some((b) => b.textContent.trim() === 'Posts');"));
  ASSERT_TRUE(click_button("Posts", "document.querySelector('[data-testid=site-row]')"));
  // Three titles: the hostile post and the two from add_posts in SetUp.
  ASSERT_TRUE(wd_->wait_for("return document.querySelectorAll('[data-testid=post-title]').length === 3;"));
  auto titles = wd_->execute("return [...document.querySelectorAll('[data-testid=post-title]')].map((t) => t.textContent);");
  ASSERT_TRUE(titles) << titles.error();
  // The hostile post was added to the fake first and is expected at the top of the list.
  EXPECT_EQ((*titles)[0], kShownTitle) << titles->dump();
  EXPECT_EQ(wd_->execute("return document.querySelectorAll('[data-testid=page-posts] img, [data-testid=page-posts] script').length;")
                .value_or(-1),
            0);
  keep_screenshot("posts.png");
  expect_nothing_ran();
}

TEST_F(SitePagesTest, KeepsAScreenshotOfEveryPageWithASiteConnected) {
  // add_site takes its fields inside a request object and spells the key app_password, while
  // test_wp_connection takes them at the top level with appPassword.
  const json added = invoke("add_site", {{"request", {{"name", kHostileName}, {"url", wp_.base_url()}, {"username", "admin"},
                                                      {"app_password", "abcd efgh ijkl mnop"}}}});
  ASSERT_EQ(added["ok"], true) << added.dump();
  ASSERT_EQ(invoke("crawl_site", {{"siteId", added["value"]["id"]}})["ok"], true);
  ASSERT_TRUE(wd_->execute("location.reload(); return true;"));
  ASSERT_TRUE(wd_->wait_for("return !!document.querySelector('[data-testid=page-dashboard]');"));

  // Each row names the item to click, the page root to wait for and a piece of text. The text
  // makes the test wait for the page's content, since the root alone could already be there while
  // it is still empty.
  const struct {
    const char* nav;
    const char* root;
    const char* shows;
  } pages[] = {
      {"dashboard", "page-dashboard", "Recent Sites"},
      {"sites", "page-sites", "Posts"},
      {"opportunities", "page-opportunities", "Link Opportunities"},
      {"settings-ai", "page-settings-ai", "Select Provider"},
      {"settings-app", "page-settings-app", "Storage"},
      {"settings-logs", "page-settings-logs", "Send to Support"},
      {"settings-diagnostics", "page-settings-diagnostics", "System Health Check"},
  };
  for (const auto& [nav, root, shows] : pages) {
    SCOPED_TRACE(nav);
    auto clicked = wd_->click(std::string("[data-testid=nav-") + nav + "]");
    ASSERT_TRUE(clicked) << clicked.error();
    EXPECT_TRUE(wd_->wait_for(std::string("const p = document.querySelector('[data-testid=") + root +
                              "]'); return !!p && p.textContent.includes(" + json(shows).dump() + ");"));
    keep_screenshot(std::string("page-") + nav + ".png");
  }
  // The site's name reached every page as text.
  EXPECT_EQ(wd_->execute("return document.querySelectorAll('#root b, #root img').length;").value_or(-1), 0);
  // The loop moves by clicks and does not reload, so a flag set on any page along the way would
  // still stand here.
  expect_nothing_ran();
}

// The apply writes the link, finds it absent from the shown page and tries to restore the old
// content, which the fake refuses. The window must then report both failures and say that the link
// is still in the post.
TEST_F(SitePagesTest, AnApplyWhosePutBackFailsSaysSoInTheWindow) {
  std::string words;
  for (int i = 0; i < 80; ++i) words += " stride" + std::to_string(i);
  const auto target = wp_.add(FakeItem(0, "post", "publish", "Trail shoes guide", "<p>Grip and fit." + words + "</p>"));
  // The first paragraph carries the keyword trail shoes, which the suggestion below links to the
  // target. Its wording has to stay in step with the pattern in the filter.
  const auto source = wp_.add(FakeItem(0, "post", "publish", "Trail notes",
                                       "<!-- wp:paragraph -->\n<p>Our trail shoes last for years.</p>\n<!-- /wp:paragraph "
                                       "-->\n\n<p>" + words + "</p>"));
  // The site's filter drops the paragraph once a link stands in it; WordPress then refuses the second write.
  wp_.set_content_filter([](std::string html) {
    // The plain paragraph has no a element and passes through, so the crawl sees it. With the
    // keyword linked, the pattern matches from <p> to </p> and the whole paragraph goes. [^<]*
    // cannot cross a tag, so the filler paragraph is left alone.
    static const std::regex linked("<p>[^<]*<a [^>]*>[^<]*</a> last for years\\.</p>");
    return std::regex_replace(html, linked, "");
  });
  FakeAnswer refused(500, wp_error_body("db_update_error", "Could not update post in the database.", 500));
  // One write is let through before the refusal starts: the first stores the link, the second is
  // the one that would put the post back.
  refused.after = 1;
  // The answer is tied to the source post's own path, so writes to other posts are not affected.
  wp_.answer("POST", "/wp-json/wp/v2/posts/" + std::to_string(source), refused);

  const json added = invoke("add_site", {{"request", {{"name", "Trail site"}, {"url", wp_.base_url()}, {"username", "admin"},
                                                      {"app_password", "abcd efgh ijkl mnop"}}}});
  ASSERT_EQ(added["ok"], true) << added.dump();
  const std::string site_id = added["value"]["id"];
  ASSERT_EQ(invoke("crawl_site", {{"siteId", site_id}})["ok"], true);

  // The suggestion as an analysis leaves it, written beside the running application.
  sqlite3* db = nullptr;
  // This is a second connection to the database that the running application uses. sqlite3_open
  // would create a missing file, but the insert would then fail for want of the table.
  ASSERT_EQ(sqlite3_open((home_ / "data" / "com.orvane.desktop" / "orvane.db").c_str(), &db), SQLITE_OK);
  // The application may hold a lock at this moment; this waits up to 5 seconds for it instead of
  // failing at once.
  sqlite3_busy_timeout(db, 5000);
  const std::string insert = "INSERT INTO opportunities (id, site_id, source_post_id, target_post_id, keyword, score, "
                             "status, created_at) VALUES ('opp-1', '" + site_id + "', " + std::to_string(source) + ", " +
                             std::to_string(target) + ", 'trail shoes', 0.8, 'approved', '2024-01-01T00:00:00Z')";
  // The result is kept so that the connection is closed before the assertion, which would return
  // early on a failure.
  const int inserted = sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
  ASSERT_EQ(inserted, SQLITE_OK);

  // The row was written behind the application's back, so the page is loaded again to read it.
  ASSERT_TRUE(wd_->execute("location.reload(); return true;"));
  ASSERT_TRUE(wd_->wait_for("return !!document.querySelector('[data-testid=page-dashboard]');"));
  ASSERT_TRUE(wd_->click("[data-testid=nav-opportunities]"));
  const std::string row = "[data-testid=opportunity-row][data-id=opp-1]";
  ASSERT_TRUE(wd_->wait_for("return !!document.querySelector('" + row + " button[aria-label=Apply]');"));
  ASSERT_TRUE(wd_->click(row + " button[aria-label=Apply]"));
  ASSERT_TRUE(toast_shown("Apply Failed"));
  const std::string told = text_of("[data-testid=toast-description]");
  // The told reason comes in order: the link is not shown, then the failed restore with the
  // server's error. Only the start is compared, and it stops after "(500", so the rest of that
  // sentence is free.
  EXPECT_TRUE(told.starts_with(std::string(kLinkNotShown) + " Putting the post back failed: Updating post: Your "
                               "WordPress server returned an error (500"))
      << told;
  EXPECT_NE(told.find("The post still holds the link: "), std::string::npos) << told;
  // A message that also held the kPutBack text would contradict the failure it has just told.
  EXPECT_EQ(told.find(kPutBack), std::string::npos) << told;
  keep_screenshot("apply-put-back-failed.png");
  // The stored content still has the link: the filter took the paragraph out of the shown page
  // only, and the restoring write was refused. This confirms that the window told the real state
  // of the post.
  EXPECT_NE(wp_.item(source)->content.find("<a href="), std::string::npos);
}

}  // namespace
}  // namespace orvane::testing
