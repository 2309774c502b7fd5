// The window's web process: ended while the window runs, the interface comes back (up to a cap,
// then a page that offers to try again); a machine without a render node renders without GL.
#include <gtk/gtk.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "logging/log_buffer.hpp"
#include "shell/web_process.hpp"
#include "window_fixture.hpp"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kTarget = "orvane_lib::shell::web_view";

// Log records of the web view from `from` on: "LEVEL message".
std::vector<std::string> web_view_log(std::size_t from) {
  std::vector<std::string> out;
  const auto all = log_buffer()->all();
  for (std::size_t i = from; i < all.size(); ++i) {
    if (all[i].target == kTarget) out.push_back(all[i].level + " " + all[i].message);
  }
  return out;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class WebProcessTest : public ShellWindowTest {
 protected:
  // Ends the web process and waits until the interface shows again.
  bool end_web_process_and_wait_for_interface() {
    webkit_web_view_terminate_web_process(host().view());
    return wait_for_page() && uri().rfind("orvane://localhost/index.html", 0) == 0;
  }
  bool stopped_page_shown() {
    return run_until([&] {
      if (uri() != shell::kStoppedPageUri || webkit_web_view_is_loading(host().view())) return false;
      auto shown = page("return !!document.querySelector('[data-testid=web-process-stopped]');");
      return shown && *shown == true;
    });
  }
};

TEST_F(WebProcessTest, AnEndedWebProcessIsReplacedAndTheWaitingCallGetsAnError) {
  take_held_calls();
  auto listened = page(
      "const cb = __ORVANE__.transformCallback(() => {});"
      "return await __ORVANE__.invoke('shell:event.listen', {event: 'test-web-process', handler: cb});");
  ASSERT_TRUE(listened);
  ASSERT_EQ(host().listeners().listeners_of("test-web-process").size(), 1u);
  ASSERT_TRUE(page("__ORVANE__.invoke('hold').catch(() => {}); return true;"));
  std::vector<shell::Responder> held;
  ASSERT_TRUE(run_until([&] {
    for (auto& r : take_held_calls()) held.push_back(std::move(r));
    return !held.empty();
  }));
  const auto before = shell::bridge_tally();
  const std::size_t log_from = log_buffer()->size();

  ASSERT_TRUE(end_web_process_and_wait_for_interface()) << uri();
  // The call the old page waited on was answered with an error, not left pending.
  EXPECT_EQ(shell::bridge_tally().lost_with_web_process, before.lost_with_web_process + 1);
  EXPECT_TRUE(host().listeners().listeners_of("test-web-process").empty());
  EXPECT_EQ(invoke("echo", {{"k", 1}}), (json{{"ok", true}, {"value", {{"k", 1}}}}));
  const auto log = web_view_log(log_from);
  EXPECT_TRUE(contains(log, "WARN Command hold was not answered: the window's web process was ended by the application"))
      << json(log).dump(1);
  EXPECT_TRUE(contains(log, "ERROR The window's web process was ended by the application; loading the interface again "
                            "(restart 1 of 3 within 5 minutes)"))
      << json(log).dump(1);

  // The reloaded interface says once what happened, and takes the word out of its address.
  auto notice = page("return [location.search, [...document.querySelectorAll('[data-testid=toast]')]"
                     ".map((t) => t.textContent).join('|')];");
  ASSERT_TRUE(notice);
  EXPECT_EQ((*notice)[0], "");
  EXPECT_NE((*notice)[1].get<std::string>().find("The interface was reloaded"), std::string::npos) << *notice;
  EXPECT_NE((*notice)[1].get<std::string>().find("The window's web process was ended."), std::string::npos) << *notice;

  // The command's own reply, coming late, goes nowhere: the new page is not answered in its place.
  for (auto& r : held) r(true, R"("late")");
  run_for(200ms);
  EXPECT_EQ(shell::bridge_tally().lost_with_web_process, before.lost_with_web_process + 1);
  EXPECT_EQ(invoke("echo", {{"k", 2}}), (json{{"ok", true}, {"value", {{"k", 2}}}}));
}

TEST_F(WebProcessTest, PastTheCapThePageOffersToTryAgainAndItsButtonBringsTheInterfaceBack) {
  const std::size_t cap = host().restart_budget().max();
  for (std::size_t i = 1; i <= cap; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(end_web_process_and_wait_for_interface()) << uri();
    EXPECT_EQ(host().restart_budget().used(), i);
  }
  const std::size_t log_from = log_buffer()->size();
  webkit_web_view_terminate_web_process(host().view());
  ASSERT_TRUE(stopped_page_shown()) << uri();
  auto text = page("return document.body.innerText;");
  ASSERT_TRUE(text);
  EXPECT_NE(text->get<std::string>().find("The interface stopped"), std::string::npos) << *text;
  EXPECT_NE(text->get<std::string>().find("was ended by the application, and it ended 4 times within 5 minutes"),
            std::string::npos)
      << *text;
  EXPECT_TRUE(contains(web_view_log(log_from),
                       "ERROR The window's web process was ended by the application; it ended more than 3 times "
                       "within 5 minutes, so the interface is not loaded again until the user tries again"));
  // Nothing loads the interface by itself meanwhile.
  run_for(500ms);
  EXPECT_EQ(uri(), shell::kStoppedPageUri);

  ASSERT_TRUE(page("document.getElementById('try-again').click(); return true;"));
  ASSERT_TRUE(run_until([&] { return uri() == "orvane://localhost/index.html"; })) << uri();
  ASSERT_TRUE(wait_for_page());
  EXPECT_EQ(host().restart_budget().used(), 0u);
  EXPECT_EQ(invoke("echo", {{"k", 3}})["ok"], true);
  // Trying again gave back the whole budget.
  ASSERT_TRUE(end_web_process_and_wait_for_interface()) << uri();
  EXPECT_EQ(host().restart_budget().used(), 1u);
}

TEST_F(WebProcessTest, WithoutARenderNodeTheWebViewUsesNoHardwareAcceleration) {
  if (shell::has_gpu_render_node()) GTEST_SKIP() << "this machine has a GPU render node";
  EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(host().view())),
            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

TEST(WebProcessChoices, ARenderNodeIsARenderDEntryOfTheFolder) {
  const fs::path root = fs::temp_directory_path() / ("orvane-dri-" + std::to_string(::getpid()));
  fs::remove_all(root);
  struct Case {
    const char* name;
    std::vector<const char*> entries;  // a trailing '/' makes a folder
    bool render_node;
  };
  const std::vector<Case> cases = {
      {"no folder", {}, false},
      {"empty folder", {""}, false},
      {"display card only", {"card0", "by-path/"}, false},
      {"render node", {"card0", "renderD128"}, true},
      {"second render node", {"by-path/", "renderD129"}, true},
      {"name inside another", {"xrenderD128"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    for (const char* e : c.entries) {
      const std::string entry = e;
      fs::create_directories(root);
      if (entry.empty()) continue;
      if (entry.back() == '/') {
        fs::create_directories(root / entry);
      } else {
        std::ofstream(root / entry).put('x');
      }
    }
    EXPECT_EQ(shell::has_gpu_render_node(root), c.render_node);
  }
  fs::remove_all(root);
}

TEST(WebProcessChoices, RestartsAreCappedWithinTheirPeriodAndGivenBackByTryingAgain) {
  using Clock = shell::RestartBudget::Clock;
  shell::RestartBudget budget(3, std::chrono::minutes(5));
  const Clock::time_point t0{};
  EXPECT_TRUE(budget.take(t0));
  EXPECT_TRUE(budget.take(t0 + 1min));
  EXPECT_TRUE(budget.take(t0 + 2min));
  EXPECT_FALSE(budget.take(t0 + 3min));
  EXPECT_FALSE(budget.take(t0 + 4min + 59s));  // a refused one counts nothing
  EXPECT_EQ(budget.used(), 3u);
  EXPECT_TRUE(budget.take(t0 + 5min));  // the first has left the period
  EXPECT_FALSE(budget.take(t0 + 5min + 30s));
  budget.reset();
  EXPECT_EQ(budget.used(), 0u);
  EXPECT_TRUE(budget.take(t0 + 5min + 31s));
}

TEST(WebProcessChoices, TheReloadedStartPageCarriesWhyTheProcessEnded) {
  const std::vector<std::tuple<std::string, WebKitWebProcessTerminationReason, std::string>> cases = {
      {"orvane://localhost/index.html", WEBKIT_WEB_PROCESS_CRASHED, "orvane://localhost/index.html?restarted=crashed"},
      {"http://localhost:1420/", WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT, "http://localhost:1420/?restarted=memory"},
      {"orvane://localhost/index.html?a=1#x", WEBKIT_WEB_PROCESS_TERMINATED_BY_API,
       "orvane://localhost/index.html?a=1&restarted=ended"},
  };
  for (const auto& [start, reason, expected] : cases) {
    EXPECT_EQ(shell::restarted_start_url(start, reason), expected);
  }
}

}  // namespace
}  // namespace orvane::testing
