// The updater's parts on their own: version precedence, and replacing an executable in place.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "support/minisign_cli.hpp"
#include "updater/executable_replacement.hpp"
#include "updater/release_address.hpp"
#include "updater/semver.hpp"
#include "support/ai_fakes.hpp"
#include "support/app_fixture.hpp"

extern char** environ;

namespace orvane {
namespace {

namespace fs = std::filesystem;

TEST(SemVer, PrecedenceFollowsTheSemanticVersioningRules) {
  // Each lower than the next.
  const std::vector<std::string> ascending = {
      "0.4.0",       "0.4.1",         "0.10.0",          "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",   "1.0.0-rc.1",  "1.0.0",         "1.9.0",
      "1.10.0",      "2.0.0",         "18446744073709551615.0.0"};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    auto a = updater::parse_semver(ascending[i]);
    auto b = updater::parse_semver(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i] << " / " << ascending[i + 1];
    EXPECT_TRUE(updater::compare_precedence(*a, *b) < 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(updater::compare_precedence(*b, *a) > 0) << ascending[i + 1] << " > " << ascending[i];
  }
  auto with_build = updater::parse_semver("1.0.0-rc.1+build.5");
  ASSERT_TRUE(with_build);
  EXPECT_EQ(with_build->text(), "1.0.0-rc.1+build.5");
  EXPECT_TRUE(updater::compare_precedence(*with_build, *updater::parse_semver("1.0.0-rc.1+other")) == 0);

  for (const char* bad : {"1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3+", "v1.2.3", "1.2.3-01", "1.2.3-a..b", " 1.2.3",
                          "1.2.x", "18446744073709551616.0.0", ""})
    EXPECT_FALSE(updater::parse_semver(bad)) << bad;
}

TEST(ReleaseAddress, OnlyHttpsLeavesTheMachine) {
  struct Case {
    const char* url;
    bool allowed;
  };
  for (const auto& [url, allowed] : std::vector<Case>{
           {"https://releases.orvane.app/latest.json", true},
           {"HTTPS://releases.orvane.app/latest.json", true},
           {"https://releases.orvane.app:8443/latest.json", true},
           {"http://releases.orvane.app/latest.json", false},
           {"https:///latest.json", false},
           {"https://user@releases.orvane.app/latest.json", false},
           {"https://releases.orvane.app\\@evil.example/", false},
           {"ftp://releases.orvane.app/latest.json", false},
           {"file:///usr/bin/orvane", false},
           {"releases.orvane.app/latest.json", false},
           // libcurl would read these as a host; a release address is written plainly.
           {"https:/releases.orvane.app/latest.json", false},
           {"https://%72eleases.orvane.app/latest.json", false},
           {"//releases.orvane.app/latest.json", false},
           // What the request's own parser refuses.
           {"https://releases.orvane.app:99999/latest.json", false},
           {"https://releases.orvane.app:abc/latest.json", false},
           {"https://</latest.json", false},
           {"https://%20/latest.json", false},
           {"https://*/latest.json", false},
           {"https://[zz]/latest.json", false},
           {"https://b\xc3\xbc" "cher.example/latest.json", true},
           // A test build's loopback service, and nothing that only looks like it.
           {"http://127.0.0.1:8080/latest.json", true},
           {"http://localhost:8080", true},
           {"http://127.0.0.1/latest.json", false},
           {"http://127.0.0.1:8080@evil.example/latest.json", false},
           {"http://127.0.0.1.evil.example:80/latest.json", false},
       })
    EXPECT_EQ(updater::is_release_address(url), allowed) << url;
}

TEST(ReleaseAddress, ATestBuildMovesTheServiceToLoopbackOnly) {
  const std::string configured = "https://releases.orvane.app/logs/upload";
  EXPECT_EQ(updater::release_service_address(configured), configured);
  {
    testing::ScopedEnv moved("ORVANE_TEST_RELEASE_SERVICE_URL", "http://127.0.0.1:4321/");
    EXPECT_EQ(updater::release_service_address(configured), "http://127.0.0.1:4321/logs/upload");
  }
  testing::ScopedEnv elsewhere("ORVANE_TEST_RELEASE_SERVICE_URL", "http://evil.example:80");
  EXPECT_EQ(updater::release_service_address(configured), configured);
}

class ExecutableReplacement : public ::testing::Test {
 protected:
  testing::TempDir dir;
  fs::path target = dir.path() / "orvane";
  void SetUp() override {
    testing::write_file(target, "old version");
    fs::permissions(target, fs::perms(0755));
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(ExecutableReplacement, AnInstallationTheUserMayNotChangeIsLeftAloneWithThePackageManagerHint) {
  // Root may write anywhere, so the refusal is tried as an unprivileged user in a child process.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (::geteuid() == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    } else {
      ::chmod(dir.path().c_str(), 0555);
      ::chmod(target.c_str(), 0555);
    }
    auto replaced = updater::replace_executable(target, "new version");
    const std::string text = replaced ? std::string("replaced") : replaced.error();
    (void)!::write(pipe_fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(target.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_EQ(text, updater::package_managed_text(target));
  EXPECT_NE(text.find("package manager"), std::string::npos);
  EXPECT_EQ(testing::read_file(target), "old version");
  EXPECT_EQ(entries(), std::vector<std::string>{"orvane"});
}

TEST_F(ExecutableReplacement, TheRestartRunsTheNewFileNotTheReplacedOne) {
  // A running program whose file is replaced: its /proc link then names the replaced file with
  // " (deleted)"; what must run again is the file now at that path.
  fs::copy_file("/bin/sleep", target, fs::copy_options::overwrite_existing);
  fs::permissions(target, fs::perms(0755));
  pid_t pid = 0;
  std::string path = target.string();
  std::vector<char*> argv = {path.data(), const_cast<char*>("30"), nullptr};
  ASSERT_EQ(::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  const fs::path link = "/proc/" + std::to_string(pid) + "/exe";
  for (int i = 0; i < 200 && fs::read_symlink(link) != target; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

  ASSERT_TRUE(updater::replace_executable(target, testing::read_file("/bin/true")));
  EXPECT_TRUE(fs::read_symlink(link).string().ends_with(" (deleted)")) << fs::read_symlink(link);
  auto again = updater::linked_executable(link);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, target);
  EXPECT_EQ(testing::read_file(*again), testing::read_file("/bin/true"));
}

TEST_F(ExecutableReplacement, AFailedWriteLeavesTheTargetAndNoLeftover) {
  // A file-size limit below the new version makes the write fail part way.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto replaced = updater::replace_executable(target, std::string(64 * 1024, 'n'));
    ::_exit(replaced ? 1 : (replaced.error().starts_with("cannot write the new version of") ? 0 : 2));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(testing::read_file(target), "old version");
  EXPECT_EQ(entries(), std::vector<std::string>{"orvane"});
}

}  // namespace
}  // namespace orvane
