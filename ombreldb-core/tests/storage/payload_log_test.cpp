/*
 * Exercises an append-only payload log and its optional snapshot through real files. The byte
 * builders spell out the disk format by hand, so tests can compare what a store wrote or plant a
 * damaged file before an open. An open takes record positions from a usable snapshot plus the log
 * after its offset, or else replays the whole log. Tests that reopen a directory end the first
 * storage beforehand, by an inner scope, a reset or the exit of a child process.
 */
#include "storage/payload_log.hpp"

#include <algorithm>

#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../temp_dir.hpp"

namespace ombreldb {
namespace {

using testing::TempDir;
using testing::le32;
using testing::le64;
using testing::read_bytes;
using testing::write_bytes;

std::unique_ptr<LogPayloadStorage> open_log(const std::filesystem::path& dir) {
  auto s = LogPayloadStorage::open(dir);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message());
  return s ? std::move(*s) : nullptr;
}

// An empty result stands for an absent id or a failed read, but the failed read also records a
// test failure.
std::optional<Json> get(const LogPayloadStorage& s, std::uint64_t id) {
  auto r = s.retrieve(id);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r ? *r : std::nullopt;
}

// The length field sits 9 bytes into the record (marker 1, id 8) and the text 13 bytes in. The
// text "a" with its quotes therefore makes a record of 13 + 3 = 16 bytes.
std::string store_record(std::uint64_t id, const std::string& text) {
  std::string out(1, '\x01');
  le64(out, id);
  le32(out, static_cast<std::uint32_t>(text.size()));
  return out + text;
}

std::string delete_record(std::uint64_t id) {
  std::string out(1, '\x02');
  le64(out, id);
  return out;
}

// The header takes 21 bytes, each entry 16 and the CRC 4: 25 bytes when empty, 41 with one entry.
// An entry's position points at the length field of the id's store record, so it is 9 for a record
// at the start of the log.
std::string snapshot_bytes(std::uint64_t log_offset, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& entries) {
  std::string out = "OMBS";
  out.push_back('\x01');
  le64(out, log_offset);
  le64(out, entries.size());
  for (auto [id, pos] : entries) {
    le64(out, id);
    le64(out, pos);
  }
  // The CRC covers everything before it, so it is computed before its own four bytes are appended.
  le32(out, crc32_ieee(out.data(), out.size()));
  return out;
}

TEST(LogPayloadStorage, EmptyDirectoryGivesAnEmptyLog) {
  TempDir dir;
  auto s = open_log(dir / "c");
  EXPECT_EQ(std::filesystem::file_size(dir / "c" / "payloads.log"), 0u);
  EXPECT_FALSE(get(*s, 1).has_value());
  EXPECT_TRUE(s->ids().empty());
}

TEST(LogPayloadStorage, FirstStoreIsByteExactAndInTheFileAtOnce) {
  TempDir dir;
  auto s = open_log(dir.path());
  Json payload = {{"b", 1}, {"a", "x y"}};
  ASSERT_TRUE(s->store(42, payload));
  // The keys come out sorted and without spaces, whatever order they were given in. The file is
  // read while the storage is still open, so store itself must have written the record.
  EXPECT_EQ(read_bytes(dir / "payloads.log"), store_record(42, R"({"a":"x y","b":1})"));
  EXPECT_EQ(get(*s, 42), payload);
}

TEST(LogPayloadStorage, StoringTwiceKeepsBothRecordsAndReadsTheSecond) {
  TempDir dir;
  {
    auto s = open_log(dir.path());
    ASSERT_TRUE(s->store(1, Json("first")));
    ASSERT_TRUE(s->store(1, Json("second")));
    EXPECT_EQ(get(*s, 1), Json("second"));
  }
  // Replacing a payload leaves the old record in place; on reopening, the later record wins the
  // replay.
  EXPECT_EQ(read_bytes(dir / "payloads.log"), store_record(1, "\"first\"") + store_record(1, "\"second\""));
  auto s = open_log(dir.path());
  EXPECT_EQ(get(*s, 1), Json("second"));
}

TEST(LogPayloadStorage, DeleteIsBufferedUntilTheNextWriteOut) {
  TempDir dir;
  auto s = open_log(dir.path());
  ASSERT_TRUE(s->store(1, Json(1)));
  auto size = std::filesystem::file_size(dir / "payloads.log");
  ASSERT_TRUE(s->remove(1));
  ASSERT_TRUE(s->remove(99));  // never stored: still a record
  // Reads see a delete at once, but the file stays at 14 bytes until the flush adds 9 for each of
  // the two.
  EXPECT_EQ(std::filesystem::file_size(dir / "payloads.log"), size);
  EXPECT_FALSE(get(*s, 1).has_value());
  ASSERT_TRUE(s->flush());
  EXPECT_EQ(read_bytes(dir / "payloads.log"), store_record(1, "1") + delete_record(1) + delete_record(99));
  s.reset();
  EXPECT_FALSE(get(*open_log(dir.path()), 1).has_value());
}

TEST(LogPayloadStorage, TornLastRecordIsCutOffAndAppendsContinueOnARecordBoundary) {
  const std::string whole = store_record(1, "\"keep\"") + delete_record(5);
  const std::string torn_store = store_record(2, "\"lost payload\"");
  const std::string replaced = store_record(1, "\"newer\"");
  struct Case {
    const char* name;
    std::string tail;
  };
  // The cuts fall in different fields: 5 bytes hold the marker and 4 of the 8 id bytes, 11 hold
  // the id and 2 of the 4 length bytes. The last tail is for id 1, whose earlier value must
  // survive the cut.
  const Case cases[] = {
      {"marker only", torn_store.substr(0, 1)},
      {"inside the id", torn_store.substr(0, 5)},
      {"inside the length", torn_store.substr(0, 11)},
      {"inside the payload", torn_store.substr(0, torn_store.size() - 3)},
      {"delete inside its id", delete_record(1).substr(0, 4)},
      {"replacing store inside its payload", replaced.substr(0, replaced.size() - 1)},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_bytes(dir / "payloads.log", whole + c.tail);
    {
      auto s = open_log(dir.path());
      ASSERT_TRUE(s) << c.name;
      EXPECT_EQ(std::filesystem::file_size(dir / "payloads.log"), whole.size()) << c.name;
      EXPECT_EQ(get(*s, 1), Json("keep")) << c.name;
      EXPECT_FALSE(get(*s, 2).has_value()) << c.name;
      // If the tail were still there, this record would be read on reopening as the rest of the
      // torn one.
      ASSERT_TRUE(s->store(3, Json("after")));
    }
    auto s = open_log(dir.path());
    EXPECT_EQ(get(*s, 3), Json("after")) << c.name;
    EXPECT_EQ(get(*s, 1), Json("keep")) << c.name;
  }
}

TEST(LogPayloadStorage, UnknownMarkerFailsTheOpen) {
  // Also as the log's last byte: no torn append starts with it, so it is not cut off as one.
  const std::string tails[] = {std::string(1, '\x03') + std::string(8, '\0'), std::string(1, '\x03')};
  for (const auto& tail : tails) {
    TempDir dir;
    write_bytes(dir / "payloads.log", store_record(1, "1") + tail);
    auto s = LogPayloadStorage::open(dir.path());
    ASSERT_FALSE(s) << tail.size();
    EXPECT_EQ(s.error().kind(), IoErrorKind::InvalidData);
    EXPECT_EQ(s.error().message(), "Unknown marker");
    // A log that is refused keeps its full size, unlike one with a torn tail.
    EXPECT_EQ(std::filesystem::file_size(dir / "payloads.log"), store_record(1, "1").size() + tail.size());
  }
}

TEST(LogPayloadStorage, RecordWithBadJsonOrPastTheEndFailsOnlyItsRetrieve) {
  TempDir dir;
  // Opening does not reject the malformed text of id 1; it surfaces on retrieve, and the record
  // behind it stays reachable.
  write_bytes(dir / "payloads.log", store_record(1, "{not json") + store_record(2, "true"));
  auto s = open_log(dir.path());
  auto bad = s->retrieve(1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), IoErrorKind::InvalidData);
  EXPECT_EQ(get(*s, 2), Json(true));
}

