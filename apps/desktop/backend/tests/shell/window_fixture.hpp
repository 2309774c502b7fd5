#pragma once
// The real shell in this process under the test display: one main window per test, a fake
// command handler, JavaScript evaluated in the page, and the GTK loop run until a condition holds.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "shell/shell.hpp"
#include "shell/web_view.hpp"
#include "support/desktop_handler_fake.hpp"

namespace orvane::testing {

class ShellWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Runs the GTK loop until `done` holds or `timeout` passes; returns `done()`.
  static bool run_until(const std::function<bool()>& done,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));
  // Runs the loop for `d` (lets things that must not happen have their chance).
  static void run_for(std::chrono::milliseconds d);

  // Runs `body` as an async function in the page and returns its JSON result;
  // {"thrown": value} when it throws, nullopt when the call itself failed or timed out.
  std::optional<nlohmann::json> page(const std::string& body,
                                     std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));
  // Waits until the window shows the application with the bridge script in place.
  bool wait_for_page();
  // `__ORVANE__.invoke(cmd, args)` as {"ok":true,"value":…} or {"ok":false,"error":…}.
  nlohmann::json invoke(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object());

  // Responders of the `hold` calls received so far, handed over once.
  static std::vector<shell::Responder> take_held_calls();

  // From now on the application's own commands are served too, by its dispatcher over the state the real
  // setup hook builds in the suite's private data directory (once per process). Null without a display.
  static std::shared_ptr<AppState> serve_application_commands();

  shell::Shell& shell() { return *shell_; }
  shell::WebViewHost& host() { return *host_; }
  std::string uri() const;

  static shell::Shell* shell_;
  static std::unique_ptr<DesktopHandlerFake> desktop_;
  static bool display_;
  shell::WebViewHost* host_ = nullptr;
};

}  // namespace orvane::testing
