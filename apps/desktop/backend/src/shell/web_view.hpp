#pragma once
// One web view of the shell and its window: the bridge's message handler, the navigation
// policy, event listeners and the delivery of replies and events to its page.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "bridge/bridge.hpp"
#include "shell/permissions.hpp"
#include "shell/web_process.hpp"

namespace orvane::shell {

class Shell;
class ReplyChannel;

#ifdef ORVANE_TESTING
// Calls the bridge has received and replies it has handed back to WebKit since the process
// started; read on the main thread.
struct BridgeTally {
  std::uint64_t calls = 0;
  std::uint64_t replies = 0;
  // Of those replies, the errors given to calls whose web process ended before they were answered.
  std::uint64_t lost_with_web_process = 0;
};
BridgeTally bridge_tally();
#endif

class WebViewHost {
 public:
  // Builds the view on `context` in a new window labelled `label`. Owned by the window: the
  // host is deleted when the window is destroyed.
  WebViewHost(Shell& shell, WebKitWebContext* context, std::string label, bool controlled_by_automation);
  WebViewHost(const WebViewHost&) = delete;
  WebViewHost& operator=(const WebViewHost&) = delete;

  WebKitWebView* view() const { return view_; }
  GtkWindow* window() const { return window_; }
  const std::string& label() const { return label_; }
  EventListeners& listeners() { return listeners_; }
  bool application_shown_ = false;  // the main frame has shown the application once

  // Where the page now shown comes from.
  OriginKind page_origin() const;

  // Calls the page's callback with the event object (JSON text, passed as an argument).
  void deliver(std::int64_t callback_id, const std::string& event_json);

  // Times the interface may still be loaded again after its web process ended.
  const RestartBudget& restart_budget() const { return restarts_; }

 private:
  ~WebViewHost();
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_close(WebKitWebView*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static gboolean recover(gpointer self);
  // Answers every call still waiting with `termination`'s error.
  void fail_waiting_calls(std::string_view termination);
  void remember_waiting(const std::shared_ptr<ReplyChannel>& channel);
  static void on_destroy(GtkWidget*, gpointer self);

  Shell& shell_;
  std::string label_;
  WebKitUserContentManager* content_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  EventListeners listeners_;
  // Calls not yet answered (and some answered since; pruned as calls come).
  std::vector<std::weak_ptr<ReplyChannel>> waiting_;
  std::size_t prune_at_ = 64;
  RestartBudget restarts_;
  bool stopped_ = false;  // the page that offers to try again is shown instead of the interface
  WebKitWebProcessTerminationReason last_termination_ = WEBKIT_WEB_PROCESS_CRASHED;
  guint recover_source_ = 0;
};

}  // namespace orvane::shell
