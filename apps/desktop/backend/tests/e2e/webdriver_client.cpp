/*
 * Drives the application's web view from a test by starting a WebDriver process on a free loopback
 * port and sending it JSON commands over HTTP. `start` must succeed before anything else is
 * possible: it spawns the driver, polls its status until it is ready, then opens the session whose
 * id later commands carry in their path. Requests go through `raw`, apart from the closing DELETE,
 * and it turns transport failures, malformed replies and WebDriver errors alike into error text.
 * The session object owns the driver's process group, and destroying it ends the driver together
 * with the application.
 */
#include "webdriver_client.hpp"

#include <netinet/in.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

extern char** environ;

namespace orvane::testing {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = 0;
  // Binding to port 0 makes the kernel pick an unused port, which `getsockname` then reads back.
  // The socket is closed again so that the driver can bind the port itself; 0 stands for failure,
  // and `start` checks for it.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// The driver's environment, which the application inherits: the display and bus of the test
// run, a private home, and proxies that lead nowhere so no request can leave the machine.
std::vector<std::string> driver_environment(const fs::path& home) {
  std::vector<std::string> env;
  for (const char* keep : {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "PATH", "LANG"}) {
    // A variable that is unset here is left out, not passed on as an empty string.
    if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
  }
  const std::pair<const char*, const char*> dirs[] = {{"HOME", "home"},           {"XDG_DATA_HOME", "data"},
                                                      {"XDG_CONFIG_HOME", "config"}, {"XDG_CACHE_HOME", "cache"},
                                                      {"XDG_RUNTIME_DIR", "runtime"}};
  for (const auto& [name, dir] : dirs) {
    fs::create_directories(home / dir);
    env.push_back(std::string(name) + "=" + (home / dir).string());
  }
  // The XDG rules want the runtime directory accessible to its owner alone, which the default
  // creation mode does not ensure.
  fs::permissions(home / "runtime", fs::perms::owner_all);
  // Programs differ in whether they read the upper-case or the lower-case name, so both are set.
  for (const char* proxy : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
    env.push_back(std::string(proxy) + "=http://127.0.0.1:9");
  }
  // The release service, too, is a closed loopback port.
  env.push_back("ORVANE_TEST_RELEASE_SERVICE_URL=http://127.0.0.1:9");
  // The driver reaches the application over loopback.
  env.push_back("no_proxy=127.0.0.1,localhost,::1");
  env.push_back("NO_PROXY=127.0.0.1,localhost,::1");
  env.push_back("NO_COLOR=1");
  return env;
}

std::string error_text(const nlohmann::json& reply) {
  // WebDriver wraps its errors in "value": {"value":{"error":"stale element
  // reference","message":"gone"}} becomes "stale element reference: gone". A reply of another
  // shape is given whole. `click` searches this text to decide whether to retry.
  const auto& v = reply.contains("value") ? reply["value"] : reply;
  if (v.is_object() && v.contains("error")) return v.value("error", "") + ": " + v.value("message", "");
  return reply.dump();
}

}  // namespace

WebDriverSession::WebDriverSession(pid_t driver, int port)
    : driver_(driver), port_(port), client_(std::make_unique<httplib::Client>("127.0.0.1", port)) {
  // A session against an application without automation would hang for ever.
  client_->set_connection_timeout(5, 0);
  client_->set_read_timeout(60, 0);
  client_->set_write_timeout(10, 0);
}