TEST(LogPayloadStorage, SnapshotWithBadCrcIsIgnored) {
  TempDir dir;
  const std::string log = store_record(1, "\"a\"") + store_record(2, "\"b\"") + delete_record(1);
  write_bytes(dir / "payloads.log", log);
  // Offset and length fit the log, so only the CRC is wrong. Had the snapshot been used, ids would
  // give 7 instead of the replayed 2.
  std::string snap = snapshot_bytes(log.size(), {{7, 9}});
  snap.back() ^= 0x55;
  write_bytes(dir / "payloads.snapshot", snap);
  auto s = open_log(dir.path());
  EXPECT_EQ(s->ids(), std::vector<std::uint64_t>{2});
  EXPECT_EQ(get(*s, 2), Json("b"));
}

TEST(LogPayloadStorage, ValidSnapshotAtTheLogsEndReplacesTheReplay) {
  TempDir dir;
  const std::string log = store_record(1, "\"a\"") + store_record(2, "\"b\"");
  write_bytes(dir / "payloads.log", log);
  // The snapshot names only id 2 (at the second record's length field): no record is replayed.
  const std::uint64_t second = store_record(1, "\"a\"").size() + 9;
  write_bytes(dir / "payloads.snapshot", snapshot_bytes(log.size(), {{2, second}}));
  auto s = open_log(dir.path());
  EXPECT_EQ(s->ids(), std::vector<std::uint64_t>{2});
  EXPECT_EQ(get(*s, 2), Json("b"));
}

