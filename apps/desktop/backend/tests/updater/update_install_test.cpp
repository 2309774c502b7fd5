// check_for_updates and install_update through the dispatcher, against a loopback release service
// whose releases are signed for real with the minisign command. The installation target is a temp
// copy of an executable (ORVANE_TEST_UPDATE_TARGET), never this test binary.
#include <sodium.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "logging/log_buffer.hpp"
#include "support/vacant_port.hpp"
#include "support/minisign_cli.hpp"
#include "updater/executable_replacement.hpp"
#include "updater/release_address.hpp"
#include "updater/release_transfer.hpp"
#include "support/ai_fakes.hpp"
#include "support/app_fixture.hpp"
#include "support/release_service_fake.hpp"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::MinisignKey;

// The log entries are filtered by this target, so lines written by other parts of the app do not
// disturb the exact comparisons below.
constexpr const char* kUpdatesTarget = "orvane_lib::commands::updates";
// The mode differs from the common 0644 and 0755, so a replacement that sets a usual default
// instead of keeping the old mode fails the permission checks.
constexpr fs::perms kTargetMode = fs::perms(0751);

// "LEVEL message" of every update log line, oldest first.
std::vector<std::string> update_log_lines() {
  // This returns everything since the buffer was last cleared, so a test that compares whole lists
  // clears the buffer before each case.
  std::vector<std::string> out;
  for (const auto& e : log_buffer()->all())
    if (e.target == kUpdatesTarget) out.push_back(e.level + " " + e.message);
  return out;
}

// Each comparison adds 0 or 1. Prefixes are used because the progress lines end in changing
// numbers.
std::size_t count_starting(const std::vector<std::string>& lines, const std::string& prefix) {
  std::size_t n = 0;
  for (const auto& l : lines) n += l.starts_with(prefix);
  return n;
}

// The bytes of a small real executable other than the one installed first.
std::string new_release_bytes() { return testing::read_file("/bin/echo"); }

