#pragma once
// A real WordPress (Debian's package) on 127.0.0.1 for one test, started by wordpress_instance.sh and
// stopped with the fixture; skipped when the packages are missing outside CI.
#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvane::testing {

class LiveWordPressFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string base() const { return site_["base_url"]; }
  std::string password() const { return site_["password"]; }
  // The seeded item's id, -1 when there is none.
  std::int64_t id_of(const std::string& title) const;

  nlohmann::json site_;

 private:
  std::string err_path() const { return dir_.string() + ".err"; }
  std::string script_;
  std::filesystem::path dir_;
};

}  // namespace orvane::testing