TEST(LogPayloadStorage, SnapshotReplaysOnlyTheLogAfterItsOffset) {
  TempDir dir;
  const std::string first = store_record(1, "\"a\"");
  const std::string log = first + store_record(2, "\"b\"");
  write_bytes(dir / "payloads.log", log);
  // Covers the first 16 bytes, so id 1 comes from the entry and id 2 from the replay that starts
  // at 16.
  write_bytes(dir / "payloads.snapshot", snapshot_bytes(first.size(), {{1, 9}}));
  auto s = open_log(dir.path());
  EXPECT_EQ(get(*s, 1), Json("a"));
  EXPECT_EQ(get(*s, 2), Json("b"));
}

TEST(LogPayloadStorage, SnapshotThatDoesNotDescribeTheLogIsIgnoredAndRemoved) {
  const std::string first = store_record(1, "\"a\"");
  const std::string log = first + store_record(2, "\"bb\"");
  // The log is 16 + 17 = 33 bytes. These snapshots claim 133 bytes, place an entry at 1000, or
  // stop at 19, inside the second record's id. Their CRCs are right, so only a comparison with the
  // log can reject them.
  const std::string cases[] = {
      snapshot_bytes(log.size() + 100, {}),        // claims more log than there is
      snapshot_bytes(log.size(), {{5, 1000}}),     // a position outside what it covers
      snapshot_bytes(first.size() + 3, {{1, 9}}),  // an offset inside a record: the rest does not replay
  };
  for (const auto& snap : cases) {
    TempDir dir;
    write_bytes(dir / "payloads.log", log);
    write_bytes(dir / "payloads.snapshot", snap);
    {
      auto s = open_log(dir.path());
      ASSERT_TRUE(s);
      auto ids = s->ids();
      std::sort(ids.begin(), ids.end());
      EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2}));
      EXPECT_FALSE(std::filesystem::exists(dir / "payloads.snapshot"));
      ASSERT_TRUE(s->store(3, Json("c")));
    }
    EXPECT_EQ(std::filesystem::file_size(dir / "payloads.log"), log.size() + store_record(3, "\"c\"").size());
    EXPECT_EQ(get(*open_log(dir.path()), 3), Json("c"));
  }
}

TEST(LogPayloadStorage, StaleSnapshotCannotMisleadAReopenAfterATornTailWasCut) {
  TempDir dir;
  // Found by fuzzing: the snapshot claims 16 bytes of a 15-byte log whose only record is torn.
  const std::string torn = store_record(1, "\"b\"").substr(0, 15);
  write_bytes(dir / "payloads.log", torn);
  write_bytes(dir / "payloads.snapshot", snapshot_bytes(16, {{1, 9}}));
  {
    auto s = open_log(dir.path());
    ASSERT_TRUE(s);
    // The cut leaves an empty log and this record makes it 13 + 9 = 22 bytes, longer than the 16
    // the old snapshot claims. If that snapshot were still on disk, its length would look
    // plausible at the next open, with its offset inside this record.
    ASSERT_TRUE(s->store(7, Json{{"k", "v"}}));
  }
  auto s = open_log(dir.path());
  ASSERT_TRUE(s);
  EXPECT_EQ(get(*s, 7), (Json{{"k", "v"}}));
}

TEST(PayloadSnapshot, EveryProblemHasItsReason) {
  const std::string good = snapshot_bytes(13, {{1, 9}});
  std::string bad_magic = good;
  bad_magic[0] = 'X';
  std::string bad_version = good;
  bad_version[4] = 2;
  std::string big_count = good;
  // Byte 13 is the low byte of the entry count, after magic 4, version 1 and offset 8. Nine
  // entries would need 144 bytes where 16 are present.
  big_count[13] = 9;
  std::string size_mismatch = snapshot_bytes(13, {{1, 9}}) + "x";
  std::string bad_crc = good;
  bad_crc[good.size() - 1] ^= 1;
  struct Case {
    std::string bytes;
    const char* reason;
  };
  // The altered magic, version and count keep the old CRC, so the expected reasons also fix that
  // those checks come before the CRC check. The 24-byte case is one byte short of an empty
  // snapshot.
  const Case cases[] = {
      {good.substr(0, 24), "Snapshot too small"}, {bad_magic, "Invalid magic"},
      {bad_version, "Unsupported version"},        {big_count, "Entry count exceeds data size"},
      {size_mismatch, "Size mismatch"},            {bad_crc, "CRC mismatch"},
  };
  for (const auto& c : cases) {
    auto r = parse_payload_snapshot(c.bytes);
    ASSERT_FALSE(r) << c.reason;
    EXPECT_EQ(r.error().message(), c.reason);
    EXPECT_EQ(r.error().kind(), IoErrorKind::InvalidData);
  }
  auto ok = parse_payload_snapshot(good);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->log_offset, 13u);
  EXPECT_EQ(ok->entries.at(1), 9u);
  TempDir dir;
  auto missing = load_payload_snapshot(dir / "payloads.snapshot");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), IoErrorKind::NotFound);
  EXPECT_EQ(missing.error().message(), "No snapshot");
}