// A signature file with one line replaced.
std::string with_line(const std::string& file, std::size_t index, const std::string& line) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < file.size()) {
    auto nl = file.find('\n', start);
    lines.push_back(file.substr(start, nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  lines.at(index) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// The index counts from 0 and must name an existing line: a failed search would wrap to position 0
// and start again at the first line.
std::string line_of(const std::string& file, std::size_t index) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) start = file.find('\n', start) + 1;
  return file.substr(start, file.find('\n', start) - start);
}

// Base64 turns four characters into at most three bytes, so a buffer as long as the text is large
// enough, and it is cut to the real length afterwards. Text that does not decode fails the test
// but does not stop it.
std::vector<unsigned char> decode(const std::string& b64) {
  std::vector<unsigned char> out(b64.size());
  std::size_t len = 0;
  EXPECT_EQ(sodium_base642bin(out.data(), out.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  out.resize(len);
  return out;
}

std::string encode(const std::vector<unsigned char>& bytes) {
  return testing::base64_of(std::string(bytes.begin(), bytes.end()));
}

// GoogleTest builds a new fixture for each test, so app, release service, keys and directory are
// not shared between tests. Within one test they are, which is why the loops over cases put back
// what the case before has changed.
class UpdateInstallTest : public ::testing::Test {
 protected:
  testing::AppFixture fx;
  testing::ReleaseServiceFake service;
  MinisignKey key;
  MinisignKey other_key;
  testing::TempDir install_dir;
  // This is initialised from install_dir, so it has to be declared after it.
  fs::path target = install_dir.path() / "orvane";
  // The tests tell an installed release from an untouched target by content alone, so these bytes
  // must differ from those of new_release_bytes.
  std::string original = testing::read_file("/bin/true");
  std::unique_ptr<testing::ScopedEnv> target_env;
  // The counter is atomic because an installation may run on another thread, as it does in the
  // test with two installations.
  std::atomic<int> restarts{0};

  void SetUp() override {
    testing::write_file(target, original);
    fs::permissions(target, kTargetMode);
    // The variable points the installation at the temporary copy and has to be set before a test
    // calls install_update.
    target_env = std::make_unique<testing::ScopedEnv>("ORVANE_TEST_UPDATE_TARGET", target.string());
    // The handler only counts, so the test process lives on and can check how often a restart was
    // asked for.
    fx.app().set_restart_handler([this] { ++restarts; });
    fx.app().set_updater_settings({{service.manifest_url()}, key.public_key(), "passive"});
    log_buffer()->clear();
  }

  // Publishes `version` at `url` with `signature_file` (the .minisig text) as its signature.
  void publish(const std::string& version, const std::string& url, const std::string& signature_file,
               std::optional<std::string> notes = "Faster sync.") {
    // The signature is sent as the base64 of the whole .minisig text. With notes set to nullopt
    // the key is left out altogether, which is not the same as empty notes.
    json manifest = {{"version", version}, {"pub_date", "2026-02-01T10:00:00Z"}};
    if (notes) manifest["notes"] = *notes;
    manifest["platforms"][updater::platform_key()] = {{"url", url}, {"signature", testing::base64_of(signature_file)}};
    // The second platform has an unusable address and signature, so picking the wrong entry makes
    // an installation fail.
    manifest["platforms"]["windows-x86_64"] = {{"url", "https://example.invalid/orvane.msi"}, {"signature", "x"}};
    service.set_manifest(manifest.dump());
  }

  // Serves `bytes` at /releases/orvane and publishes them as 0.5.0 with `signature_file`.
  void publish_file(const std::string& bytes, const std::string& signature_file, bool announce_length = true) {
    service.set_file("/releases/orvane", bytes, announce_length);
    publish("0.5.0", service.file_url("/releases/orvane"), signature_file);
  }

  // The restart counter is not reset here, so the last check covers the whole test up to this
  // point.
  void expect_target_untouched() {
    EXPECT_EQ(testing::read_file(target), original);
    EXPECT_EQ(fs::status(target).permissions(), kTargetMode);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(install_dir.path())) names.push_back(entry.path().filename());
    // Comparing the complete listing also catches a partial download or a backup left beside the
    // executable.
    EXPECT_EQ(names, std::vector<std::string>{"orvane"}) << "only the installed executable may be there";
    EXPECT_EQ(restarts, 0);
  }
};

// Each case goes through the whole installation, with both signature forms, and with and without
// an announced size. The checks cover the file, its mode, the directory, the restart and the log.
TEST_F(UpdateInstallTest, ASignedReleaseReplacesTheExecutableByteForByteAndRestarts) {
  struct Case {
    const char* name;
    MinisignKey::Options signing;
    bool announce_length;
    std::string bytes;
  };
  // These are 1048583 bytes, 7 more than 1 MiB, so reading in blocks of any power of two from 8 up
  // leaves a partial last block. The content need not be a program, since the restart handler
  // starts nothing.
  const std::string large(1024 * 1024 + 7, 'x');
  const std::vector<Case> cases = {
      {"prehashed, default trusted comment", {}, true, new_release_bytes()},
      {"legacy, own trusted comment", {true, "release 0.5.0 for linux"}, true, new_release_bytes()},
      {"prehashed, 1 MiB without Content-Length", {}, false, large},
      {"prehashed, 1 MiB with Content-Length", {}, true, large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before has replaced the target, so its bytes and mode are put back. Otherwise a
    // later case with the same bytes would pass without installing anything.
    testing::write_file(target, original);
    fs::permissions(target, kTargetMode);
    restarts = 0;
    log_buffer()->clear();
    publish_file(c.bytes, key.signature_file(c.bytes, c.signing), c.announce_length);

    auto answer = fx.call("install_update");
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_TRUE(answer.value.is_null());
    EXPECT_EQ(testing::read_file(target), c.bytes);
    EXPECT_EQ(fs::status(target).permissions(), kTargetMode);
    EXPECT_EQ(restarts, 1);
    // The content check above has shown that the target exists, so a count of one means that
    // nothing else is left in the directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(install_dir.path()), fs::directory_iterator()), 1);

    auto lines = update_log_lines();
    // The number of progress lines varies with the download, so they are taken out here and
    // checked separately. The rest must match exactly, in order and with nothing extra.
    std::vector<std::string> steps;
    for (const auto& l : lines)
      if (!l.starts_with("INFO Download progress: ")) steps.push_back(l);
    EXPECT_EQ(steps, (std::vector<std::string>{"INFO Starting update installation...", "INFO Downloading update 0.5.0...",
                                               "INFO Download complete, verifying...", "INFO Installing update...",
                                               "INFO Update installed, restarting app..."}));
    const auto progress = count_starting(lines, "INFO Download progress: ");
    if (!c.announce_length) {
      EXPECT_EQ(progress, 0u) << "no size announced, no progress lines";
    } else {
      // At most one line per tenth, the last one at the full size.
      EXPECT_GE(progress, 1u);
      EXPECT_LE(progress, 10u);
      const auto size = std::to_string(c.bytes.size());
      // For the large release this looks for "INFO Download progress: 1048583/1048583 bytes", so
      // the report has to reach the full size and not stop at the last tenth before it.
      EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO Download progress: " + size + "/" + size + " bytes"),
                lines.end());
    }
  }
}

// Each case spoils one thing about an otherwise good release and expects the message for exactly
// that. A refusal for some other reason therefore fails the test.
TEST_F(UpdateInstallTest, AReleaseThatDoesNotVerifyIsNeverInstalled) {
  const std::string bytes = new_release_bytes();
  const std::string good = key.signature_file(bytes);
  std::string tampered = bytes;
  // Flipping one bit keeps the length the same, so a size check cannot notice the change and only
  // the signature can.
  tampered[tampered.size() / 2] ^= 0x01;

  // Another key's signature carrying the configured key's id.
  const std::string other = other_key.signature_file(bytes);
  // In minisign's format the decoded signature line starts with two bytes for the algorithm and
  // eight for the key id, followed by the signature. The public key line starts the same way, so
  // bytes 2 to 9 can be copied across. With the expected id in place the refusal has to come from
  // the signature itself and not from comparing ids.
  auto forged_raw = decode(line_of(other, 1));
  const auto key_raw = decode(line_of(key.public_key_file(), 1));
  std::copy(key_raw.begin() + 2, key_raw.begin() + 10, forged_raw.begin() + 2);
  const std::string forged = with_line(other, 1, encode(forged_raw));

  struct Case {
    const char* name;
    std::string served;
    std::string signature_file;
    std::string url;  // empty: the service's file
    std::string error_prefix;
    // This is false where the manifest alone is enough to refuse, as with an address that is not
    // https or an unreadable signature, and true where the failure shows only after the file is
    // requested.
    bool downloads;  // whether the release service sees a download request
  };
  const std::string url = service.file_url("/releases/orvane");
  const std::vector<Case> cases = {
      {"tampered bytes", tampered, good, "", "Download failed: the signature does not match the downloaded file", true},
      {"tampered bytes, legacy signature", tampered, key.signature_file(bytes, {true, ""}), "",
       "Download failed: the signature does not match the downloaded file", true},
      {"signed with another key", bytes, other, "", "Download failed: the release was signed with key ", true},
      {"another key's signature with a forged key id", bytes, forged, "",
       "Download failed: the signature does not match the downloaded file", true},
      {"trusted comment changed", bytes, with_line(good, 2, "trusted comment: timestamp:0\tfile:orvane\thashed"), "",
       "Download failed: the signature's trusted comment has been altered", true},
      {"download address over plain http", bytes, good, "http://releases.orvane.app/releases/orvane",
       "Download failed: the address http://releases.orvane.app/releases/orvane is not an https address", false},
      {"download address of a local file", bytes, good, "file:///bin/echo",
       "Download failed: the address file:///bin/echo is not an https address", false},
      {"signature that is no minisign file", bytes, "not a signature", "", "Download failed: the signature is not ", false},
      {"release missing on the server", "", good, service.file_url("/releases/missing"),
       "Download failed: the server answered 404 Not Found", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_buffer()->clear();
    // The service keeps its requests across the cases, so only those from this index on belong to
    // the current one.
    const auto before = service.requests().size();
    service.set_file("/releases/orvane", c.served);
    publish("0.5.0", c.url.empty() ? url : c.url, c.signature_file);

    auto answer = fx.call("install_update");
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.error().starts_with(c.error_prefix)) << answer.error();
    // The target is not written anew between cases, so damage done by one case would show in the
    // later ones as well.
    expect_target_untouched();
    auto lines = update_log_lines();
    // The log has to end before the installing step, which shows that verification comes before
    // any attempt to replace the file.
    EXPECT_EQ(count_starting(lines, "INFO Installing update..."), 0u);
    std::size_t downloads = 0;
    for (std::size_t i = before; i < service.requests().size(); ++i)
      downloads += service.requests()[i].path != "/latest.json";
    // Only whether there was a download is compared, not how many requests it took.
    EXPECT_EQ(downloads > 0, c.downloads);
  }
}

// Every case stops at the check for a release, each at a different point: no settings, nothing
// newer, and a service that fails.
TEST_F(UpdateInstallTest, InstallationFailsBeforeDownloadingWhenNothingCanBeOffered) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error_prefix;
  };
  const std::string bytes = new_release_bytes();
  const std::vector<Case> cases = {
      {"no updater settings", [&] { fx.app().set_updater_settings({}); },
       "Updater not available: no update endpoint is configured"},
      {"the running version is the newest",
       [&] { publish("0.4.0", service.file_url("/releases/orvane"), key.signature_file(bytes)); },
       "No update available"},
      {"the release service fails", [&] { service.set_manifest("oops", 503); },
       "Failed to check for updates: the release service answered 503 Service Unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case empties the settings, so they are restored before each arrange. Without this
    // the later cases would fail with the first one's message.
    fx.app().set_updater_settings({{service.manifest_url()}, key.public_key(), "passive"});
    c.arrange();
    auto answer = fx.call("install_update");
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.error().starts_with(c.error_prefix)) << answer.error();
    expect_target_untouched();
  }
  // Requests add up over the loop, so this one check after it covers all the cases.
  EXPECT_TRUE(service.requests_to("/releases/orvane").empty());
}

