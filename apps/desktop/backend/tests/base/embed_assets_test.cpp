// The build step that embeds the web interface (cmake/embed_assets.cmake), run as the build runs it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace orvane {
namespace {

namespace fs = std::filesystem;

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string dirs(path);
  for (std::size_t start = 0; start <= dirs.size();) {
    const auto end = std::min(dirs.find(':', start), dirs.size());
    if (::access((fs::path(dirs.substr(start, end - start)) / program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class EmbedAssets : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!on_path("cmake") || !on_path("brotli")) GTEST_SKIP() << "needs cmake and brotli on PATH";
    dir_ = fs::path(::testing::TempDir()) / ("embed-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "dist");
    std::ofstream(dir_ / "icon.rgba", std::ios::binary) << std::string(4096, '\x7f');
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs the script; returns its exit status, with its output in `output_`.
  int run(bool allow_placeholder) {
    const fs::path script = fs::path(ORVANE_TEST_SOURCE_DIR) / ".." / "cmake" / "embed_assets.cmake";
    std::vector<std::string> args = {"cmake",
                                     "-DDIST_DIR=" + (dir_ / "dist").string(),
                                     "-DPLACEHOLDER_DIR=" + (dir_ / "placeholder").string(),
                                     "-DICON=" + (dir_ / "icon.rgba").string(),
                                     "-DBROTLI=brotli",
                                     "-DOUTPUT=" + (dir_ / "embedded_assets.cpp").string(),
                                     "-DLOCK=" + (dir_ / "lock").string()};
    if (allow_placeholder) args.push_back("-DALLOW_PLACEHOLDER=ON");
    args.push_back("-P");
    args.push_back(script.string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const fs::path log = dir_ / "output.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "cmake", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    output_ = read(log);
    return WEXITSTATUS(status);
  }

  fs::path dir_;
  std::string output_;
};

TEST_F(EmbedAssets, AMissingInterfaceFailsTheBuildWithAClearMessage) {
  EXPECT_NE(run(false), 0);
  EXPECT_NE(output_.find("The web interface is missing"), std::string::npos) << output_;
  EXPECT_FALSE(fs::exists(dir_ / "embedded_assets.cpp"));
}

TEST_F(EmbedAssets, APlaceholderOnlyWhenAskedFor) {
  ASSERT_EQ(run(true), 0) << output_;
  const auto table = read(dir_ / "embedded_assets.cpp");
  EXPECT_NE(table.find("EmbeddedAsset{\"/index.html\""), std::string::npos);
}

TEST_F(EmbedAssets, EveryBuiltFileIsInTheTable) {
  fs::create_directories(dir_ / "dist" / "assets");
  std::ofstream(dir_ / "dist" / "index.html") << "<!doctype html><div id=\"root\"></div>";
  std::ofstream(dir_ / "dist" / "assets" / "index-AbCdEfGh.js") << "console.log(1)";
  std::ofstream(dir_ / "dist" / "logo.svg") << "<svg/>";
  ASSERT_EQ(run(false), 0) << output_;
  const auto table = read(dir_ / "embedded_assets.cpp");
  const auto js = table.find("EmbeddedAsset{\"/assets/index-AbCdEfGh.js\", kAsset0, 14}");
  const auto html = table.find("EmbeddedAsset{\"/index.html\", kAsset1, 36}");
  const auto svg = table.find("EmbeddedAsset{\"/logo.svg\", kAsset2, 6}");
  EXPECT_NE(js, std::string::npos) << table;
  EXPECT_NE(html, std::string::npos);
  EXPECT_NE(svg, std::string::npos);
  EXPECT_EQ(table.find("was not built"), std::string::npos);
}

}  // namespace
}  // namespace orvane