TEST(PayloadSnapshot, CrcIsTheIeeePolynomial) {
  // This is the standard check value for CRC-32. The snapshot builder calls the same function, so
  // the other tests would not notice a wrong polynomial.
  EXPECT_EQ(crc32_ieee("123456789", 9), 0xCBF43926u);
}

}  // namespace
}  // namespace ombreldb

namespace ombreldb {
namespace {

TEST(LogPayloadStorage, TextThatIsNotUtf8IsStoredWithReplacementCharacters) {
  TempDir dir;
  auto s = open_log(dir.path());
  ASSERT_TRUE(s->store(1, Json{{"content", std::string("ab\xFF")}}));
  // The byte FF cannot occur in UTF-8 and becomes U+FFFD, the bytes EF BF BD. The store succeeds,
  // but the payload read back differs from the one passed in.
  EXPECT_EQ(get(*s, 1), (Json{{"content", "ab\xEF\xBF\xBD"}}));
}

}  // namespace
}  // namespace ombreldb

namespace ombreldb {
namespace {

TEST(LogPayloadStorage, SnapshotLargerThanItsLogCouldNeedIsNotRead) {
  TempDir dir;
  const std::string log = store_record(1, "\"a\"");  // one record: room for one entry at most
  write_bytes(dir / "payloads.log", log);
  write_bytes(dir / "payloads.snapshot", snapshot_bytes(log.size(), {{1, 9}, {2, 9}, {3, 9}}));
  auto s = open_log(dir.path());
  EXPECT_EQ(s->ids(), std::vector<std::uint64_t>{1});
  // The limit of 41 bytes is the size of a one-entry snapshot; this file has three entries and 25
  // + 48 = 73 bytes.
  auto limited = load_payload_snapshot(dir / "payloads.snapshot", 41);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().message(), "Size mismatch");
}

}  // namespace
}  // namespace ombreldb

namespace ombreldb {
namespace {

TEST(LogPayloadStorage, StoreThatFailsPartWayLeavesNoPartialRecordBehind) {
  TempDir dir;
  { ASSERT_TRUE(open_log(dir.path())->store(1, Json("kept"))); }
  const auto before = std::filesystem::file_size(dir / "payloads.log");
  // File size limits and signal settings belong to a process, so a child takes them on and the
  // test runner keeps its own. The child reports through its exit code, 2 for a failed open and 1
  // for a failed check, and uses _exit so that no exit handlers or destructors run in it.
  pid_t child = ::fork();
  if (child == 0) {
    // A file size limit stands in for a full disk: the big record's write stops after a few bytes.
    std::signal(SIGXFSZ, SIG_IGN);
    auto s = LogPayloadStorage::open(dir.path());
    if (!s) ::_exit(2);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    rlimit low = limit;
    // The log holds 19 bytes, so the limit is 39 and only 20 bytes of the 20015-byte record fit.
    // The hard limit stays as it was, which lets the soft one be raised again below.
    low.rlim_cur = static_cast<rlim_t>(before + 20);
    ::setrlimit(RLIMIT_FSIZE, &low);
    bool failed = !(*s)->store(2, Json(std::string(20000, 'x')));
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The failed store must itself bring the file back to its old size, or record 3 would follow a
    // fragment.
    bool clean = std::filesystem::file_size(dir / "payloads.log") == before;
    bool stored = static_cast<bool>((*s)->store(3, Json("after")));
    ::_exit(failed && clean && stored ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  auto s = open_log(dir.path());
  ASSERT_TRUE(s);
  EXPECT_EQ(get(*s, 1), Json("kept"));
  EXPECT_FALSE(get(*s, 2).has_value());
  EXPECT_EQ(get(*s, 3), Json("after"));
}

}  // namespace
}  // namespace ombreldb
