#include "shell/web_view.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include "base/lossy_utf8.hpp"
#include "logging/logger.hpp"
#include "shell/app_context.hpp"
#include "shell/assets.hpp"
#include "shell/shell.hpp"

namespace orvane::shell {

namespace {

constexpr const char* kTarget = "orvane_lib::shell::web_view";
constexpr const char* kDeliverBody = "if (window.__ORVANE__) window.__ORVANE__.__deliver(cb, ev);";

// The GTK main thread, which alone touches WebKit and JavaScriptCore objects.
std::atomic<std::thread::id> g_main_thread;

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread.load(); }

#ifdef ORVANE_TESTING
BridgeTally g_tally;  // main thread only
#endif

void count_reply() {
#ifdef ORVANE_TESTING
  ++g_tally.replies;
#endif
}

// A reply given after the message's signal has returned travels as the message reply's error text,
// a plain string: no JavaScriptCore value is made for it. WebKit serialises a returned value in its
// own current script context, which it drops after some seconds without traffic and makes anew; a
// value made in the message's context, kept across a long command, then met the new context, and
// its strings stayed in the new context's atom table after the old context freed them.
struct ReplyJob {
  WebKitScriptMessageReply* reply;
  std::string text;
  bool lost_with_web_process;
};

gboolean run_reply(gpointer data) {
  auto* job = static_cast<ReplyJob*>(data);
  webkit_script_message_reply_return_error_message(job->reply, job->text.c_str());
  count_reply();
#ifdef ORVANE_TESTING
  if (job->lost_with_web_process) ++g_tally.lost_with_web_process;
#endif
  return G_SOURCE_REMOVE;
}

void free_reply(gpointer data) {
  auto* job = static_cast<ReplyJob*>(data);
  webkit_script_message_reply_unref(job->reply);
  delete job;
}

}  // namespace

// The one answer of one call. Every copy of the call's responder shares it; the page's promise
// is settled on the GTK main thread, whichever thread answers. A call dropped without an
// answer is rejected rather than left pending for ever. Only the message reply is kept across
// the wait, never a JavaScriptCore object.
class ReplyChannel {
 public:
  ReplyChannel(WebKitScriptMessageReply* reply, std::string command)
      : reply_(webkit_script_message_reply_ref(reply)), command_(std::move(command)) {}
  ReplyChannel(const ReplyChannel&) = delete;
  ReplyChannel& operator=(const ReplyChannel&) = delete;
  ~ReplyChannel() {
    if (!answered_.exchange(true)) post(error_envelope("Command " + command_ + " ended without a reply"));
  }

  void answer(bool ok, const std::string& json) {
    if (answered_.exchange(true)) return;
    post(reply_envelope(ok, json));
  }

  // The page's web process ended: the call is answered with `error_text` now, and the command's
  // own reply, should it still come, goes nowhere. False when it was answered already.
  bool fail_lost(const std::string& error_text) {
    if (answered_.exchange(true)) return false;
    post(error_envelope(error_text), true);
    return true;
  }

  bool answered() const { return answered_.load(); }
  const std::string& command() const { return command_; }

  // While the message's signal runs, the message value's context is WebKit's current one: an
  // answer given meanwhile on the main thread is returned at once as a value made in it.
  void set_signal_context(JSCContext* context) { signal_context_ = context; }

 private:
  void post(const std::string& envelope, bool lost_with_web_process = false) {
    std::string text = lossy_utf8_per_byte(envelope);
    WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
    if (on_main_thread() && signal_context_) {
      JSCValue* value = jsc_value_new_string(signal_context_, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      count_reply();
      return;
    }
    // Always through the main loop, never run in place: a worker thread that finds the main
    // context free would otherwise settle the reply itself.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_reply, new ReplyJob{reply, std::move(text), lost_with_web_process},
                    free_reply);
  }

  WebKitScriptMessageReply* reply_;
  std::string command_;
  std::atomic<bool> answered_{false};
  JSCContext* signal_context_ = nullptr;  // set and read on the main thread only
};