// The service holds back the file, so the first call is certainly in the middle of its download
// when the second one arrives. The test needs no sleeps or lucky timing.
TEST_F(UpdateInstallTest, ASecondInstallationWhileOneRunsIsRefused) {
  const std::string bytes = new_release_bytes();
  publish_file(bytes, key.signature_file(bytes));
  service.hold_files(true);
  // The async policy is needed: a deferred call would start only at first.get(), and the wait
  // below would never see a download.
  auto first = std::async(std::launch::async, [&] { return fx.call("install_update"); });
  service.wait_for_held_download();

  auto second = fx.call("install_update");
  // These are EXPECT and not ASSERT so that the download is always released below. Returning early
  // would leave the future's destructor waiting for a call that is still held.
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.error(), "An update is already being installed");

  service.hold_files(false);
  auto done = first.get();
  EXPECT_TRUE(done.ok) << done.value.dump();
  EXPECT_EQ(testing::read_file(target), bytes);
  EXPECT_EQ(restarts, 1);
  // A single request for the file shows that the refused call did not start a download of its own.
  EXPECT_EQ(service.requests_to("/releases/orvane").size(), 1u);

  // The flag is cleared once the first call is over: the next call gets as far as the check.
  publish("0.4.0", service.file_url("/releases/orvane"), key.signature_file(bytes));
  EXPECT_EQ(fx.call("install_update").error(), "No update available");
}

