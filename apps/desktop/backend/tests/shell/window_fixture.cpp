#include "window_fixture.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "app/setup_hook.hpp"
#include "commands/dispatcher.hpp"
#include "logging/panic_hook.hpp"
#include "shell/app_context.hpp"

namespace orvane::testing {

shell::Shell* ShellWindowTest::shell_ = nullptr;
std::unique_ptr<DesktopHandlerFake> ShellWindowTest::desktop_;
bool ShellWindowTest::display_ = false;

namespace {

std::mutex g_held_mutex;
std::vector<shell::Responder> g_held;

// Answers the way the real dispatcher does: later, from a worker thread.
bool fake_commands(AppHandle& app, const std::string& name, const nlohmann::json* args, shell::Responder respond) {
  const nlohmann::json a = args ? *args : nlohmann::json();
  if (name == "echo") {
    std::thread([a, respond] { respond(true, a.dump()); }).detach();
  } else if (name == "slow_echo") {
    // Later calls answer sooner, so replies overtake each other.
    const int delay = 200 - 4 * a.value("n", 0);
    std::thread([a, respond, delay] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay > 0 ? delay : 0));
      respond(true, a.dump());
    }).detach();
  } else if (name == "gathered_echo") {
    // Held until `of` of them have come, then answered last first: the replies overtake each other
    // however slowly a loaded machine delivers the calls.
    static std::mutex mutex;
    static std::vector<std::pair<nlohmann::json, shell::Responder>> held;
    std::lock_guard lock(mutex);
    held.emplace_back(a, respond);
    if (held.size() >= a.value("of", std::size_t{1})) {
      std::thread([batch = std::exchange(held, {})] {
        for (auto it = batch.rbegin(); it != batch.rend(); ++it) it->second(true, it->first.dump());
      }).detach();
    }
  } else if (name == "fail") {
    std::thread([respond] { respond(false, nlohmann::json("Boom: \"quoted\" </script> text").dump()); }).detach();
  } else if (name == "emit") {
    std::thread([&app, a, respond] {
      app.emit(a.at("event").get<std::string>(), a.at("payload"));
      respond(true, "null");
    }).detach();
  } else if (name == "delayed_echo") {
    // Answers after `ms`, long after its call when asked to.
    const int ms = a.value("ms", 0);
    std::thread([a, respond, ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      respond(true, a.dump());
    }).detach();
  } else if (name == "large") {
    // A text reply of `bytes` bytes: ASCII with a two-byte and a three-byte character at each kilobyte.
    const std::size_t bytes = a.value("bytes", std::size_t{0});
    std::thread([respond, bytes] {
      const std::string block = "\u00e9\u2028" + std::string(1019, 'x');
      std::string text;
      text.reserve(bytes);
      while (text.size() + block.size() <= bytes) text += block;
      text.resize(bytes, 'x');
      respond(true, nlohmann::json(text).dump());
    }).detach();
  } else if (name == "emit_burst") {
    // `threads` worker threads each emit `count` events {burst, thread, i}, then the call answers.
    const int threads = a.value("threads", 1);
    const int count = a.value("count", 1);
    const std::string event = a.value("event", std::string("burst"));
    const nlohmann::json burst = a.value("burst", nlohmann::json());
    std::thread([&app, respond, threads, count, event, burst] {
      std::vector<std::thread> workers;
      for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&app, t, count, event, burst] {
          for (int i = 0; i < count; ++i) app.emit(event, nlohmann::json{{"burst", burst}, {"thread", t}, {"i", i}});
        });
      }
      for (auto& w : workers) w.join();
      respond(true, std::to_string(threads * count));
    }).detach();
  } else if (name == "hold") {
    // Answered only when a test says so.
    std::lock_guard lock(g_held_mutex);
    g_held.push_back(std::move(respond));
  } else if (name == "drop") {
    // Loses its responder without answering.
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::vector<shell::Responder> ShellWindowTest::take_held_calls() {
  std::lock_guard lock(g_held_mutex);
  return std::exchange(g_held, {});
}

std::shared_ptr<AppState> ShellWindowTest::serve_application_commands() {
  static std::shared_ptr<AppState> state;
  if (state || !shell_) return state;
  setup_app(shell_->app());
  state = shell_->app().state<AppState>();
  shell_->set_command_handler(
      [](AppHandle& app, const std::string& name, const nlohmann::json* args, shell::Responder respond) {
        if (fake_commands(app, name, args, respond)) return true;
        return dispatch_command(app, name, args, std::move(respond));
      });
  return state;
}

void ShellWindowTest::SetUpTestSuite() {
  if (shell_) return;
  // A crash of the window (this process) says where; installed before JavaScriptCore adds its own
  // handlers, which then pass on the faults that are not theirs.
  install_fatal_signal_report();
  const char* display = std::getenv("DISPLAY");
  display_ = display && *display;
  if (!display_) return;
  static char root[] = "/tmp/orvane-shell-test.XXXXXX";
  if (!mkdtemp(root)) return;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  });
  use_private_home(root);
  desktop_ = std::make_unique<DesktopHandlerFake>(std::filesystem::path(root) / "data",
                                                  std::filesystem::path(root) / "config");
  g_set_prgname("com.orvane.desktop");
  if (!gtk_init_check(nullptr, nullptr)) {
    display_ = false;
    return;
  }
  shell_ = new shell::Shell(shell::build_app_context(), {"/proc/self/exe"});
  shell_->set_command_handler(fake_commands);
  shell::link_opener_plugin().install(*shell_);
  shell::process_control_plugin().install(*shell_);
  shell::updater_plugin().install(*shell_);
  shell_->start(nullptr, {});
  // Each test opens its own window.
  for (auto* h : std::vector<shell::WebViewHost*>(shell_->hosts())) gtk_widget_destroy(GTK_WIDGET(h->window()));
}

