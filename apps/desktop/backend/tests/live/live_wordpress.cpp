#include "live/live_wordpress.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <utility>

#include "support/vacant_port.hpp"

namespace orvane::testing {

namespace {

// (exit status, standard output) of a shell command.
std::pair<int, std::string> run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {-1, out};
  std::array<char, 4096> buf{};
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), pipe)) out.append(buf.data(), n);
  int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

void LiveWordPressFixture::SetUp() {
  script_ = std::string(ORVANE_TEST_SOURCE_DIR) + "/live/wordpress_instance.sh";
  dir_ = std::filesystem::temp_directory_path() /
         ("orvane-wp-" + std::to_string(::getpid()) + "-" + std::to_string(vacant_loopback_port()));
  auto [status, out] = run(script_ + " start " + dir_.string() + " " + std::to_string(vacant_loopback_port()) + " " +
                           std::to_string(::getpid()) + " 2>" + err_path());
  if (status == 77) {
    // CI installs them (scripts/install-deps.sh), so there a missing package is a failure, not a skip.
    const char* ci = std::getenv("CI");
    if (ci && std::string_view(ci) == "true") FAIL() << "WordPress packages missing:\n" << read_text(err_path());
    GTEST_SKIP() << "the WordPress, MariaDB, PHP-FPM and nginx packages are not installed";
  }
  ASSERT_EQ(status, 0) << "WordPress did not start:\n" << read_text(err_path());
  while (!out.empty() && out.back() == '\n') out.pop_back();
  site_ = nlohmann::json::parse(out.substr(out.rfind('\n') + 1), nullptr, false);
  ASSERT_FALSE(site_.is_discarded()) << out;
}

void LiveWordPressFixture::TearDown() {
  std::error_code ec;
  if (std::filesystem::exists(dir_, ec)) run(script_ + " stop " + dir_.string());
  std::filesystem::remove_all(dir_, ec);
  std::filesystem::remove(err_path(), ec);
}

std::int64_t LiveWordPressFixture::id_of(const std::string& title) const {
  for (const auto& item : site_["items"])
    if (item["title"] == title) return item["id"];
  return -1;
}

}  // namespace orvane::testing