// Covers the three outcomes of a check: an update, no update (which includes unusable settings),
// and an error. Each case fixes both the answer and the log line that goes with it.
TEST_F(UpdateInstallTest, TheCheckReportsWhatTheManifestOffers) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    json reply;  // null: the call fails
    std::string error_prefix;
    std::string log_line;
  };
  const std::string sig = key.signature_file("x");
  const std::string url = "https://releases.orvane.app/orvane-0.5.0";
  auto reply = [](bool available, json latest, json notes) {
    // The running version, the empty download address and can_install are the same in all the
    // cases, even where the updater is not configured, so only three fields vary.
    return json{{"available", available}, {"current_version", "0.4.0"}, {"latest_version", latest},
                {"release_notes", notes}, {"download_url", nullptr}, {"can_install", true}};
  };
  const std::vector<Case> cases = {
      {"a newer release with notes", [&] { publish("0.5.0", url, sig, "## 0.5.0\n- Faster sync."); },
       reply(true, "0.5.0", "## 0.5.0\n- Faster sync."), "", "INFO Update available: 0.5.0"},
      {"a newer release without notes", [&] { publish("0.5.0", url, sig, std::nullopt); },
       reply(true, "0.5.0", nullptr), "", "INFO Update available: 0.5.0"},
      {"a pre-release of a newer version", [&] { publish("0.5.0-beta.1", url, sig); },
       reply(true, "0.5.0-beta.1", "Faster sync."), "", "INFO Update available: 0.5.0-beta.1"},
      {"the running version", [&] { publish("0.4.0", url, sig); }, reply(false, nullptr, nullptr), "",
       "INFO No updates available"},
      {"a pre-release of the running version", [&] { publish("0.4.0-rc.1", url, sig); },
       reply(false, nullptr, nullptr), "", "INFO No updates available"},
      {"an older version", [&] { publish("0.3.9", url, sig); }, reply(false, nullptr, nullptr), "",
       "INFO No updates available"},
      {"a newer release for other platforms only",
       [&] {
         // The version is newer, but there is no entry for this platform. That has to count as no
         // update and not as a broken manifest.
         service.set_manifest(json{{"version", "0.5.0"},
                                   {"platforms", {{"windows-x86_64", {{"url", url}, {"signature", "x"}}}}}}
                                  .dump());
       },
       reply(false, nullptr, nullptr), "", "INFO No updates available"},
      {"no updater settings", [&] { fx.app().set_updater_settings({}); }, reply(false, nullptr, nullptr), "",
       "WARN Updater not configured: no update endpoint is configured"},
      {"an endpoint over plain http",
       [&] { fx.app().set_updater_settings({{"http://releases.orvane.app/latest.json"}, key.public_key(), "passive"}); },
       reply(false, nullptr, nullptr), "",
       "WARN Updater not configured: the update endpoint http://releases.orvane.app/latest.json is not an https address"},
      {"a public key that is not one",
       [&] { fx.app().set_updater_settings({{service.manifest_url()}, testing::base64_of("hello"), "passive"}); },
       reply(false, nullptr, nullptr), "",
       "WARN Updater not configured: the update public key is unusable: the public key is not a minisign public-key file"},
      {"the manifest answers 500", [&] { service.set_manifest("{}", 500); }, nullptr,
       "Failed to check for updates: the release service answered 500 Internal Server Error",
       "ERROR Failed to check for updates: the release service answered 500 Internal Server Error"},
      {"a manifest larger than 1 MiB",
       [&] {
         // The notes alone are as long as the limit, so the JSON around them is sure to take the
         // manifest over it.
         json manifest = {{"version", "0.5.0"}, {"notes", std::string(updater::kMaxManifestBytes, 'n')}};
         manifest["platforms"][updater::platform_key()] = {{"url", url}, {"signature", testing::base64_of(sig)}};
         service.set_manifest(manifest.dump());
       },
       nullptr, "Failed to check for updates: the answer is larger than 1048576 bytes",
       "ERROR Failed to check for updates: the answer is larger than 1048576 bytes"},
      {"the manifest is no JSON", [&] { service.set_manifest("<html>"); }, nullptr,
       "Failed to check for updates: not a valid release manifest: ", "ERROR Failed to check for updates: "},
      {"the manifest's version is no semantic version", [&] { publish("v0.5", url, sig); }, nullptr,
       "Failed to check for updates: not a valid release manifest: invalid semantic version `v0.5`",
       "ERROR Failed to check for updates: "},
      {"the release service is unreachable",
       [&] {
         fx.app().set_updater_settings({{testing::vacant_loopback_url() + "/latest.json"}, key.public_key(), "passive"});
       },
       nullptr, "Failed to check for updates: error sending request: ", "ERROR Failed to check for updates: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Settings and log are reset before arrange runs, because several cases put in settings of
    // their own that must not be overwritten here or carried into the next case.
    fx.app().set_updater_settings({{service.manifest_url()}, key.public_key(), "passive"});
    log_buffer()->clear();
    c.arrange();
    auto answer = fx.call("check_for_updates");
    // A null reply in the table marks a case where the call itself has to fail. A check that finds
    // nothing still succeeds, with available set to false.
    if (c.reply.is_null()) {
      EXPECT_FALSE(answer.ok);
      EXPECT_TRUE(answer.error().starts_with(c.error_prefix)) << answer.error();
    } else {
      EXPECT_TRUE(answer.ok) << answer.value.dump();
      EXPECT_EQ(answer.value, c.reply);
    }
    auto lines = update_log_lines();
    // This is an ASSERT because the next lines index into the list. Exactly two lines are allowed,
    // one for the start and one for the outcome.
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "INFO Checking for updates... Current version: 0.4.0");
    // Only the beginning is compared, as some cases leave out the end of the message, such as the
    // details of a JSON or connection error.
    EXPECT_TRUE(lines[1].starts_with(c.log_line)) << lines[1];
  }
  EXPECT_TRUE(service.requests_to("/releases/orvane").empty()) << "a check downloads nothing";
}

