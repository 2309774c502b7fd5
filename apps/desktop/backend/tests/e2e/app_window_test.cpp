// The real application in its real window under the test display, driven by WebKitWebDriver.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "support/desktop_handler_fake.hpp"
#include "webdriver_client.hpp"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// Calls a command through the page's bridge; {"ok":…,"value"|"error":…}.
constexpr const char* kInvoke =
    "const done = arguments[arguments.length - 1];"
    "window.__ORVANE__.invoke(arguments[0], arguments[1]).then("
    "  (value) => done({ok: true, value}), (error) => done({ok: false, error}));";

// Each test gets its own temporary home, a fake desktop link handler and a new WebDriver session
// with the application. Tests act through the page: clicks and scripts go by wd_, backend commands
// by invoke.
class AppWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display";
    // mkdtemp overwrites the XXXXXX in place, so this has to be a writable array and not a pointer
    // to a literal.
    char dir[] = "/tmp/orvane-e2e.XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    home_ = dir;
    // Created before the application starts, in the data and config folders under the home that
    // the session is given.
    desktop_ = std::make_unique<DesktopHandlerFake>(home_ / "data", home_ / "config");
    auto s = WebDriverSession::start(ORVANE_WEBDRIVER, ORVANE_APP_BINARY, home_);
    ASSERT_TRUE(s) << s.error();
    wd_ = std::move(*s);
    ASSERT_TRUE(wd_->wait_for("return !!document.querySelector('[data-testid=main]');")) << "the frame never showed";
  }
  void TearDown() override {
    // The session goes before the folder it was started with. This also runs after a skipped
    // SetUp, with wd_ null and home_ empty; the error_code overload keeps a failed removal from
    // throwing.
    wd_.reset();
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  json invoke(const std::string& cmd, const json& args = json::object()) {
    // A driver failure takes the shape of a failed command, with its text inside "<webdriver:
    // ...>", so callers can test ok and dump the answer without a second case.
    auto r = wd_->execute_async(kInvoke, json::array({cmd, args}));
    return r ? *r : json{{"ok", false}, {"error", "<webdriver: " + r.error() + ">"}};
  }
  bool current_page_is(const std::string& id) {
    // dump() writes the id as a quoted and escaped script literal, so it can be joined straight
    // into the comparison.
    return wd_->wait_for("const m = document.querySelector('[data-testid=main]');"
                         "return !!m && m.getAttribute('data-current-page') === " + json(id).dump() + ";");
  }

  fs::path home_;
  std::unique_ptr<DesktopHandlerFake> desktop_;
  std::unique_ptr<WebDriverSession> wd_;
};

TEST_F(AppWindowTest, OpensOnTheDashboardInItsWindowAndKeepsAScreenshot) {
  EXPECT_TRUE(current_page_is("dashboard"));
  EXPECT_TRUE(wd_->wait_for("return !!document.querySelector('[data-testid=page-dashboard]');"));
  EXPECT_TRUE(wd_->wait_for("const n = document.querySelector('[data-testid=nav-dashboard]');"
                            "return !!n && n.getAttribute('aria-current') === 'page';"));
  auto url = wd_->url();
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(*url, "orvane://localhost/index.html");
  auto rect = wd_->command("GET", "/window/rect");
  ASSERT_TRUE(rect) << rect.error();
  EXPECT_EQ((*rect)["width"], 1200);
  EXPECT_EQ((*rect)["height"], 800);

  // The version line shows the running version once the backend has answered.
  EXPECT_TRUE(wd_->wait_for("return document.querySelector('[data-testid=app-version]')?.textContent === 'v0.4.0';"));

  // Two animation frames give the page the chance to draw, and the 500 ms let later drawing settle
  // before the screenshot.
  ASSERT_TRUE(wd_->execute_async("const done = arguments[0];"
                                 "requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 500)));"));
  auto png = wd_->screenshot();
  ASSERT_TRUE(png) << png.error();
  // Checked first because substr throws when its start lies beyond the end. A PNG file opens with
  // the byte 0x89 and then the letters PNG, hence the offset of 1 below.
  ASSERT_GT(png->size(), 8u);
  EXPECT_EQ(png->substr(1, 3), "PNG");
  fs::create_directories(ORVANE_TEST_ARTIFACTS_DIR);
  std::ofstream(fs::path(ORVANE_TEST_ARTIFACTS_DIR) / "dashboard.png", std::ios::binary) << *png;
}

TEST_F(AppWindowTest, NavigatesBetweenEveryPage) {
  // Nav item, the page id it navigates to, the page root shown. Settings opens its first sub-item.
  const struct {
    const char* nav;
    const char* page;
    const char* root;
  } pages[] = {
      {"sites", "sites", "page-sites"},
      {"opportunities", "opportunities", "page-opportunities"},
      {"settings", "settings-ai", "page-settings-ai"},
      {"settings-ai", "settings-ai", "page-settings-ai"},
      {"settings-app", "settings-app", "page-settings-app"},
      {"settings-logs", "settings-logs", "page-settings-logs"},
      {"settings-diagnostics", "settings-diagnostics", "page-settings-diagnostics"},
      {"dashboard", "dashboard", "page-dashboard"},
  };
  // The application opens on the dashboard, so the list starts elsewhere and comes back to it
  // last, which makes the dashboard click a real change of page.
  for (const auto& [id, page, root] : pages) {
    SCOPED_TRACE(id);
    const std::string nav = std::string("[data-testid=nav-") + id + "]";
    auto clicked = wd_->click(nav);
    ASSERT_TRUE(clicked) << clicked.error();
    EXPECT_TRUE(current_page_is(page));
    // The clicked item itself must be marked current: for settings that is nav-settings, although
    // the page shown is settings-ai.
    EXPECT_TRUE(wd_->wait_for("return !!document.querySelector('" + nav + "[aria-current=page]');"));
    EXPECT_TRUE(wd_->wait_for(std::string("return !!document.querySelector('[data-testid=") + root + "]');"));
    // Exactly one root means that the previous page has left the document. It also means that no
    // other element may carry a test id starting with page-. A driver failure gives -1 and fails
    // the check.
    EXPECT_EQ(wd_->execute("return document.querySelectorAll('[data-testid^=page-]').length;").value_or(-1), 1);
    auto url = wd_->url();
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, "orvane://localhost/index.html");
  }
}

