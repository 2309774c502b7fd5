#pragma once
// A private application, a loopback WordPress and a stored site pointing at it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/progress.hpp"
#include "logging/log_buffer.hpp"
#include "support/app_fixture.hpp"
#include "support/wordpress_fake.hpp"

namespace orvane::testing {

struct Report {
  std::string phase;
  std::uint32_t current;
  std::uint32_t total;
  std::string message;
  bool operator==(const Report&) const = default;
};

class RecordingReporter : public ProgressReporter {
 public:
  void report(std::string_view phase, std::uint32_t current, std::uint32_t total, std::string_view message) override {
    reports.push_back({std::string(phase), current, total, std::string(message)});
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& r : reports) out.push_back(r.message);
    return out;
  }
  std::vector<Report> reports;
};

class SiteFixture : public ::testing::Test {
 public:
  void SetUp() override;
  // Adds a `sites` row for the fake with its password stored; returns the id.
  std::string add_fake_site(const std::string& password = "abcd efgh ijkl mnop");
  // The same for a site at `base_url` (another fake, or the fake under another spelling of its host).
  std::string add_site_at(const std::string& base_url, const std::string& password = "abcd efgh ijkl mnop");
  // Log messages of `level` ("WARN", "INFO", ...) recorded since SetUp.
  std::vector<std::string> logged(const std::string& level) const;
  std::int64_t count(const std::string& sql);
  std::optional<std::string> text(const std::string& sql);

  AppFixture app;
  WordPressFake wp;
  std::size_t log_start_ = 0;
};

}  // namespace orvane::testing
