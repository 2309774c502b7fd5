// Secrets against the real credential store: a private D-Bus session with an unlocked
// gnome-keyring (scripts/test.sh provides it). Every test uses entry names of its own, because
// the suites of one run share that keyring.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logging/log_buffer.hpp"
#include "base/identity.hpp"
#include "storage/db/settings.hpp"
#include "storage/secrets.hpp"
#include "storage/storage_test_db.hpp"
#include "base/uuid.hpp"

// POSIX leaves it to the program to declare this variable. The last test copies it to build the
// environment of its child process.
extern char** environ;

namespace orvane {
namespace {

using testing::TempDatabase;

// Environment variable that marks the child process. With it set, the `Secrets` tests skip
// themselves and the last test runs its checks directly instead of starting another child.
constexpr const char* kChildFlag = "ORVANE_SECRETS_WITHOUT_SERVICE";

// Makes a word no other test uses, from a UUID with a leading letter and underscores for hyphens:
// "1b4e-22" would become "t1b4e_22".
std::string unique_word() {
  std::string word = "t" + new_uuid_v4();
  for (char& c : word) {
    if (c == '-') c = '_';
  }
  return word;
}

// Reads the settings table directly, past the secrets functions, so a test sees the marker or
// plain text that is really there. An absent row is an empty optional; a failed read fails the
// test.
std::optional<std::string> settings_row(DbConnection& db, const std::string& key) {
  auto row = get_setting_value(db, key);
  EXPECT_TRUE(row.has_value());
  return row.value_or(std::nullopt);
}

// Whether any log record so far mentions `text`.
bool logged(const std::string& text) {
  // Nothing here empties the buffer between tests, so a match may come from an earlier one.
  // Searches for a message therefore include the unique entry name.
  for (const auto& entry : log_buffer()->all()) {
    if (entry.message.find(text) != std::string::npos) return true;
  }
  return false;
}

// Fixture for tests that need a working credential store. The database is temporary but the
// keyring is shared, so every name a test uses goes through `entry`, and `TearDown` deletes them
// all.
class Secrets : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv(kChildFlag)) GTEST_SKIP() << "runs only in the no-service child";
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // A failed `ASSERT` in `SetUp` keeps the test body from running, so a missing bus gives this
    // one message and not a series of store errors.
    ASSERT_TRUE(bus && *bus) << "needs a D-Bus session with an unlocked gnome-keyring (run under scripts/test.sh)";
  }
  void TearDown() override {
    // The result is dropped because a test may already have deleted the entry, or never stored it.
    for (const auto& name : created_) (void)delete_secret(t.db(), kAppIdentifier, name);
  }
  // Records the name before anything is stored under it, so the entry is cleaned up even when an
  // `ASSERT` ends the test early.
  std::string entry(const std::string& name) {
    created_.push_back(name);
    return name;
  }
  TempDatabase t;
  std::vector<std::string> created_;
};

TEST_F(Secrets, StoredSecretReadsBackAndOnlyTheMarkerIsRecorded) {
  const std::vector<std::string> values = {"sk-plain", "  padded with spaces  ", "päss wörd ✓", "", "q7#Z"};
  for (const auto& value : values) {
    // A new name for each value, so that a value left from the previous round cannot be read in
    // its place.
    const auto name = entry(api_key_entry(unique_word()));
    ASSERT_TRUE(set_secret(t.db(), kAppIdentifier, name, value).has_value()) << value;
    EXPECT_EQ(settings_row(t.db(), name), "[keychain]");
    auto read = get_secret(t.db(), kAppIdentifier, name);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, value);
    // An empty text is found in every message, so the log check only makes sense for a value with
    // characters in it.
    if (!value.empty()) {
      EXPECT_FALSE(logged(value)) << value;
    }
  }
}

TEST_F(Secrets, SecondStoreReplacesTheFirst) {
  const auto word = unique_word();
  const auto name = entry(api_key_entry(word));
  ASSERT_TRUE(set_secret(t.db(), kAppIdentifier, name, "first-value").has_value());
  ASSERT_TRUE(set_secret(t.db(), kAppIdentifier, name, "second-value").has_value());
  // `set_secret` takes the full entry name, whereas `get_api_key` takes the provider and derives
  // the name. Both must arrive at the same entry.
  EXPECT_EQ(get_api_key(t.db(), kAppIdentifier, word).value(), "second-value");
  EXPECT_TRUE(api_key_stored(t.db(), kAppIdentifier, word));
}