namespace {

std::string json_text(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void on_deliver_done(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (error) {
    log::debug(kTarget, "Event delivery failed: {}", error->message);
    g_error_free(error);
  }
}

void apply_window_config(GtkWindow* window, const MainWindowConfig& config, const WindowIcon& icon) {
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.size.width, config.size.height);
  GdkGeometry geometry{};
  int hints = 0;
  if (config.min_size) {
    geometry.min_width = config.min_size->width;
    geometry.min_height = config.min_size->height;
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_size) {
    geometry.max_width = config.max_size->width;
    geometry.max_height = config.max_size->height;
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  if (config.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_decorated(window, config.decorations);
  if (config.fullscreen) gtk_window_fullscreen(window);
  if (config.maximized) gtk_window_maximize(window);
  if (icon.rgba.size() == static_cast<std::size_t>(WindowIcon::kWidth * WindowIcon::kHeight * 4)) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, WindowIcon::kWidth,
                                                 WindowIcon::kHeight, WindowIcon::kWidth * 4, nullptr, nullptr);
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
  }
}

// Mesa's software GL, all a machine without a render node has, crashed the web process in both
// Skia's GPU painting thread and WebKit's compositor thread: such a machine renders with no GL.
void choose_hardware_acceleration(WebKitSettings* settings) {
  if (has_gpu_render_node()) return;
  static bool logged = false;
  if (!std::exchange(logged, true)) {
    log::info(kTarget, "No GPU render node under /dev/dri: the window renders without hardware acceleration");
  }
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace

WebViewHost::WebViewHost(Shell& shell, WebKitWebContext* context, std::string label, bool controlled_by_automation)
    : shell_(shell), label_(std::move(label)) {
  g_main_thread.store(std::this_thread::get_id());
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string signal = std::string("script-message-with-reply-received::") + kMessageHandlerName;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandlerName, nullptr);
  const std::string source(bridge_script());
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  content_ = content;

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                       "is-controlled-by-automation", controlled_by_automation ? TRUE : FALSE,
                                       nullptr));
  choose_hardware_acceleration(webkit_web_view_get_settings(view_));
#ifdef ORVANE_TESTING
  webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view_), TRUE);
#endif
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  if (controlled_by_automation) g_signal_connect(view_, "close", G_CALLBACK(on_close), this);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_widget_set_name(GTK_WIDGET(window_), label_.c_str());
  apply_window_config(window_, shell_.context().main_window(), shell_.context().icon);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  shell_.add_host(this);
}

WebViewHost::~WebViewHost() {
  if (recover_source_) g_source_remove(recover_source_);
  // The view outlives its window's destroy handlers by a moment; it must not call back into us.
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_, this);
  webkit_user_content_manager_unregister_script_message_handler(content_, kMessageHandlerName);
  g_object_unref(content_);
}

#ifdef ORVANE_TESTING
BridgeTally bridge_tally() { return g_tally; }
#endif

OriginKind WebViewHost::page_origin() const {
  const char* uri = webkit_web_view_get_uri(view_);
  if (uri && is_application_uri(uri, shell_.context().config.dev_url)) return OriginKind::Application;
  return OriginKind::Remote;
}

void WebViewHost::deliver(std::int64_t callback_id, const std::string& event_json) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "cb", g_variant_new_int64(callback_id));
  g_variant_builder_add(&args, "{sv}", "ev", g_variant_new_string(lossy_utf8_per_byte(event_json).c_str()));
  webkit_web_view_call_async_javascript_function(view_, kDeliverBody, -1, g_variant_builder_end(&args), nullptr,
                                                 nullptr, nullptr, on_deliver_done, nullptr);
}

gboolean WebViewHost::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                        gpointer self) {
  auto* host = static_cast<WebViewHost*>(self);
  std::string text;
  if (jsc_value_is_string(value)) {
    char* s = jsc_value_to_string(value);
    text = s ? s : "";
    g_free(s);
  }
#ifdef ORVANE_TESTING
  ++g_tally.calls;
#endif
  auto request = parse_bridge_message(text);
  auto channel = std::make_shared<ReplyChannel>(reply, request ? request->cmd : "");
  host->remember_waiting(channel);
  channel->set_signal_context(jsc_value_get_context(value));
  Responder responder = [channel](bool ok, const std::string& json) { channel->answer(ok, json); };
  if (!request) {
    responder(false, json_text(request.error()));
  } else {
    host->shell_.handle_call(*host, request->cmd, request->args, std::move(responder));
  }
  channel->set_signal_context(nullptr);
  return TRUE;
}