void ShellWindowTest::SetUp() {
  if (!display_ || !shell_) GTEST_SKIP() << "no display";
  host_ = shell_->open_main_window(false);
  ASSERT_TRUE(wait_for_page());
}

bool ShellWindowTest::wait_for_page() {
  // The view may not have begun loading yet when it first looks idle, so ask the page itself.
  return run_until([this] {
    if (webkit_web_view_is_loading(host_->view()) || uri().rfind("orvane://localhost/", 0) != 0) return false;
    auto ready = page("return typeof window.__ORVANE__ === 'object' && document.readyState === 'complete';");
    return ready && *ready == true;
  });
}

void ShellWindowTest::TearDown() {
  if (host_) {
    const auto& hosts = shell_->hosts();
    if (std::find(hosts.begin(), hosts.end(), host_) != hosts.end()) gtk_widget_destroy(GTK_WIDGET(host_->window()));
    host_ = nullptr;
  }
  run_for(std::chrono::milliseconds(20));
}

bool ShellWindowTest::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void ShellWindowTest::run_for(std::chrono::milliseconds d) {
  const auto until = std::chrono::steady_clock::now() + d;
  run_until([until] { return std::chrono::steady_clock::now() >= until; }, d + std::chrono::milliseconds(100));
}

std::string ShellWindowTest::uri() const {
  const char* u = webkit_web_view_get_uri(host_->view());
  return u ? u : "";
}

std::optional<nlohmann::json> ShellWindowTest::page(const std::string& body, std::chrono::milliseconds timeout) {
  struct Result {
    bool done = false;
    std::optional<nlohmann::json> value;
  } result;
  const std::string wrapped = "try { const r = await (async () => { " + body +
                              " })(); return JSON.stringify(r === undefined ? null : r); } "
                              "catch (e) { return JSON.stringify({thrown: e instanceof Error ? e.message : e}); }";
  webkit_web_view_call_async_javascript_function(
      host_->view(), wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<Result*>(data);
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, &error);
        if (v) {
          char* text = jsc_value_to_string(v);
          r->value = nlohmann::json::parse(text, nullptr, false);
          g_free(text);
          g_object_unref(v);
        }
        if (error) g_error_free(error);
        r->done = true;
      },
      &result);
  if (!run_until([&] { return result.done; }, timeout)) {
    // The callback still points at `result`; keep the loop turning until it has run.
    run_until([&] { return result.done; }, std::chrono::milliseconds(60000));
    return std::nullopt;
  }
  return result.value;
}

nlohmann::json ShellWindowTest::invoke(const std::string& cmd, const nlohmann::json& args) {
  const std::string body = "try { return {ok: true, value: await window.__ORVANE__.invoke(" + nlohmann::json(cmd).dump() +
                           ", " + args.dump() + ")}; } catch (e) { return {ok: false, error: e}; }";
  auto r = page(body);
  return r ? *r : nlohmann::json{{"ok", false}, {"error", "<no answer>"}};
}

}  // namespace orvane::testing
