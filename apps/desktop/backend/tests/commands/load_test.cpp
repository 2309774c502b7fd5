// Quick commands under load, and arguments far longer than anything the window sends.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "commands/dispatcher.hpp"
#include "support/app_fixture.hpp"

namespace orvane {
namespace {

using nlohmann::json;
using testing::AppFixture;

// A loopback port whose connections complete (in the listen backlog) but are never read or answered.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 1024), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() { close(); }
  // Resets every waiting connection, so the calls on it end at once.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Answers collected from calls dispatched without waiting.
struct Answers {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> order;  // command names in answer order

  Responder responder(std::string name) {
    return [this, name](bool, const std::string&) {
      std::lock_guard lock(mutex);
      order.push_back(name);
      changed.notify_all();
    };
  }
  bool wait_for(std::size_t count, std::chrono::seconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return order.size() >= count; });
  }
};

TEST(CommandLoad, QuickCommandsAnswerWhileAFloodOfNetworkCallsWaitsOnASilentServer) {
  struct Flood {
    const char* command;
    std::function<json(AppFixture&, const SilentServer&)> arrange;  // the call's arguments
  };
  const std::vector<Flood> floods = {
      {"test_wp_connection",
       [](AppFixture&, const SilentServer& silent) {
         return json{{"url", silent.url()}, {"username", "u"}, {"appPassword", "p"}};
       }},
      // A due notice fetches its release notes from a stalled release service.
      {"check_whats_new",
       [](AppFixture& fx, const SilentServer& silent) {
         fx.app().set_updater_settings({{silent.url() + "/latest.json"}, "", "passive"});
         EXPECT_TRUE(fx.call("set_setting", json{{"key", "last_seen_version"}, {"value", "0.0.1"}}).ok);
         return json::object();
       }},
  };
  for (const auto& flood : floods) {
    SCOPED_TRACE(flood.command);
    AppFixture fx;
    SilentServer silent;
    Answers answers;
    constexpr int kSlow = 300;
    const json slow_args = flood.arrange(fx, silent);
    for (int i = 0; i < kSlow; ++i)
      ASSERT_TRUE(dispatch_command(fx.app(), flood.command, &slow_args, answers.responder("slow")));

    const json none = json::object();
    ASSERT_TRUE(dispatch_command(fx.app(), "get_app_version", &none, answers.responder("get_app_version")));
    ASSERT_TRUE(dispatch_command(fx.app(), "get_sites", &none, answers.responder("get_sites")));
    const json setting_args = {{"key", "x"}};
    ASSERT_TRUE(dispatch_command(fx.app(), "get_setting", &setting_args, answers.responder("get_setting")));
    // Bounded wait, no timing claim: the quick ones come back before any of the slow ones.
    ASSERT_TRUE(answers.wait_for(3, std::chrono::seconds(30)));
    {
      std::lock_guard lock(answers.mutex);
      ASSERT_GE(answers.order.size(), 3u);
      for (std::size_t i = 0; i < 3; ++i) EXPECT_NE(answers.order[i], "slow") << i;
    }
    silent.close();
    EXPECT_TRUE(answers.wait_for(kSlow + 3, std::chrono::seconds(120)));
  }
}

TEST(CommandLoad, OverLongArgumentsAreRefusedByNameAndLimit) {
  AppFixture fx;
  const std::string huge(10 * 1024 * 1024, 'k');
  struct Case {
    std::string command;
    json args;
    std::string key;
  };
  const std::vector<Case> cases = {
      {"save_api_key", {{"provider", "openai"}, {"apiKey", huge}}, "apiKey"},
      {"test_wp_connection", {{"url", huge}, {"username", "u"}, {"appPassword", "p"}}, "url"},
      {"add_site", {{"request", {{"name", "n"}, {"url", huge}, {"username", "u"}, {"app_password", "p"}}}}, "request"},
      {"get_site", {{"id", huge}}, "id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto answer = fx.call(c.command, c.args);
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.error(),
              "invalid args `" + c.key + "` for command `" + c.command + "`: text longer than 65536 bytes");
  }
  // At the limit a text is still read.
  const json at_limit_args = {{"key", std::string(65536, 'k')}};
  auto at_limit = fx.call("get_setting", at_limit_args);
  EXPECT_TRUE(at_limit.ok) << at_limit.error();
}

}  // namespace
}  // namespace orvane