TEST_F(Secrets, EntryNamesFollowProviderAndSite) {
  EXPECT_EQ(api_key_entry("voyage"), "voyage_api_key");
  EXPECT_EQ(wp_password_entry("0b6f"), "wp_password_0b6f");
  const auto site = unique_word();
  ASSERT_TRUE(set_secret(t.db(), kAppIdentifier, entry(wp_password_entry(site)), "app pass word").has_value());
  EXPECT_EQ(get_wp_password(t.db(), kAppIdentifier, site).value(), "app pass word");
  // The same word has a password but no API key, so the two kinds of entry do not answer for each
  // other. The read succeeds and holds nothing.
  EXPECT_FALSE(get_api_key(t.db(), kAppIdentifier, site).value().has_value());
  EXPECT_FALSE(get_wp_password(t.db(), kAppIdentifier, unique_word()).value().has_value());
}

TEST_F(Secrets, SettingsRowDecidesWhenTheStoreHasNothing) {
  // The store has no entry in any of these cases, so only the row differs. No row and an empty row
  // are ordinary absence; a marker promises a stored value, so its absence is logged as well.
  struct Case {
    std::optional<std::string> row;
    std::optional<std::string> expected;
    bool warns;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, false},
      {"", std::nullopt, false},
      {"[keychain]", std::nullopt, true},
  };
  for (const auto& c : cases) {
    const auto word = unique_word();
    const auto name = entry(api_key_entry(word));
    if (c.row) {
      ASSERT_TRUE(set_setting_value(t.db(), name, *c.row).has_value());
    }
    auto read = get_secret(t.db(), kAppIdentifier, name);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, c.expected);
    EXPECT_EQ(api_key_stored(t.db(), kAppIdentifier, word), c.expected.has_value());
    // Compares in both directions: the warning must appear for the marker and must not appear for
    // the other two rows.
    EXPECT_EQ(logged("Secret '" + name + "' marked as keychain but not found"), c.warns) << name;
  }
}

TEST_F(Secrets, PlainSecretOfAnEarlierVersionIsReadAndMovedIntoTheStore) {
  const auto word = unique_word();
  const auto name = entry(api_key_entry(word));
  const std::string plain = "legacy-" + unique_word();
  ASSERT_TRUE(set_setting_value(t.db(), name, plain).has_value());

  // Asking whether a key is stored is enough to trigger the move: the row holds the marker
  // straight afterwards, before any call has fetched the value.
  EXPECT_TRUE(api_key_stored(t.db(), kAppIdentifier, word));
  EXPECT_EQ(settings_row(t.db(), name), "[keychain]");
  // The marker alone would read as absent: the value now comes from the store.
  EXPECT_EQ(get_api_key(t.db(), kAppIdentifier, word).value(), plain);
  EXPECT_TRUE(logged("Secret '" + name + "' moved from the settings table to the keychain"));
  EXPECT_FALSE(logged(plain));
}

TEST_F(Secrets, AValueTheStoreCannotHoldIsRefusedWithoutTouchingAnything) {
  const auto name = entry(api_key_entry(unique_word()));
  ASSERT_TRUE(set_setting_value(t.db(), name, "older-plain").has_value());
  // The length is passed explicitly, because a string built from the literal alone would end at
  // the NUL and hold just "ab".
  auto r = set_secret(t.db(), kAppIdentifier, name, std::string("ab\0cd", 5));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Could not store secret '" + name + "' in the system keychain: the value contains a NUL character");
  // The refusal comes before any write, so the older plain value is still in its row.
  EXPECT_EQ(settings_row(t.db(), name), "older-plain");
}

// The store wrote the new value but it did not read back: the store must hold what it held before,
// so an older key or password is not lost with the failed one.
TEST_F(Secrets, AFailedReadBackLeavesTheStoreAsItWas) {
  // Makes the read-back fail for the named entry while the object lives. The destructor removes
  // the variable even when an `ASSERT` leaves the test, so the fault cannot reach later tests.
  struct ReadBackFault {
    explicit ReadBackFault(const std::string& name) { ::setenv("ORVANE_TEST_SECRET_READBACK_FAILS", name.c_str(), 1); }
    ~ReadBackFault() { ::unsetenv("ORVANE_TEST_SECRET_READBACK_FAILS"); }
  };
  const auto kept = entry(api_key_entry(unique_word()));
  ASSERT_TRUE(set_secret(t.db(), kAppIdentifier, kept, "older-key").has_value());
  {
    ReadBackFault fault(kept);
    auto r = set_secret(t.db(), kAppIdentifier, kept, "newer-key");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Could not store secret '" + kept +
                             "' in the system keychain: it could not be read back: read-back fault injected by the test");
  }
  // Read after the inner block, when the fault has ended, so this shows what the store really
  // holds.
  EXPECT_EQ(get_secret(t.db(), kAppIdentifier, kept).value(), "older-key");
  EXPECT_EQ(settings_row(t.db(), kept), "[keychain]");
  EXPECT_FALSE(logged("Secret '" + kept + "' marked as keychain but not found"));

  // With nothing stored before, nothing is left in the store, and a plain row stays readable.
  const auto fresh = entry(api_key_entry(unique_word()));
  ASSERT_TRUE(set_setting_value(t.db(), fresh, "plain-older").has_value());
  {
    ReadBackFault fault(fresh);
    EXPECT_FALSE(set_secret(t.db(), kAppIdentifier, fresh, "new-value").has_value());
  }
  // The row is checked before `get_secret` is called, because reading a plain secret moves it into
  // the store and replaces the row with the marker.
  EXPECT_EQ(settings_row(t.db(), fresh), "plain-older");
  // The store is asked before the table, so a leftover "new-value" would be returned here in place
  // of the older one.
  EXPECT_EQ(get_secret(t.db(), kAppIdentifier, fresh).value(), "plain-older");
  for (const char* secret : {"older-key", "newer-key", "plain-older", "new-value"}) EXPECT_FALSE(logged(secret)) << secret;
}