gboolean WebViewHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                       gpointer self) {
  auto* host = static_cast<WebViewHost*>(self);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      const std::string target = uri ? uri : "";
      if (is_application_uri(target, host->shell_.context().config.dev_url) || target == "about:blank") {
        webkit_policy_decision_use(decision);
      } else {
        log::debug(kTarget, "Refused navigation to {}", target);
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      webkit_policy_decision_ignore(decision);
      if (uri) host->shell_.open_new_window_request(uri);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // Nothing is downloaded into the application.
      if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
  }
  return FALSE;
}

GtkWidget* WebViewHost::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri) static_cast<WebViewHost*>(self)->shell_.open_new_window_request(uri);
  return nullptr;
}

void WebViewHost::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* host = static_cast<WebViewHost*>(self);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // A new document: the callbacks the old one registered are gone.
  host->listeners_.clear();
  // Only the application itself may fill the main frame (about:blank passes the navigation policy for
  // frames, and would blank the window there): anything else is replaced by the start page.
  const char* uri = webkit_web_view_get_uri(view);
  if (uri && is_application_uri(uri, host->shell_.context().config.dev_url)) {
    host->application_shown_ = true;
    // The user asked to try again: earlier restarts no longer count.
    if (host->stopped_ && std::string_view(uri) != kStoppedPageUri) {
      host->stopped_ = false;
      host->restarts_.reset();
    }
  } else if (host->application_shown_) {
    log::warn(kTarget, "Main frame left the application; loading the start page again");
    webkit_web_view_stop_loading(view);
    webkit_web_view_load_uri(view, start_url(host->shell_.context()).c_str());
  }
}

void WebViewHost::remember_waiting(const std::shared_ptr<ReplyChannel>& channel) {
  // Pruned only once the list has doubled, so thousands of calls in flight stay cheap.
  if (waiting_.size() >= prune_at_) {
    std::erase_if(waiting_, [](const std::weak_ptr<ReplyChannel>& w) {
      auto c = w.lock();
      return !c || c->answered();
    });
    prune_at_ = std::max<std::size_t>(64, 2 * waiting_.size());
  }
  waiting_.push_back(channel);
}

void WebViewHost::fail_waiting_calls(std::string_view termination) {
  for (const auto& weak : std::exchange(waiting_, {})) {
    auto channel = weak.lock();
    if (!channel) continue;
    const std::string error = call_lost_with_web_process(channel->command(), termination);
    if (channel->fail_lost(error)) log::warn(kTarget, "{}", error);
  }
}

void WebViewHost::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* host = static_cast<WebViewHost*>(self);
  const std::string_view termination = termination_text(reason);
  host->fail_waiting_calls(termination);
  // The page that registered them is gone.
  host->listeners_.clear();
  host->last_termination_ = reason;
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(host->restarts_.period()).count();
  if (host->restarts_.take(RestartBudget::Clock::now())) {
    host->stopped_ = false;
    log::error(kTarget, "The window's web process {}; loading the interface again (restart {} of {} within {} minutes)",
               termination, host->restarts_.used(), host->restarts_.max(), minutes);
  } else {
    host->stopped_ = true;
    log::error(kTarget,
               "The window's web process {}; it ended more than {} times within {} minutes, so the interface "
               "is not loaded again until the user tries again",
               termination, host->restarts_.max(), minutes);
  }
  // Loaded from the main loop, once WebKit has finished with the process that ended.
  if (!host->recover_source_) host->recover_source_ = g_idle_add(recover, host);
}

gboolean WebViewHost::recover(gpointer self) {
  auto* host = static_cast<WebViewHost*>(self);
  host->recover_source_ = 0;
  // Try Again loads what a restart loads: the interface then opens on the page the user was on.
  const std::string restarted = restarted_start_url(start_url(host->shell_.context()), host->last_termination_);
  if (host->stopped_) {
    const std::string html = stopped_page_html(termination_text(host->last_termination_), host->restarts_, restarted);
    webkit_web_view_load_alternate_html(host->view_, html.c_str(), kStoppedPageUri, nullptr);
  } else {
    webkit_web_view_load_uri(host->view_, restarted.c_str());
  }
  return G_SOURCE_REMOVE;
}

void WebViewHost::on_close(WebKitWebView*, gpointer self) {
  gtk_widget_destroy(GTK_WIDGET(static_cast<WebViewHost*>(self)->window_));
}

void WebViewHost::on_destroy(GtkWidget*, gpointer self) {
  auto* host = static_cast<WebViewHost*>(self);
  Shell& shell = host->shell_;
  shell.remove_host(host);
  delete host;
  shell.window_destroyed();
}

}  // namespace orvane::shell