TEST_F(UpdateInstallTest, APackageInstallationIsToldToUseThePackageManagerAndFetchesNothing) {
  // The package puts the executable under /usr; nobody may replace it there, root included.
  const fs::path packaged = "/usr/bin/true";
  // This overrides the variable set in SetUp for the rest of the test, so the commands see an
  // executable under /usr and not the temporary copy.
  testing::ScopedEnv packaged_target("ORVANE_TEST_UPDATE_TARGET", packaged.string());
  const std::string bytes = new_release_bytes();
  publish_file(bytes, key.signature_file(bytes));

  auto check = fx.call("check_for_updates");
  ASSERT_TRUE(check.ok) << check.value.dump();
  // The release is still announced, and only can_install changes, so the user learns of the update
  // even though the app may not install it.
  EXPECT_EQ(check.value["available"], true);
  EXPECT_EQ(check.value["latest_version"], "0.5.0");
  EXPECT_EQ(check.value["can_install"], false);

  // The count is taken after the check, which has fetched the manifest itself, so that any further
  // request comes from install_update.
  const auto before = service.requests().size();
  const std::string original_packaged = testing::read_file(packaged);
  auto answer = fx.call("install_update");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(), updater::package_managed_text(packaged));
  EXPECT_NE(answer.error().find("Please update it through your system's package manager."), std::string::npos);
  EXPECT_EQ(service.requests().size(), before) << "neither the manifest nor the release is fetched";
  EXPECT_EQ(testing::read_file(packaged), original_packaged);
  // The starting line has to be the last one, so the refusal comes before the step that logs a
  // download.
  EXPECT_EQ(update_log_lines().back(), "INFO Starting update installation...");
}

// Three commands report the running version, each in its own reply. Comparing all of them with the
// same text catches one that takes it from another source or formats it differently.
TEST_F(UpdateInstallTest, TheRunningVersionIsTheSameTextEverywhere) {
  publish("0.4.0", "https://releases.orvane.app/x", key.signature_file("x"), "notes");
  EXPECT_EQ(fx.call("get_app_version").value, "0.4.0");
  EXPECT_EQ(fx.call("check_for_updates").value["current_version"], "0.4.0");
  EXPECT_EQ(fx.call("check_whats_new").value["version"], "0.4.0");
}

}  // namespace
}  // namespace orvane
