// check_whats_new and dismiss_whats_new through the dispatcher, with the release notes read from a
// loopback release manifest.
#include <optional>

#include <gtest/gtest.h>

#include "logging/log_buffer.hpp"
#include "support/vacant_port.hpp"
#include "maintenance/whats_new.hpp"
#include "storage/db/settings.hpp"
#include "storage/db/statement.hpp"
#include "support/app_fixture.hpp"
#include "support/release_service_fake.hpp"
#include "updater/release_transfer.hpp"

namespace orvane {
namespace {

using nlohmann::json;

// Compared as a whole with release_notes, so it has to match the built-in text character for
// character, the running version 0.4.0 included.
const std::string kFallback =
    "## What's New in v0.4.0\n\nThanks for updating Orvane! This version includes:\n\n- Performance improvements\n"
    "- Bug fixes and stability enhancements\n\nCheck out the full changelog at https://orvane.app/changelog";

// Runs the real commands against a database and a fake release service. A test states what was
// seen by writing last_seen_version, calls a command, then looks at the answer, the stored
// setting, the log and the requests the service got.
class WhatsNew : public ::testing::Test {
 protected:
  testing::AppFixture fx;
  // Refers into the state fx owns, so it has to be declared after fx.
  DbConnection& db = *fx.state->db;
  testing::ReleaseServiceFake service;