tl::expected<std::unique_ptr<WebDriverSession>, std::string> WebDriverSession::start(const std::string& driver,
                                                                                    const std::string& app,
                                                                                    const fs::path& home) {
  const int port = free_loopback_port();
  if (port == 0) return tl::unexpected(std::string("no free port"));
  const std::vector<std::string> env = driver_environment(home);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const std::string port_arg = "--port=" + std::to_string(port);
  std::vector<char*> argv = {const_cast<char*>(driver.c_str()), const_cast<char*>(port_arg.c_str()),
                             const_cast<char*>("--host=127.0.0.1"), nullptr};
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so the driver and the application it starts can be ended together.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means the child's own process id becomes the group id, which is why the destructor can
  // signal the whole group with the negated `driver_`.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, driver.c_str(), nullptr, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return tl::unexpected("cannot start " + driver);
  // From here the object owns the process: each early return below runs the destructor, which ends
  // the driver. It sends no DELETE then, because `session_` is still empty.
  std::unique_ptr<WebDriverSession> s(new WebDriverSession(pid, port));

  // A loaded machine can take a while to start it: wait by the clock, not by a count of tries.
  bool ready = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ready && std::chrono::steady_clock::now() < deadline) {
    // Until the driver listens, the request itself fails; that error only means "not ready yet"
    // and leads to another try.
    auto status = s->raw("GET", "/status", nullptr);
    ready = status && status->value("ready", false);
    if (!ready) std::this_thread::sleep_for(50ms);
  }
  if (!ready) return tl::unexpected(std::string("WebDriver did not come up within 60 s"));

  const nlohmann::json caps = {
      {"capabilities",
       {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", app}, {"args", {"--automation"}}}}}}}}};
  // `raw` is used here because `command` would put the still empty session id into the path.
  auto created = s->raw("POST", "/session", caps);
  if (!created) return tl::unexpected("no session: " + created.error());
  if (!created->contains("sessionId")) return tl::unexpected("no session: " + created->dump());
  s->session_ = (*created)["sessionId"];
  return s;
}

WebDriverSession::~WebDriverSession() {
  // Closing the session first lets the driver end the application in an orderly way. The shorter
  // read timeout keeps a hung driver from holding up the teardown for the usual 60 seconds.
  if (!session_.empty()) {
    client_->set_read_timeout(10, 0);
    client_->Delete(("/session/" + session_).c_str());
  }
  ::kill(-driver_, SIGTERM);
  int status = 0;
  // 100 rounds of 20 ms give the driver about 2 seconds to end after SIGTERM; then the group is
  // killed and the blocking wait reaps the driver.
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(driver_, &status, WNOHANG) == driver_) return;
    std::this_thread::sleep_for(20ms);
  }
  ::kill(-driver_, SIGKILL);
  ::waitpid(driver_, &status, 0);
}

tl::expected<nlohmann::json, std::string> WebDriverSession::raw(const std::string& method, const std::string& path,
                                                                const nlohmann::json& body) {
  httplib::Result res = method == "GET"      ? client_->Get(path.c_str())
                        : method == "DELETE" ? client_->Delete(path.c_str())
                                             : client_->Post(path.c_str(), body.dump(), "application/json");
  if (!res) return tl::unexpected("request " + method + " " + path + " failed: " + httplib::to_string(res.error()));
  // With exceptions switched off, malformed text yields a discarded value. Parsing comes before
  // the status check because an error reply carries its explanation in the body.
  nlohmann::json reply = nlohmann::json::parse(res->body, nullptr, false);
  if (reply.is_discarded()) return tl::unexpected("not JSON: " + res->body);
  if (res->status != 200) return tl::unexpected(error_text(reply));
  if (path == "/session" || path == "/status") return reply.contains("value") ? reply["value"] : reply;
  return reply["value"];
}

tl::expected<nlohmann::json, std::string> WebDriverSession::command(const std::string& method,
                                                                    const std::string& path,
                                                                    const nlohmann::json& body) {
  // `path` starts with a slash and is relative to the session: "/url" in session "abc" is
  // requested as "/session/abc/url".
  return raw(method, "/session/" + session_ + path, body);
}

tl::expected<nlohmann::json, std::string> WebDriverSession::execute(const std::string& script,
                                                                    const nlohmann::json& args) {
  return command("POST", "/execute/sync", {{"script", script}, {"args", args}});
}

