#pragma once
// A real WordPress (Debian's package) on 127.0.0.1 for one test, started by wordpress_instance.sh and
// stopped with the fixture; skipped when the packages are missing outside CI.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "wordpress/client.hpp"

namespace orvane::testing {

// One instance of wordpress_instance.sh in a directory of its own; stopped and removed when destroyed.
class LiveWordPressInstance {
 public:
  // The script's exit status when the packages are missing.
  static constexpr int kMissingPackages = 77;

  LiveWordPressInstance();
  ~LiveWordPressInstance();
  LiveWordPressInstance(const LiveWordPressInstance&) = delete;
  LiveWordPressInstance& operator=(const LiveWordPressInstance&) = delete;

  // Starts it on `port` (a vacant one when 0, found again should another process take it before nginx
  // binds it), with `environment` ("NAME=value ...") before the script.
  // Returns the script's exit status: 0 once WordPress answers, kMissingPackages, anything else a failed
  // start, whose reason (the script's standard error) `error()` holds.
  int start(int port = 0, const std::string& environment = "");
  void stop();

  // The script's JSON line: base_url, username, password, items.
  const nlohmann::json& site() const { return site_; }
  const std::string& error() const { return error_; }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  int start_on(int port, const std::string& environment);

  std::string script_;
  std::filesystem::path dir_;
  nlohmann::json site_;
  std::string error_;
};

// "WordPress did not start (exit status N):" and the script's reason, for a test failure.
std::string start_failure(const LiveWordPressInstance& instance, int status);

// How many times the apply of `opportunity_id` logged that the page WordPress answered with did not show the
// link it wrote (each such write is put back).
std::size_t logged_unshown_writes(const std::string& opportunity_id);

// CI installs the packages (scripts/install-deps.sh): there a missing one fails a test instead of skipping it.
bool packages_required();

class LiveWordPressFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string base() const { return site_["base_url"]; }
  std::string password() const { return site_["password"]; }
  // The seeded item's id, -1 when there is none.
  std::int64_t id_of(const std::string& title) const;
  // The permalink WordPress gave a seeded item, empty when there is none.
  std::string link_of(std::int64_t id) const;

  WpClient admin() const { return WpClient(base(), "admin", password()); }
  // A REST call as `client`'s user; the reply's JSON (a failed call fails the test).
  nlohmann::json rest(const WpClient& client, const std::string& method, const std::string& path,
                      const nlohmann::json& body = nullptr);
  nlohmann::json rest(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr) {
    return rest(admin(), method, path, body);
  }
  // (raw, rendered) content of a post in the edit context.
  std::pair<std::string, std::string> read_post(std::int64_t id);

  nlohmann::json site_;

 private:
  LiveWordPressInstance instance_;
};

}  // namespace orvane::testing
