// Every command that sends a request to a remote peer runs on the network pool: each command of the
// table is called once with every peer (WordPress, AI vendors, the release service) moved to one
// loopback server, and a command that reached it must be one `CommandTable::uses_network` names.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <map>
#include <thread>

#include "commands/command_table.hpp"
#include "storage/db/settings.hpp"
#include "support/ai_fakes.hpp"
#include "support/app_fixture.hpp"
#include "support/test_files.hpp"

namespace orvane {
namespace {

using nlohmann::json;
using testing::AppFixture;
using testing::ScopedEnv;

// Answers every request with 401, so no caller retries, and counts them.
class CountingPeer {
 public:
  CountingPeer() {
    server_.set_pre_routing_handler([this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.status = 401;
      res.set_content(R"({"code":"rest_forbidden","message":"Unauthorized"})", "application/json");
      return httplib::Server::HandlerResponse::Handled;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~CountingPeer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int requests() const { return requests_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> requests_{0};
};

// A well-formed minisign public key (nothing is ever verified against it here).
std::string public_key() {
  const std::string key_line = testing::base64_of("Ed" + std::string(8, '\x01') + std::string(32, '\x02'));
  return testing::base64_of("untrusted comment: test key\n" + key_line + "\n");
}

TEST(NetworkPool, EveryCommandThatReachesAPeerIsANetworkCommand) {
  CountingPeer peer;
  AppFixture fx;
  std::vector<std::unique_ptr<ScopedEnv>> env;
  for (const char* name : {"ORVANE_TEST_OPENAI_BASE_URL", "ORVANE_TEST_ANTHROPIC_BASE_URL", "ORVANE_TEST_VOYAGE_BASE_URL",
                           "ORVANE_TEST_GEMINI_BASE_URL", "ORVANE_TEST_OLLAMA_BASE_URL", "ORVANE_TEST_RELEASE_SERVICE_URL"})
    env.push_back(std::make_unique<ScopedEnv>(name, peer.url()));
  fx.app().set_updater_settings({{peer.url() + "/latest.json"}, public_key(), "passive"});

  auto& db = *fx.state->db;
  const std::string site = fx.insert_site("", "Peer site", peer.url());
  // Plain values in the settings table are read when the credential store has none.
  ASSERT_TRUE(set_setting_value(db, "wp_password_" + site, "abcd efgh ijkl mnop"));
  ASSERT_TRUE(set_setting_value(db, "ai_provider", "openai"));
  ASSERT_TRUE(set_setting_value(db, "openai_api_key", "sk-test"));
  ASSERT_TRUE(set_setting_value(db, "last_seen_version", "0.0.1"));  // the what's-new notice is due

  // Arguments for every command; a command added to the table needs its line here.
  const json wp = {{"url", peer.url()}, {"username", "admin"}, {"appPassword", "abcd efgh ijkl mnop"}};
  const json on_site = {{"siteId", site}};
  const std::map<std::string, json> args = {
      {"greet", {{"name", "x"}}},
      {"add_site", {{"request", {{"name", "n"}, {"url", peer.url()}, {"username", "admin"}, {"app_password", "p"}}}}},
      {"test_wp_connection", wp},
      {"get_sites", json::object()},
      {"get_site", {{"id", site}}},
      {"crawl_site", on_site},
      {"get_plugin_status", on_site},
      {"get_site_profile", on_site},
      {"get_active_job", on_site},
      {"get_all_active_jobs", json::object()},
      {"get_finished_jobs", json::object()},
      {"get_site_posts", on_site},
      {"get_setting", {{"key", "ai_provider"}}},
      {"set_setting", {{"key", "unrelated"}, {"value", "x"}}},
      {"get_ai_settings", json::object()},
      {"save_ai_settings", {{"provider", "openai"}}},
      {"save_api_key", {{"provider", "voyage"}, {"apiKey", "vk-test"}}},
      {"test_api_key", {{"provider", "openai"}, {"apiKey", "sk-test"}}},
      {"fetch_models", {{"provider", "openai"}}},
      {"process_and_embed_site", on_site},
      {"get_processing_status", on_site},
      {"clear_site_processing", on_site},
      {"analyze_site", on_site},
      {"get_opportunities", on_site},
      {"update_opportunity_status", {{"id", "missing"}, {"status", "approved"}}},
      {"get_total_opportunities_count", json::object()},
      {"sync_and_analyze_site", on_site},
      {"preview_opportunity_apply", {{"opportunityId", "missing"}}},
      {"apply_opportunity", {{"opportunityId", "missing"}}},
      {"apply_opportunities_batch", {{"opportunityIds", json::array({"missing"})}}},
      {"run_diagnostics", json::object()},
      {"get_logs", json::object()},
      {"get_all_logs", json::object()},
      {"clear_logs", json::object()},
      {"send_diagnostic_logs", json::object()},
      {"check_for_updates", json::object()},
      {"install_update", json::object()},
      {"get_app_version", json::object()},
      {"check_whats_new", json::object()},
      {"dismiss_whats_new", json::object()},
      // Last: they remove the site the others use.
      {"reset_site_data", {{"siteId", site}}},
      {"delete_site", {{"id", site}}},
  };
  std::vector<std::string> order;
  for (const auto& name : CommandTable::names()) {
    if (name != "reset_site_data" && name != "delete_site") order.push_back(name);
  }
  order.push_back("reset_site_data");
  order.push_back("delete_site");

  std::vector<std::string> reached;
  for (const auto& name : order) {
    SCOPED_TRACE(name);
    auto a = args.find(name);
    ASSERT_NE(a, args.end()) << "give " << name << " its arguments in this test";
    const int before = peer.requests();
    auto answer = fx.call(name, a->second);
    ASSERT_TRUE(answer.recognised);
    if (peer.requests() > before) {
      reached.push_back(name);
      EXPECT_TRUE(CommandTable::uses_network(name)) << name << " sent a request but runs on the general pool";
    }
  }
  // The test only means something while the peers are really reached.
  for (const char* expected : {"test_wp_connection", "crawl_site", "test_api_key", "check_for_updates", "check_whats_new",
                               "send_diagnostic_logs", "run_diagnostics"})
    EXPECT_NE(std::find(reached.begin(), reached.end(), expected), reached.end()) << expected;
}

}  // namespace
}  // namespace orvane
