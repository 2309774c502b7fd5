/*
 * Connects the pages in WebKitGTK windows with the application. ShellBuilder::run initialises GTK,
 * creates the Shell, gives it the command handler and the plugins, and start() then registers the
 * asset scheme and the event sink, runs setup and opens the window. A page's call enters through
 * handle_call, which checks origin and permissions before it picks a registered function or the
 * command handler. Events travel the other way, as idle jobs that end in deliver_event on the main
 * thread. The function map and the host list have no lock, so they belong to that thread.
 */
#include "shell/shell.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>

#include "logging/logger.hpp"
#include "base/panic.hpp"
#include "shell/asset_scheme.hpp"
#include "shell/automation.hpp"
#include "bridge/bridge.hpp"
#include "shell/link_opener.hpp"
#include "shell/process_control.hpp"
#include "shell/web_view.hpp"

namespace orvane::shell {

namespace {

constexpr const char* kTarget = "orvane_lib::shell";

std::string json_text(const std::string& text) {
  // Error texts can carry names sent by a page or messages from the system; replacing invalid
  // UTF-8 keeps dump from throwing while an error is being answered.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string invalid_args(std::string_view function, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(function) + "`: " + std::string(reason);
}

// One event on its way from the emitting thread to the main loop. It holds its own copies of both
// texts, because the emitter may be gone when the job runs, and the destroy callback of the idle
// source deletes it.
struct EventJob {
  Shell* shell;
  std::string event;
  std::string payload;
};

void event_listen(Shell&, WebViewHost& caller, const nlohmann::json& args, Responder reply) {
  auto event = args.find("event");
  if (event == args.end() || !event->is_string()) {
    reply(false, json_text(invalid_args(kEventListen, "event", "expected a string")));
    return;
  }
  auto handler = args.find("handler");
  if (handler == args.end() || !handler->is_number_integer()) {
    reply(false, json_text(invalid_args(kEventListen, "handler", "expected a callback id")));
    return;
  }
  const std::uint64_t id = caller.listeners().add(event->get<std::string>(), handler->get<std::int64_t>());
  reply(true, std::to_string(id));
}

void event_unlisten(Shell&, WebViewHost& caller, const nlohmann::json& args, Responder reply) {
  auto event = args.find("event");
  if (event == args.end() || !event->is_string()) {
    reply(false, json_text(invalid_args(kEventUnlisten, "event", "expected a string")));
    return;
  }
  auto id = args.find("eventId");
  // The JSON parser stores whole numbers without a minus sign as unsigned, so 7 passes here while
  // -1, 7.0 and "7" are refused.
  if (id == args.end() || !id->is_number_unsigned()) {
    reply(false, json_text(invalid_args(kEventUnlisten, "eventId", "expected a listener id")));
    return;
  }
  // The result is ignored on purpose of the reply: an unknown id, or one added under another
  // event, is answered with null as well, so unlistening twice is no error for the page.
  caller.listeners().remove(event->get<std::string>(), id->get<std::uint64_t>());
  reply(true, "null");
}

}  // namespace

// Members are initialised in the order the class declares them, context_ before app_. The handle
// therefore has to read context_, since the parameter has already been moved from; declaring app_
// first would break this.
Shell::Shell(AppContext context, std::vector<std::string> argv)
    : context_(std::move(context)),
      argv_(std::move(argv)),
      app_(std::make_unique<AppHandle>(context_.config.identifier, context_.package.version)) {
  add_function(kEventListen, event_listen);
  add_function(kEventUnlisten, event_unlisten);
}

Shell::~Shell() = default;

// Registering a name again replaces the earlier function, the two event functions of the
// constructor included.
void Shell::add_function(std::string name, ShellFunction fn) { functions_[std::move(name)] = std::move(fn); }

void Shell::set_new_window_handler(std::function<void(const std::string&)> handler) {
  new_window_handler_ = std::move(handler);
}

void Shell::handle_call(WebViewHost& caller, const std::string& name, const nlohmann::json& args, Responder reply) {
  const OriginKind origin = caller.page_origin();
  // A page that is not ours gets nothing, not even application commands.
  if (origin != OriginKind::Application) {
    log::warn(kTarget, "Refused call of {} from a page outside the application", name);
    reply(false, json_text(acl_refusal(name)));
    return;
  }
  // The route depends on the name, the label of the calling window and the origin. Refused calls
  // get the same text as calls from a foreign page.
  switch (route_call(*context_.permissions, name, caller.label(), origin)) {
    case CallRoute::Refused:
      reply(false, json_text(acl_refusal(name)));
      return;
    case CallRoute::ShellFunction: {
      auto it = functions_.find(name);
      // A name can be routed here although nothing is registered under it, for example when the
      // plugin that adds it was not installed.
      if (it == functions_.end()) {
        reply(false, json_text(command_not_found(name)));
        return;
      }
      if (!args.is_object()) {
        reply(false, json_text(invalid_args(name, "args", "expected an object")));
        return;
      }
      it->second(*this, caller, args, reply);
      return;
    }
    case CallRoute::ApplicationCommand: {
      // Stays false when no command handler is set or when the handler does not know the name;
      // both end in the not-found answer below. The catch covers only what is thrown before the
      // handler returns, not work it has moved to another thread.
      bool served = false;
      try {
        served = command_handler_ && command_handler_(*app_, name, &args, reply);
      } catch (const std::exception& e) {
        log::error(kTarget, "Command {} failed to start: {}", name, e.what());
        reply(false, json_text("Command " + name + " failed: " + e.what()));
        return;
      }
      if (!served) reply(false, json_text(command_not_found(name)));
      return;
    }
  }
}

void Shell::open_new_window_request(const std::string& url) {
  if (new_window_handler_) {
    new_window_handler_(url);
  } else {
    log::debug(kTarget, "Refused a new window for {}", url);
  }
}

void Shell::deliver_event(const std::string& event, const std::string& payload_json) {
  for (WebViewHost* host : hosts_) {
    // listeners_of returns a separate list, so a change of listeners during delivery does not
    // disturb this loop. The host list is walked in place and must not change meanwhile.
    for (const auto& d : host->listeners().listeners_of(event)) {
      host->deliver(d.callback_id, event_object(event, d.listener_id, payload_json));
    }
  }
}

void Shell::request_exit(int code) {
  exit_code_ = code;
  // The code is stored first because run() reads it once the loop has ended. With no loop running
  // there is nothing to quit, and GTK would complain about the call.
  if (gtk_main_level() > 0) gtk_main_quit();
}

void Shell::add_host(WebViewHost* host) { hosts_.push_back(host); }

// Removing a host that is not in the list does nothing.
void Shell::remove_host(WebViewHost* host) { hosts_.erase(std::remove(hosts_.begin(), hosts_.end(), host), hosts_.end()); }

WebViewHost* Shell::open_main_window(bool controlled_by_automation) {
  auto* host = new WebViewHost(*this, web_context_, context_.main_window().label, controlled_by_automation);
  // Paired with window_destroyed, which counts down and ends the loop at zero. A window opened
  // without this step would throw that count off.
  ++open_windows_;
  webkit_web_view_load_uri(host->view(), start_url(context_).c_str());
  gtk_widget_show_all(GTK_WIDGET(host->window()));
  if (context_.main_window().focused) gtk_window_present(host->window());
  return host;
}

void Shell::window_destroyed() {
  // Closing the last window ends the event loop and with it the process.
  if (--open_windows_ == 0 && gtk_main_level() > 0) gtk_main_quit();
}

void Shell::start(const SetupHook& setup, const RunOptions& options) {
  web_context_ = webkit_web_context_get_default();
  // The scheme must be known before a window loads its start address, which happens at the end of
  // this method.
  register_asset_scheme(web_context_, *context_.assets);
  app_->add_event_sink([this](const std::string& event, const std::string& payload) {
    // Always through the main loop: a worker that finds the main context free must not deliver in place.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* job = static_cast<EventJob*>(data);
          job->shell->deliver_event(job->event, job->payload);
          return G_SOURCE_REMOVE;
        },
        new EventJob{this, event, payload}, [](gpointer data) { delete static_cast<EventJob*>(data); });
  });
  // The event sink is already in place, so events emitted by setup are queued as idle jobs. They
  // normally wait until the main loop runs, after the window has been created.
  if (setup) setup(*app_);
  // With automation no window is opened here; it is left to the automation session.
  if (options.automation) {
    enable_automation(*this, web_context_);
  } else {
    open_main_window(false);
  }
}

