// Starting the live WordPress itself: several at once, as a parallel test run starts them, and a start
// that fails says which step failed and shows its log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "live/live_wordpress.hpp"
#include "support/vacant_port.hpp"

namespace orvane::testing {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Processes other than this one whose command line names `dir`.
std::vector<std::string> processes_naming(const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  // With the error code passed, a /proc that cannot be opened gives an empty listing instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename();
    // Only the entries of /proc with all-digit names are processes; others, such as "meminfo", are
    // passed over.
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(::getpid())) continue;
    std::ifstream in(entry.path() / "cmdline");
    // A process that has ended since the listing leaves the stream unreadable and the text empty,
    // so it matches nothing. An empty `dir` would match every process, so the caller needs an
    // instance that has its directory.
    std::string cmdline(std::istreambuf_iterator<char>(in), {});
    // The kernel separates the arguments with NUL bytes; as spaces they stay readable in a failure
    // message.
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(dir.string()) != std::string::npos) found.push_back(pid + ": " + cmdline);
  }
  return found;
}

// A listening socket on a loopback port, so that nothing else can have it.
struct HeldPort {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  HeldPort() {
    // The port in the zeroed address is 0, which lets the kernel choose a free one; getsockname()
    // then tells which. If any step fails, `port` stays 0, and the test checks for that.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && ::listen(fd, 1) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      port = ntohs(addr.sin_port);
  }
  ~HeldPort() { ::close(fd); }
};

TEST(LiveWordPressStart, SeveralInstancesStartAtOnceEachWithItsOwnSite) {
  constexpr int kInstances = 5;
  std::vector<std::unique_ptr<LiveWordPressInstance>> instances;
  for (int i = 0; i < kInstances; ++i) instances.push_back(std::make_unique<LiveWordPressInstance>());
  std::vector<int> status(kInstances, -1);
  std::vector<std::thread> starts;
  // `i` is captured by value because the loop goes on changing it. Each thread writes only its own
  // element of a vector that is not resized, so the statuses need no lock; they are read after the
  // joins.
  for (int i = 0; i < kInstances; ++i) starts.emplace_back([&, i] { status[i] = instances[i]->start(); });
  for (auto& t : starts) t.join();
  // Missing packages are a matter of the whole machine, so the first instance's status speaks for
  // all of them.
  if (status[0] == LiveWordPressInstance::kMissingPackages && !packages_required())
    GTEST_SKIP() << "the WordPress, MariaDB, PHP-FPM and nginx packages are not installed";
  for (int i = 0; i < kInstances; ++i)
    ASSERT_EQ(status[i], 0) << "instance " << i << ": " << start_failure(*instances[i], status[i]);

  // Each is a site of its own: its application password opens it, and no other.
  std::set<std::string> bases;
  for (int i = 0; i < kInstances; ++i) {
    SCOPED_TRACE(i);
    const auto& site = instances[i]->site();
    bases.insert(site["base_url"].get<std::string>());
    httplib::Client client(site["base_url"].get<std::string>());
    client.set_read_timeout(30, 0);
    client.set_basic_auth("admin", site["password"].get<std::string>().c_str());
    auto me = client.Get("/wp-json/wp/v2/users/me");
    ASSERT_TRUE(me);
    EXPECT_EQ(me->status, 200) << me->body;
    // The last instance wraps round to the first: with five, instance 4 tries the password of
    // instance 0. A 200 here would mean that two instances share their users.
    const auto& next = instances[(i + 1) % kInstances]->site();
    client.set_basic_auth("admin", next["password"].get<std::string>().c_str());
    auto other = client.Get("/wp-json/wp/v2/users/me");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 401) << other->body;
  }
  // The set drops duplicates, so it holds five addresses only if no two instances were given the
  // same one.
  EXPECT_EQ(bases.size(), static_cast<std::size_t>(kInstances));
}

TEST(LiveWordPressStart, AFailedStartNamesItsStepShowsTheLogAndLeavesNothingRunning) {
  HeldPort held;
  ASSERT_NE(held.port, 0);
  // mkdtemp() writes the directory's name over the X's, so this has to be a writable array, not a
  // pointer to a literal.
  char shim[] = "/tmp/orvane-wp-shim.XXXXXX";
  ASSERT_TRUE(::mkdtemp(shim));
  // A bootstrap failing as concurrent ones sharing a temporary directory did.
  {
    std::ofstream out(std::string(shim) + "/mariadb-install-db");
    out << "#!/bin/sh\necho \"ERROR: 1051  Unknown table 'mysql.tmp_user_sys'\"\nexit 1\n";
  }
  fs::permissions(std::string(shim) + "/mariadb-install-db", fs::perms::owner_all);

  const struct {
    const char* name;
    // 0 lets start() choose a vacant port, while a given port is tried once, so the taken one
    // fails without a retry elsewhere.
    int port;
    // Put in front of the script's name in the shell command. The shim's directory comes first in
    // PATH, so its mariadb-install-db is found before the installed one, and the shell expands
    // "$PATH" to keep the other tools within reach.
    std::string environment;
    std::string step;
    std::string log_line;
  } cases[] = {
      {"port taken", held.port, "", "nginx on 127.0.0.1:" + std::to_string(held.port),
       "bind() to 127.0.0.1:" + std::to_string(held.port) + " failed (98: Address already in use)"},
      {"bootstrap fails", 0, "PATH=" + std::string(shim) + ":\"$PATH\"", "MariaDB bootstrap (mariadb-install-db)",
       "ERROR: 1051  Unknown table 'mysql.tmp_user_sys'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LiveWordPressInstance wp;
    const int status = wp.start(c.port, c.environment);
    if (status == LiveWordPressInstance::kMissingPackages && !packages_required()) {
      // GTEST_SKIP returns from the test, so the removal after the loop would not be reached.
      fs::remove_all(shim);
      GTEST_SKIP() << "the WordPress, MariaDB, PHP-FPM and nginx packages are not installed";
    }
    EXPECT_EQ(status, 1) << wp.error();
    EXPECT_THAT(wp.error(), HasSubstr("WordPress did not start: step \"" + c.step + "\" failed"));
    EXPECT_THAT(wp.error(), HasSubstr(c.log_line));
    // What it had started is stopped again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // A stopped process may take a moment to disappear, so its absence is polled for up to 15
    // seconds. dir() still names the directory here, since a failed start does not clear it. The
    // check below lists the processes afresh and prints those that remain.
    while (!processes_naming(wp.dir()).empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_THAT(processes_naming(wp.dir()), ::testing::IsEmpty());
  }
  fs::remove_all(shim);
}

}  // namespace
}  // namespace orvane::testing