TEST_F(Secrets, DeleteRemovesBothPlacesAndToleratesNothing) {
  const auto name = entry(wp_password_entry(unique_word()));
  // Deleting an entry that was never stored counts as success.
  ASSERT_TRUE(delete_secret(t.db(), kAppIdentifier, name).has_value());
  ASSERT_TRUE(set_secret(t.db(), kAppIdentifier, name, "to-be-deleted").has_value());
  ASSERT_TRUE(delete_secret(t.db(), kAppIdentifier, name).has_value());
  EXPECT_EQ(settings_row(t.db(), name), std::nullopt);
  EXPECT_EQ(get_secret(t.db(), kAppIdentifier, name).value(), std::nullopt);
}

TEST_F(Secrets, DatabaseFailuresAreReportedAsDatabaseErrors) {
  const auto stored = entry(api_key_entry(unique_word()));
  ASSERT_TRUE(set_secret(t.db(), kAppIdentifier, stored, "kept-in-store").has_value());
  // Throwing while the lock is held poisons the connection: the guard is destroyed during
  // unwinding, and from then on the database calls below report `kPoisonedMessage`.
  try {
    auto guard = lock_connection(t.db());
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  const std::string poisoned = std::string("Database error: ") + kPoisonedMessage;
  // The store answers first, so a stored secret is still readable.
  EXPECT_EQ(get_secret(t.db(), kAppIdentifier, stored).value(), "kept-in-store");
  const auto missing = entry(api_key_entry(unique_word()));
  // With no entry in the store the lookup goes on to the settings table, and there it meets the
  // database error.
  EXPECT_EQ(get_secret(t.db(), kAppIdentifier, missing).error(), poisoned);
  // This function returns a plain yes or no, so the database error appears as "not stored".
  EXPECT_FALSE(api_key_stored(t.db(), kAppIdentifier, "never-stored-" + unique_word()));
  const auto fresh = entry(api_key_entry(unique_word()));
  // Storing also needs the database, to record the marker, so a working credential store is not
  // enough for success.
  EXPECT_EQ(set_secret(t.db(), kAppIdentifier, fresh, "v").error(), poisoned);
  EXPECT_EQ(delete_secret(t.db(), kAppIdentifier, stored).error(), poisoned);
}

TEST(SecretMarkers, RecogniseTheMarkerAndSecretEntryNames) {
  EXPECT_TRUE(is_secret_marker("[keychain]"));
  EXPECT_FALSE(is_secret_marker("[stored]"));
  // The marker is compared exactly; a leading space already makes it an ordinary value.
  EXPECT_FALSE(is_secret_marker(" [keychain]"));
  for (const char* key : {"openai_api_key", "voyage_api_key", "wp_password_abc"}) {
    EXPECT_TRUE(is_secret_entry_name(key)) << key;
  }
  // The near misses mark the limits: "_api_key" has no provider before the suffix, and
  // "wp_password" lacks the underscore and site after it.
  for (const char* key : {"ai_provider", "last_seen_version", "_api_key", "api_key", "wp_password"}) {
    EXPECT_FALSE(is_secret_entry_name(key)) << key;
  }
  // Written out as a literal because the other tests pass the constant both when storing and when
  // reading, and so would not notice a change to it.
  EXPECT_EQ(std::string_view(kAppIdentifier), "com.orvane.desktop");
}

// --- No Secret Service on the bus -------------------------------------------------------------
// libsecret keeps its service connection for the life of the process, so this case runs the test
// binary again, on a D-Bus session of its own whose service directory is empty.

void run_without_secret_service() {
  // Body of the child process, where no Secret Service can be reached. It uses no `Secrets`
  // fixture, since that one skips in the child and its cleanup expects a store.
  TempDatabase t;
  auto& db = t.db();
  const std::string plain_name = api_key_entry(unique_word());
  const std::string plain = "legacy-" + unique_word();
  ASSERT_TRUE(set_setting_value(db, plain_name, plain).has_value());

  // Reading falls back to the table; the failed move leaves the row as it was.
  EXPECT_EQ(get_secret(db, kAppIdentifier, plain_name).value(), plain);
  EXPECT_EQ(get_setting_value(db, plain_name).value(), plain);
  EXPECT_TRUE(logged("Secret '" + plain_name + "' is stored in the settings table; moving it to the keychain failed"));

  // Writing fails at once with a text that names the entry and the reason; nothing is recorded.
  const std::string fresh_name = wp_password_entry(unique_word());
  auto refused = set_secret(db, kAppIdentifier, fresh_name, "new-password-value");
  ASSERT_FALSE(refused.has_value());
  // `rfind` with position 0 can match only at the start, so this tests for a prefix. The reason
  // after it comes from below and is checked only for the service's bus name.
  EXPECT_EQ(refused.error().rfind("Could not store secret '" + fresh_name + "' in the system keychain: ", 0), 0u)
      << refused.error();
  EXPECT_NE(refused.error().find("org.freedesktop.secrets"), std::string::npos) << refused.error();
  EXPECT_EQ(get_setting_value(db, fresh_name).value(), std::nullopt);

  // A failed overwrite must not cost the user the older value, which is still readable from its
  // plain row.
  auto overwrite = set_secret(db, kAppIdentifier, plain_name, "replacement-value");
  ASSERT_FALSE(overwrite.has_value());
  EXPECT_EQ(get_secret(db, kAppIdentifier, plain_name).value(), plain);

  const std::string marked = api_key_entry(unique_word());
  // An unreachable store reads like one without the entry: a lone marker gives an absent secret,
  // not an error.
  ASSERT_TRUE(set_setting_value(db, marked, "[keychain]").has_value());
  EXPECT_EQ(get_secret(db, kAppIdentifier, marked).value(), std::nullopt);

  // Deleting succeeds without the service and still clears the row, so a plain secret can be
  // removed on such a system.
  ASSERT_TRUE(delete_secret(db, kAppIdentifier, plain_name).has_value());
  EXPECT_EQ(get_setting_value(db, plain_name).value(), std::nullopt);

  for (const char* secret : {"new-password-value", "replacement-value"}) EXPECT_FALSE(logged(secret)) << secret;
  EXPECT_FALSE(logged(plain));
}

// Plays two parts. The parent prepares a private bus and starts this same binary on it; the child,
// recognised by the flag, runs the checks. The child's exit status carries the outcome back.
TEST(SecretsWithoutSecretService, CallerGetsAClearErrorAndNothingIsHalfStored) {
  if (std::getenv(kChildFlag)) {
    run_without_secret_service();
    return;
  }
  testing::TempDatabase scratch;  // only for its private directory
  const auto dir = scratch.dir();
  // An empty service directory gives the bus nothing to start on demand, so a request for the
  // Secret Service fails.
  std::filesystem::create_directories(dir / "no-services");
  const auto config = dir / "bus.conf";
  {
    std::ofstream out(config);
    // The policy lets any client own names and send messages, so what the child lacks is the
    // service itself and not permission to reach it.
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:dir=" << dir.string() << "</listen>\n"
           "  <servicedir>" << (dir / "no-services").string() << "</servicedir>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
  }
  // Resolved here, in the parent, because `/proc/self` means whichever process opens it: inside
  // `dbus-run-session` it would name that program.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string config_arg = "--config-file=" + config.string();
  const std::string filter = "--gtest_filter=SecretsWithoutSecretService.*";
  std::vector<std::string> args = {"dbus-run-session", config_arg, "--", self, filter};
  std::vector<char*> argv;
  // These pointers refer to the strings in `args`, so that vector must not change until the child
  // has been spawned. The closing null pointer marks the end, as `posix_spawnp` requires.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_strings;
  // The flag goes into a copy of the environment, so the parent never carries it and its own
  // `Secrets` tests are not skipped.
  for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
  env_strings.push_back(std::string(kChildFlag) + "=1");
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  // `posix_spawnp` searches the PATH and returns an error number directly, so 0 means the process
  // was started.
  ASSERT_EQ(posix_spawnp(&pid, "dbus-run-session", nullptr, nullptr, argv.data(), envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The exit status is meaningful only after a normal exit, so a child ended by a signal has to be
  // ruled out first.
  ASSERT_TRUE(WIFEXITED(status));
  // `dbus-run-session` passes on the exit status of the program it ran, and a GoogleTest binary
  // returns nonzero when a test fails.
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the run without a Secret Service failed; its output is above";
}

}  // namespace
}  // namespace orvane