int Shell::run(const SetupHook& setup, const RunOptions& options) {
  start(setup, options);
  gtk_main();
  return exit_code_;
}

Plugin link_opener_plugin() {
  return {"opener", [](Shell& shell) {
            shell.add_function(kOpenerOpenUrl, [](Shell& s, WebViewHost&, const nlohmann::json& args, Responder reply) {
              auto url = args.find("url");
              if (url == args.end() || !url->is_string()) {
                reply(false, json_text(invalid_args(kOpenerOpenUrl, "url", "expected a string")));
                return;
              }
              auto opened = open_url_in_system(*s.context().permissions, url->get<std::string>());
              if (opened) {
                reply(true, "null");
              } else {
                log::warn(kTarget, "{}", opened.error());
                reply(false, json_text(opened.error()));
              }
            });
            // A new-window request has no reply to answer, so a failure is only logged. The
            // captured reference stays valid because the handler is stored in the very shell it
            // refers to.
            shell.set_new_window_handler([&shell](const std::string& url) {
              auto opened = open_url_in_system(*shell.context().permissions, url);
              if (!opened) log::warn(kTarget, "{}", opened.error());
            });
          }};
}

Plugin process_control_plugin() {
  return {"process", [](Shell& shell) {
            shell.add_function(kProcessRestart, [](Shell& s, WebViewHost&, const nlohmann::json&, Responder reply) {
              // On success execv replaces the process and nothing below runs, so the page gets an
              // answer only when the restart failed.
              const std::string failure = restart_process(s.argv());
              log::error(kTarget, "{}", failure);
              reply(false, json_text(failure));
            });
            shell.add_function(kProcessExit, [](Shell& s, WebViewHost&, const nlohmann::json& args, Responder reply) {
              // Without a code argument the process ends with 0. A code of another type is refused
              // and the application keeps running.
              int code = 0;
              auto c = args.find("code");
              if (c != args.end()) {
                if (!c->is_number_integer()) {
                  reply(false, json_text(invalid_args(kProcessExit, "code", "expected an integer")));
                  return;
                }
                code = c->get<int>();
              }
              // Answered before the exit is requested, while the event loop is still there.
              reply(true, "null");
              s.request_exit(code);
            });
            // Commands (after an installed update) restart from a worker thread.
            shell.app().set_restart_handler([&shell] {
              // Hands the restart to the default main context. Called from a worker while the main
              // loop runs, this returns before the restart takes place, and a failure can only be
              // logged because no call is waiting for it.
              g_main_context_invoke(
                  nullptr,
                  [](gpointer data) -> gboolean {
                    const std::string failure = restart_process(static_cast<Shell*>(data)->argv());
                    log::error(kTarget, "{}", failure);
                    return G_SOURCE_REMOVE;
                  },
                  &shell);
            });
          }};
}

