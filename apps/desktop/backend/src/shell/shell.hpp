#pragma once
// Our desktop shell on GTK 3 + WebKitGTK: plugins, the setup hook and the command handler are
// given to a builder, which then runs the main window and the event loop on the calling thread.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app_context.hpp"
#include "app/app_handle.hpp"
#include "bridge/bridge.hpp"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace orvane::shell {

class Shell;
class WebViewHost;

// A shell function called from a page: arguments as sent, one answer through `reply`
// (ok with the JSON reply, or not ok with the JSON-encoded error text).
using ShellFunction = std::function<void(Shell& shell, WebViewHost& caller, const nlohmann::json& args, Responder reply)>;
// The application's command handler; false when it does not serve the name.
using CommandHandler =
    std::function<bool(AppHandle& app, const std::string& name, const nlohmann::json* args, Responder responder)>;
using SetupHook = std::function<void(AppHandle& app)>;

struct Plugin {
  std::string name;
  std::function<void(Shell& shell)> install;
};

// Link opener: the open-address function and the hand-off of new-window requests.
Plugin link_opener_plugin();
// Process control: restart (re-executing /proc/self/exe) and exit.
Plugin process_control_plugin();
// Updater: takes its settings from the configuration and exposes them on the app handle.
Plugin updater_plugin();

struct RunOptions {
  bool automation = false;  // drive the window through WebDriver (test builds only)
};

class Shell {
 public:
  Shell(AppContext context, std::vector<std::string> argv);
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;
  ~Shell();

  AppHandle& app() { return *app_; }
  const AppContext& context() const { return context_; }
  const std::vector<std::string>& argv() const { return argv_; }

  void add_function(std::string name, ShellFunction fn);
  // Called for every request to open a new window (window.open, target=_blank the script
  // did not catch) with the requested address.
  void set_new_window_handler(std::function<void(const std::string& url)> handler);

  // Routes one call from a page: origin, grants, then a shell function or the command handler.
  void handle_call(WebViewHost& caller, const std::string& name, const nlohmann::json& args, Responder reply);
  void open_new_window_request(const std::string& url);

  // Delivers an event to every listener of every page. Main thread only.
  void deliver_event(const std::string& event, const std::string& payload_json);

  // Ends the event loop; run() then returns `code`.
  void request_exit(int code);
  int exit_code() const { return exit_code_; }

  void set_command_handler(CommandHandler handler) { command_handler_ = std::move(handler); }

  // Main thread, GTK initialised: serves the application scheme, runs `setup`, then opens
  // the main window (or waits for an automation session). The window exists on return.
  void start(const SetupHook& setup, const RunOptions& options);
  // start(), then the event loop until it ends. Returns the exit code.
  int run(const SetupHook& setup, const RunOptions& options);

  // The web view of each open window.
  const std::vector<WebViewHost*>& hosts() const { return hosts_; }

  // Registered hosts (main thread only).
  void add_host(WebViewHost* host);
  void remove_host(WebViewHost* host);

  // A new web view wired to the bridge, inside a window built from the main window's
  // configuration. The window is shown by the caller.
  WebViewHost* open_main_window(bool controlled_by_automation);
  void window_destroyed();

 private:
  AppContext context_;
  std::vector<std::string> argv_;
  std::unique_ptr<AppHandle> app_;
  std::map<std::string, ShellFunction, std::less<>> functions_;
  std::function<void(const std::string&)> new_window_handler_;
  CommandHandler command_handler_;
  std::vector<WebViewHost*> hosts_;
  WebKitWebContext* web_context_ = nullptr;
  int open_windows_ = 0;
  int exit_code_ = 0;
};

class ShellBuilder {
 public:
  ShellBuilder& plugin(Plugin plugin);
  ShellBuilder& setup(SetupHook hook);
  ShellBuilder& invoke_handler(CommandHandler handler);
  // Runs the shell on the calling thread until its event loop ends; returns the exit code.
  // Panics when the display cannot be opened.
  int run(AppContext context, int argc, char** argv, const RunOptions& options);

 private:
  std::vector<Plugin> plugins_;
  SetupHook setup_;
  CommandHandler handler_;
};

}  // namespace orvane::shell