tl::expected<nlohmann::json, std::string> WebDriverSession::execute_async(const std::string& script,
                                                                          const nlohmann::json& args) {
  return command("POST", "/execute/async", {{"script", script}, {"args", args}});
}

tl::expected<std::string, std::string> WebDriverSession::find(const std::string& css) {
  auto r = command("POST", "/element", {{"using", "css selector"}, {"value", css}});
  if (!r) return tl::unexpected(r.error());
  // The reply is an object with one member whose key is a fixed identifier from the WebDriver
  // standard, so the element id is taken as the first value without naming the key.
  return r->begin()->get<std::string>();
}

tl::expected<void, std::string> WebDriverSession::click(const std::string& css) {
  // React may replace the element between finding and clicking it, or a fading overlay may still
  // cover it: those answers are retried for a while, any other is final.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    // The element is looked up again in every round, since the id of a replaced element would stay
    // stale however often it was clicked.
    auto el = find(css);
    tl::expected<nlohmann::json, std::string> r =
        el ? command("POST", "/element/" + *el + "/click") : tl::unexpected(el.error());
    if (r) return {};
    const std::string& e = r.error();
    const bool passing = e.find("stale element") != std::string::npos || e.find("intercepted") != std::string::npos ||
                         e.find("not interactable") != std::string::npos || e.find("no such element") != std::string::npos;
    // The deadline is checked only after an attempt, so there is at least one, and the last error
    // is the one returned.
    if (!passing || std::chrono::steady_clock::now() > deadline) return tl::unexpected(e);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

tl::expected<std::string, std::string> WebDriverSession::text(const std::string& css) {
  // Unlike `click`, this makes a single attempt, so an element that may still be loading has to be
  // awaited first, for example with `wait_for`.
  auto el = find(css);
  if (!el) return tl::unexpected(el.error());
  auto r = command("GET", "/element/" + *el + "/text");
  if (!r) return tl::unexpected(r.error());
  return r->get<std::string>();
}

tl::expected<std::string, std::string> WebDriverSession::url() {
  auto r = command("GET", "/url");
  if (!r) return tl::unexpected(r.error());
  return r->get<std::string>();
}

tl::expected<std::string, std::string> WebDriverSession::screenshot() {
  // Without hardware acceleration WebKit takes the screenshot after the page's next paint, which a
  // page at rest never makes: a transparent pixel changes for a moment to make one.
  auto painted = execute(R"(
    const dot = document.createElement('div');
    dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;opacity:0.01';
    document.documentElement.appendChild(dot);
    let n = 0;
    const tick = () => {
      dot.style.background = n % 2 ? 'transparent' : 'black';
      if (++n < 40) setTimeout(tick, 50); else dot.remove();
    };
    setTimeout(tick, 50);
    return true;)");
  if (!painted) return tl::unexpected(painted.error());
  // The script returned at once, but its timers go on: 40 ticks 50 ms apart keep the page
  // repainting for about 2 seconds, and this request has to fall within that time.
  auto r = command("GET", "/screenshot");
  if (!r) return tl::unexpected(r.error());
  const std::string b64 = r->get<std::string>();
  // Base64 decodes to about three quarters of its length, so a buffer as long as the text is large
  // enough; it is cut to the decoded length afterwards.
  std::string png(b64.size(), '\0');
  size_t len = 0;
  if (sodium_init() < 0 ||
      sodium_base642bin(reinterpret_cast<unsigned char*>(png.data()), png.size(), b64.c_str(), b64.size(), "\r\n",
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return tl::unexpected(std::string("screenshot is not Base64"));
  }
  png.resize(len);
  return png;
}

bool WebDriverSession::wait_for(const std::string& script, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = execute(script);
    // Only the JSON value true ends the wait; 1 or "true" does not. A failed script counts as not
    // yet, so a script that is itself broken shows up only as a timeout.
    if (r && *r == true) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

}  // namespace orvane::testing