// Plugins are installed before the setup hook runs, so the hook already finds these settings on
// the app handle.
Plugin updater_plugin() {
  return {"updater", [](Shell& shell) { shell.app().set_updater_settings(shell.context().updater_settings()); }};
}

ShellBuilder& ShellBuilder::plugin(Plugin plugin) {
  // Plugins are installed in the order they were added; if two register the same function name,
  // the later one wins.
  plugins_.push_back(std::move(plugin));
  return *this;
}

ShellBuilder& ShellBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

ShellBuilder& ShellBuilder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

int ShellBuilder::run(AppContext context, int argc, char** argv, const RunOptions& options) {
  // Copied before gtk_init_check, which takes the options it recognises out of argv. A restart
  // thus passes on the full command line.
  std::vector<std::string> args(argv, argv + argc);
  // WebKit names its cache and data folders after the program name.
  g_set_prgname(context.config.identifier.c_str());
  g_set_application_name(context.config.product_name.c_str());
  if (!gtk_init_check(&argc, &argv)) panic("Failed to run application: cannot open the display");
  // The shell serves calls and events until the process ends; worker threads may still use
  // its application handle after the event loop returns, so it is never destroyed.
  auto* shell = new Shell(std::move(context), std::move(args));
  // The handler and the plugins must be in place before run(), since the page it opens can call
  // them as soon as it loads.
  shell->set_command_handler(handler_);
  for (auto& plugin : plugins_) plugin.install(*shell);
  return shell->run(setup_, options);
}

}  // namespace orvane::shell