TEST_F(AppWindowTest, CommandsCalledFromThePageAnswerThroughTheBridge) {
  const json settings = invoke("get_ai_settings");
  ASSERT_EQ(settings["ok"], true) << settings.dump();
  EXPECT_TRUE(settings["value"].is_object()) << settings.dump();
  // An argument that the command does not know must not make it fail.
  EXPECT_EQ(invoke("get_ai_settings", {{"unexpected", 1}})["ok"], true);
  // The extra parentheses keep the macro from splitting the braced json at its commas.
  EXPECT_EQ(invoke("no_such_command"), (json{{"ok", false}, {"error", "Command no_such_command not found"}}));
  const json greet = invoke("greet", {{"name", "e2e"}});
  EXPECT_EQ(greet["ok"], true) << greet.dump();
}

TEST_F(AppWindowTest, AFailingCommandShowsItsExactTextInAToast) {
  // The expected text is taken from the running backend, so the toast is compared with the
  // command's own answer and not with a fixed string.
  const json expected = invoke("check_for_updates");
  ASSERT_EQ(expected["ok"], false) << "the update check cannot succeed without a network: " << expected.dump();
  ASSERT_TRUE(expected["error"].is_string());
  ASSERT_TRUE(wd_->click("[data-testid=nav-settings-app]"));
  ASSERT_TRUE(current_page_is("settings-app"));
  ASSERT_TRUE(wd_->wait_for("return !!document.querySelector('[data-testid=check-updates]');"));
  // The frame may already show toasts of its own start-up checks; look for the one of this click.
  ASSERT_TRUE(wd_->execute("document.querySelectorAll('[data-testid=toast]').forEach((t) => t.dataset.seen = '1');"
                           "return true;"));
  ASSERT_TRUE(wd_->click("[data-testid=check-updates]"));
  // Leaves in t the first unmarked toast titled Check Failed, or undefined when there is none yet.
  // Each script below adds its own return after it. Toasts marked as seen above are passed over
  // even if they have the same title.
  const std::string find_toast =
      "const t = [...document.querySelectorAll('[data-testid=toast]')].find((t) => !t.dataset.seen &&"
      " t.querySelector('[data-testid=toast-title]')?.textContent === 'Check Failed');";
  ASSERT_TRUE(wd_->wait_for(find_toast + "return !!t;"));
  auto description = wd_->execute(find_toast + "return t.querySelector('[data-testid=toast-description]').textContent;");
  ASSERT_TRUE(description) << description.error();
  // The text comes from a second check, which may take another number of milliseconds to be refused.
  const auto untimed = [](const std::string& text) {
    // "after 12 ms" and "after 9 ms" both become "after - ms", so only the rest of the two texts
    // has to agree.
    return std::regex_replace(text, std::regex("after [0-9]+ ms"), "after - ms");
  };
  EXPECT_EQ(untimed(description->get<std::string>()), untimed(expected["error"].get<std::string>()));
  // The toast floats over the page's buttons and rows: its background lets none of them through.
  auto background = wd_->execute(std::string(kBackgroundOf) + find_toast + "return backgroundOf(t);");
  ASSERT_TRUE(background) << background.error();
  EXPECT_EQ((*background)["alpha"], 1) << background->dump();
}

TEST_F(AppWindowTest, ShellFunctionsOutsideTheGrantsAreRefused) {
  // A refused name must answer "not allowed by ACL", unlike an unknown command, which answers "not
  // found". The same path argument goes with each name and must not change the refusal.
  for (const char* name : {"shell:updater.check", "shell:updater.download_and_install", "shell:window.set_title",
                           "shell:opener.open_path"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(invoke(name, {{"path", "/etc"}}),
              (json{{"ok", false}, {"error", std::string("Command ") + name + " not allowed by ACL"}}));
  }
}

TEST_F(AppWindowTest, AnOutsideLinkGoesToTheDesktopHandlerAndTheWindowStays) {
  // The href property is the resolved address, not the attribute as written, so a relative link
  // would come out under the orvane scheme and fail the http check.
  auto href = wd_->execute("return document.querySelector('[data-testid=link-website]').href;");
  ASSERT_TRUE(href) << href.error();
  ASSERT_TRUE(href->get<std::string>().rfind("http", 0) == 0) << *href;
  ASSERT_TRUE(wd_->click("[data-testid=link-website]"));
  // The click can return before the handler has been reached, so its list is polled every 50 ms
  // for up to 30 s. If nothing arrives, the comparison below fails on an empty list.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (desktop_->opened().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(desktop_->opened(), std::vector<std::string>{href->get<std::string>()});
  auto url = wd_->url();
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, "orvane://localhost/index.html");
  auto windows = wd_->command("GET", "/window/handles");
  ASSERT_TRUE(windows);
  EXPECT_EQ(windows->size(), 1u);
  EXPECT_TRUE(current_page_is("dashboard"));
}

}  // namespace
}  // namespace orvane::testing
