/*
 * Runs a throwaway WordPress by calling a shell script, and gives tests a fixture around it. A
 * start makes a temporary directory, hands it to the script with a port, keeps the script's
 * standard error as the error text and reads the site's description as JSON from the last line of
 * its output. Stopping runs the script again and removes what was made. The fixture starts an
 * instance before each test, copies that JSON for its lookups by title and id, and sends its REST
 * requests to the address the instance was given.
 */
#include "live/live_wordpress.hpp"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <utility>

#include "logging/log_buffer.hpp"
#include "support/vacant_port.hpp"

namespace orvane::testing {

namespace {

// (exit status, standard output) of a shell command.
std::pair<int, std::string> run(const std::string& command) {
  // Only standard output comes through the pipe; a caller that wants standard error has to
  // redirect it in the command.
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {-1, out};
  std::array<char, 4096> buf{};
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), pipe)) out.append(buf.data(), n);
  // The output is read to its end first: closing the pipe on a command that is still writing could
  // end it with SIGPIPE. A command killed by signal 9 is reported as 137.
  const int status = ::pclose(pipe);
  // As the shell reports a command ended by a signal.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1, out};
}

// A file that cannot be opened reads as an empty string.
std::string read_text(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

LiveWordPressInstance::LiveWordPressInstance()
    : script_(std::string(ORVANE_TEST_SOURCE_DIR) + "/live/wordpress_instance.sh") {}

LiveWordPressInstance::~LiveWordPressInstance() { stop(); }

int LiveWordPressInstance::start(int port, const std::string& environment) {
  if (port != 0) return start_on(port, environment);
  // A port is vacant only until someone binds it: another test's server, or a client's own end of a
  // connection, can take it before nginx does.
  for (int attempt = 1;; ++attempt) {
    const int status = start_on(vacant_loopback_port(), environment);
    // Only a lost race for the port is worth another attempt, each with a newly chosen port and
    // three at most. Any other failure would come again, so it is returned at once.
    if (status == 0 || attempt == 3 || error_.find("Address already in use") == std::string::npos) return status;
  }
}

int LiveWordPressInstance::start_on(int port, const std::string& environment) {
  // An earlier run is stopped before `dir_` is overwritten, or its directory and processes could
  // no longer be found.
  stop();
  std::string dir = (std::filesystem::temp_directory_path() / "orvane-wp-XXXXXX").string();
  if (!::mkdtemp(dir.data())) {
    error_ = "no directory for the instance under " + std::filesystem::temp_directory_path().string();
    return -1;
  }
  dir_ = dir;
  // The error file lies beside the directory, not in it, so stop() has to remove it separately.
  const std::string err = dir + ".err";
  auto [status, out] = run(environment + (environment.empty() ? "" : " ") + script_ + " start " + dir + " " +
                           std::to_string(port) + " " + std::to_string(::getpid()) + " 2>" + err);
  error_ = read_text(err);
  // `dir_` stays set after a failure, so that stop() can still clear up and a test can look for
  // processes left behind.
  if (status != 0) return status;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  // The script may print other lines before the JSON. With a single line rfind() gives npos, and
  // npos + 1 wraps to 0, so the whole text is parsed. Text that is not JSON gives a discarded
  // value instead of an exception.
  site_ = nlohmann::json::parse(out.substr(out.rfind('\n') + 1), nullptr, false);
  if (site_.is_discarded() || !site_.contains("base_url")) {
    error_ = "the start script's last line is not the instance's JSON:\n" + out + "\n" + error_;
    return -1;
  }
  return 0;
}

void LiveWordPressInstance::stop() {
  // An empty `dir_` means there is nothing to stop, so a second call, as from TearDown and then
  // the destructor, does nothing.
  if (dir_.empty()) return;
  std::error_code ec;
  if (std::filesystem::exists(dir_, ec)) run(script_ + " stop " + dir_.string());
  std::filesystem::remove_all(dir_, ec);
  std::filesystem::remove(dir_.string() + ".err", ec);
  dir_.clear();
}

std::string start_failure(const LiveWordPressInstance& instance, int status) {
  return "WordPress did not start (exit status " + std::to_string(status) + "):\n" +
         (instance.error().empty() ? std::string("(nothing on standard error)") : instance.error());
}

// The space after the id keeps "op-1" from also counting the messages about "op-12".
std::size_t logged_unshown_writes(const std::string& opportunity_id) {
  std::size_t n = 0;
  for (const auto& e : log_buffer()->all())
    if (e.message.find("does not show the link of opportunity " + opportunity_id + " ") != std::string::npos) ++n;
  return n;
}

// Only the exact value "true" counts; an unset CI or "1" leaves the packages optional.
bool packages_required() {
  const char* ci = std::getenv("CI");
  return ci && std::string_view(ci) == "true";
}

void LiveWordPressFixture::SetUp() {
  const int status = instance_.start();
  if (status == LiveWordPressInstance::kMissingPackages) {
    if (packages_required()) FAIL() << "WordPress packages missing:\n" << instance_.error();
    GTEST_SKIP() << "the WordPress, MariaDB, PHP-FPM and nginx packages are not installed";
  }
  ASSERT_EQ(status, 0) << start_failure(instance_, status);
  site_ = instance_.site();
}

// GoogleTest calls this even when SetUp skipped or failed, so a half-started instance is stopped
// too.
void LiveWordPressFixture::TearDown() { instance_.stop(); }

std::int64_t LiveWordPressFixture::id_of(const std::string& title) const {
  // The first item with the title wins; -1 says there is none.
  for (const auto& item : site_["items"])
    if (item["title"] == title) return item["id"];
  return -1;
}

std::string LiveWordPressFixture::link_of(std::int64_t id) const {
  for (const auto& item : site_["items"])
    if (item["id"] == id) return item["link"];
  return {};
}

nlohmann::json LiveWordPressFixture::rest(const WpClient& client, const std::string& method, const std::string& path,
                                          const nlohmann::json& body) {
  http::Request r;
  r.method = method;
  r.url = base() + path;
  if (!body.is_null()) {
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = body.dump();
  }
  auto response = client.send_request(r, method + " " + path);
  EXPECT_TRUE(response) << (response ? "" : response.error());
  // The failed expectation does not end the test, so the caller goes on with null, on which
  // value() throws.
  if (!response) return nullptr;
  EXPECT_TRUE(response->success()) << path << ": " << response->status << " " << response->body;
  return nlohmann::json::parse(response->body, nullptr, false);
}

std::pair<std::string, std::string> LiveWordPressFixture::read_post(std::int64_t id) {
  // WordPress includes the raw content only in the edit context, so the fixture's default client
  // must be allowed to edit the post.
  auto item = rest("GET", "/wp-json/wp/v2/posts/" + std::to_string(id) + "?context=edit&_fields=content");
  return {item["content"]["raw"].get<std::string>(), item["content"]["rendered"].get<std::string>()};
}

}  // namespace orvane::testing
