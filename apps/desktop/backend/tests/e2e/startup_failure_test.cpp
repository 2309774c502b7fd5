// The real executable with a database it cannot open: the cause appears in a window (when there is
// a display) and stays there until the user closes it; the database is left as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "support/app_fixture.hpp"
#include "support/test_files.hpp"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Each test gets its own home holding an 8192-byte file of 'x' where the application looks for its
// database, and runs the real binary against it as a child process. The paths are built from
// `home` by default initialisers, which run in declaration order, so `home` has to stay the first
// member.
class StartupFailureTest : public ::testing::Test {
 protected:
  TempDir home;
  fs::path data_dir = home.path() / "data" / "com.orvane.desktop";
  fs::path db = data_dir / "orvane.db";
  fs::path shown = home.path() / "shown.txt";
  fs::path stderr_file = home.path() / "stderr.txt";
  const std::string damaged = std::string(8192, 'x');  // no SQLite header: "file is not a database"
  // Above zero only while there is a child left to reap. `wait_exit` sets it back to -1 after
  // reaping, so `TearDown` never signals a process id the system may have given to another
  // process.
  pid_t pid = -1;

  void SetUp() override {
    fs::create_directories(data_dir);
    write_file(db, damaged);
  }
  void TearDown() override {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // The environment is built from nothing rather than inherited, so with `with_display` false the
  // child sees no DISPLAY even when the test run itself has one.
  void start(bool with_display) {
    std::vector<std::string> env = {"HOME=" + home.path().string(),
                                    "XDG_DATA_HOME=" + (home.path() / "data").string(),
                                    "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
                                    "XDG_CACHE_HOME=" + (home.path() / "cache").string(),
                                    "ORVANE_TEST_STARTUP_FAILURE_SHOWN=" + shown.string(), "NO_COLOR=1"};
    for (const char* keep : {"PATH", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
      if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    if (with_display)
      for (const char* keep : {"DISPLAY", "XAUTHORITY"})
        if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    std::vector<char*> envp;
    // These pointers lead into the strings of `env`, so nothing may be added to `env` from here
    // until the spawn: a reallocation would leave them dangling.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string binary = ORVANE_APP_BINARY;
    char* argv[] = {binary.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_EQ(posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }

  // The exit status once the process has ended within `limit`; none while it still runs.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    // The status is polled before the clock is read, so even a zero limit checks once.
    do {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        // A death by signal is folded into the same number as shells do it: SIGKILL, signal 9,
        // gives 137, while a plain exit with 101 stays 101.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < until);
    return std::nullopt;
  }
};

TEST_F(StartupFailureTest, ADamagedDatabaseIsShownInAWindowThatStaysUntilClosed) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no display";
  start(true);
  const auto until = std::chrono::steady_clock::now() + 60s;
  // An existing but empty file counts as not shown yet, since it can be created a moment before
  // its text is written.
  while (!fs::exists(shown) || read_file(shown).empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "no window appeared; stderr: " << read_file(stderr_file);
    // This wait is also the loop's pause. A child that ends early fails the test at once instead
    // of using up the 60 seconds.
    ASSERT_FALSE(wait_exit(100ms)) << "exited without a window; stderr: " << read_file(stderr_file);
  }
  const std::string text = read_file(shown);
  EXPECT_TRUE(text.starts_with("Orvane could not start\nFailed to initialize database: ")) << text;
  EXPECT_NE(text.find("not a database"), std::string::npos) << text;
  // The window holds the process until the user closes it.
  EXPECT_FALSE(wait_exit(1s));
  EXPECT_NE(read_file(stderr_file).find("Failed to initialize database: "), std::string::npos);
  EXPECT_EQ(read_file(db), damaged) << "the damaged database must not be overwritten";
}

TEST_F(StartupFailureTest, WithoutADisplayItExitsAtOnceWithTheCauseOnStandardError) {
  start(false);
  auto code = wait_exit(30s);
  ASSERT_TRUE(code) << "still running without a display";
  EXPECT_EQ(*code, 101);
  // The file is where the application reports a shown window, so its absence means none was
  // reported.
  EXPECT_FALSE(fs::exists(shown));
  EXPECT_NE(read_file(stderr_file).find("cannot open the display"), std::string::npos) << read_file(stderr_file);
  EXPECT_EQ(read_file(db), damaged);
}

}  // namespace
}  // namespace orvane::testing