  void SetUp() override {
    fx.app().set_updater_settings({{service.manifest_url()}, "", "passive"});
    // Lines logged before the test body starts would otherwise be counted by update_lines.
    log_buffer()->clear();
  }
  // value() unwraps the database result. What remains is an optional, which is how "no version
  // recorded" differs from a recorded one.
  std::optional<std::string> seen() { return get_setting_value(db, "last_seen_version").value(); }
  // Keeps the entries of one log target and joins level and message, as in "INFO Marked version
  // 0.4.0 as seen", so one comparison covers both.
  std::vector<std::string> update_lines() {
    std::vector<std::string> out;
    for (const auto& e : log_buffer()->all())
      if (e.target == "orvane_lib::commands::updates") out.push_back(e.level + " " + e.message);
    return out;
  }
  // Counts rows rather than reading the value, because a dismissal that inserted a second row
  // would still read back the right version.
  std::int64_t seen_rows() {
    return query_row<std::int64_t>(db, "SELECT COUNT(*) FROM settings WHERE key = 'last_seen_version'",
                                   [](const Statement& row) { return row.int64(0); })
        .value()
        .value_or(0);
  }
};

TEST_F(WhatsNew, TheNoticeIsDueWhenAnotherVersionWasSeenAndCarriesTheNotesOfTheRunningOne) {
  struct Case {
    const char* name;
    std::optional<std::string> seen;
    std::optional<std::pair<int, std::string>> manifest;  // none: the service cannot be reached
    bool due;
    std::optional<std::string> notes;
    bool warns = false;
  };
  const json good = {{"version", "0.4.0"}, {"notes", "## 0.4.0\n- Faster sync"}, {"platforms", json::object()}};
  // Copies the good manifest and replaces one key, so a case differs from the accepted document in
  // that field alone.
  auto with = [&](const char* key, json value) {
    json m = good;
    m[key] = std::move(value);
    return std::make_pair(200, m.dump());
  };
  // The notice is due for any stored text other than exactly "0.4.0": the newer 0.9.0 and " 0.4.0"
  // with its space count as different too. Notes are taken when the manifest's version equals the
  // running one and the notes are a string; otherwise the built-in text stands in. The HTTP status
  // plays no part, as the case with status 500 shows.
  const std::vector<Case> cases = {
      {"the running version was seen", "0.4.0", std::make_pair(200, good.dump()), false, std::nullopt},
      {"an older version was seen", "0.3.2", std::make_pair(200, good.dump()), true, "## 0.4.0\n- Faster sync"},
      {"the manifest offers a newer release", "0.3.2", with("version", "0.5.0"), true, kFallback},
      {"notes null", "0.3.2", with("notes", nullptr), true, kFallback},
      {"notes a number", "0.3.2", with("notes", 5), true, kFallback},
      {"notes a list", "0.3.2", with("notes", json::array({"a"})), true, kFallback},
      {"version a number", "0.3.2", with("version", 4), true, kFallback},
      {"a matching body with status 500", "0.3.2", std::make_pair(500, good.dump()), true, "## 0.4.0\n- Faster sync"},
      {"a body that is no JSON", "0.3.2", std::make_pair(200, std::string("<html>")), true, kFallback},
      {"a JSON value that is no object", "0.3.2", std::make_pair(200, std::string("[1]")), true, kFallback},
      {"the service unreachable", "0.3.2", std::nullopt, true, kFallback, true},
      {"a newer version was seen", "0.9.0", std::make_pair(200, good.dump()), true, "## 0.4.0\n- Faster sync"},
      {"the running version with a leading space", " 0.4.0", std::make_pair(200, good.dump()), true,
       "## 0.4.0\n- Faster sync"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_buffer()->clear();
    // Dereferenced without a check, so every case has to name a seen version; the empty setting
    // has a test of its own.
    ASSERT_TRUE(set_setting_value(db, "last_seen_version", *c.seen));
    if (c.manifest) {
      fx.app().set_updater_settings({{service.manifest_url()}, "", "passive"});
      // The pair holds the status first, while set_manifest takes the body first.
      service.set_manifest(c.manifest->second, c.manifest->first);
    } else {
      fx.app().set_updater_settings({{testing::vacant_loopback_url() + "/latest.json"}, "", "passive"});
    }
    // The fake keeps the requests of earlier cases, so only the growth from here on belongs to
    // this one.
    const auto before = service.requests_to("/latest.json").size();

    auto answer = fx.call("check_whats_new");
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    // Missing notes become a JSON null, so the key is expected in the answer even when no notice
    // is due.
    EXPECT_EQ(answer.value, (json{{"show_dialog", c.due}, {"version", "0.4.0"}, {"release_notes", c.notes ? json(*c.notes) : json()}}));
    EXPECT_EQ(seen(), c.seen) << "the check writes nothing";
    const auto lines = update_lines();
    // Only a failed fetch is logged. A manifest that arrives but cannot be used falls back
    // silently.
    if (c.warns) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(lines[0].starts_with("WARN Failed to fetch release notes: error sending request: ")) << lines[0];
    } else {
      EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
    }
    if (c.manifest) {
      const auto requests = service.requests_to("/latest.json");
      // The manifest is fetched only when there is a notice to show; a version already seen costs
      // no request.
      EXPECT_EQ(requests.size() - before, c.due ? 1u : 0u);
      if (c.due) {
        EXPECT_TRUE(requests.back().body.empty());
      }
    }
  }
}

TEST_F(WhatsNew, TheManifestIsReadUnderTheUpdatersSizeLimit) {
  // The same document the updater reads, under the same cap: a manifest padded past it is refused
  // here as it is there, and the notice falls back to the built-in text.
  const std::size_t frame = json{{"version", "0.4.0"}, {"notes", ""}}.dump().size();
  auto manifest_of = [&](std::size_t size) {
    return json{{"version", "0.4.0"}, {"notes", std::string(size - frame, 'n')}}.dump();
  };
  struct Case {
    const char* name;
    std::size_t size;
    bool read;
  };
  const Case cases[] = {
      {"at the limit", updater::kMaxManifestBytes, true},
      {"one byte over", updater::kMaxManifestBytes + 1, false},
      {"a manifest of 5 MiB", 5 * 1024 * 1024, false},
  };
  // Pins the limit because the expected warning further down spells it out as 1048576 bytes.
  ASSERT_EQ(updater::kMaxManifestBytes, 1024u * 1024u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_buffer()->clear();
    ASSERT_TRUE(set_setting_value(db, "last_seen_version", "0.3.0"));
    const std::string body = manifest_of(c.size);
    ASSERT_EQ(body.size(), c.size);
    service.set_manifest(body);
    auto answer = fx.call("check_whats_new");
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_TRUE(answer.value["show_dialog"].get<bool>());
    // The body at the limit must come back with its notes whole, not cut short; one more byte
    // loses them entirely and leaves a warning.
    if (c.read) {
      EXPECT_EQ(answer.value["release_notes"], std::string(c.size - frame, 'n'));
      EXPECT_TRUE(update_lines().empty());
    } else {
      EXPECT_EQ(answer.value["release_notes"], kFallback);
      EXPECT_EQ(update_lines(),
                std::vector<std::string>{"WARN Failed to fetch release notes: the answer is larger than 1048576 bytes"});
    }
  }
}

TEST_F(WhatsNew, AFirstRunRecordsTheRunningVersionSoTheNextUpdateShowsItsNotes) {
  // Nothing is stored yet, so this is the case in which the check itself writes the setting. It
  // shows no notice and does not contact the service.
  auto first = fx.call("check_whats_new");
  ASSERT_TRUE(first.ok) << first.value.dump();
  EXPECT_EQ(first.value, (json{{"show_dialog", false}, {"version", "0.4.0"}, {"release_notes", nullptr}}));
  EXPECT_EQ(seen(), "0.4.0");
  EXPECT_TRUE(service.requests().empty());

  // The next version finds 0.4.0 recorded: its notice is due, with its notes.
  service.set_manifest(json{{"version", "0.5.0"}, {"notes", "## 0.5.0"}}.dump());
  // Called directly because the dispatcher answers for the running version, 0.4.0; here the
  // version is an argument, which lets the test play the next release.
  auto next = maintenance::check_whats_new(db, "0.5.0", service.manifest_url());
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE(next->show_dialog);
  EXPECT_EQ(next->release_notes, "## 0.5.0");
}

TEST_F(WhatsNew, DismissingRecordsTheRunningVersionOnce) {
  ASSERT_TRUE(set_setting_value(db, "last_seen_version", "0.3.0"));
  // The second round repeats the command on a version already recorded: it succeeds and logs
  // again, so i lines are expected after round i, but the table keeps a single row.
  for (int i = 1; i <= 2; ++i) {
    auto answer = fx.call("dismiss_whats_new");
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_TRUE(answer.value.is_null());
    EXPECT_EQ(seen(), "0.4.0");
    EXPECT_EQ(seen_rows(), 1);
    EXPECT_EQ(update_lines(), std::vector<std::string>(i, "INFO Marked version 0.4.0 as seen"));
  }
  auto after = fx.call("check_whats_new");
  EXPECT_EQ(after.value, (json{{"show_dialog", false}, {"version", "0.4.0"}, {"release_notes", nullptr}}));
}

TEST_F(WhatsNew, AnUnreadableSettingIsADatabaseError) {
  // Without the table both the read and the write fail. The error has to reach the caller, and the
  // dismissal must not log the version as seen.
  ASSERT_TRUE(execute(db, "DROP TABLE settings"));
  EXPECT_EQ(fx.call("check_whats_new").error(), "Database error: no such table: settings");
  EXPECT_EQ(fx.call("dismiss_whats_new").error(), "Database error: no such table: settings");
  EXPECT_TRUE(update_lines().empty());
}

TEST_F(WhatsNew, WithoutAManifestAddressTheNoticeFallsBackToTheBuiltInText) {
  // Default settings carry no manifest address. That is reported with a warning of its own, while
  // the user still gets a notice.
  fx.app().set_updater_settings({});
  ASSERT_TRUE(set_setting_value(db, "last_seen_version", "0.3.0"));
  auto answer = fx.call("check_whats_new");
  EXPECT_EQ(answer.value["release_notes"], kFallback);
  EXPECT_EQ(update_lines(), std::vector<std::string>{"WARN Failed to fetch release notes: no release manifest address is configured"});
}

}  // namespace
}  // namespace orvane
