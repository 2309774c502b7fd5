// A flushed collection with one of its files damaged must refuse to open with the error for that file instead of
// serving missing or wrong data, and must not be changed by the refused open; a torn log tail, which a crash during
// an append leaves, is repaired instead.
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "../temp_dir.hpp"
#include "ombreldb/collection.hpp"
#include "storage/payload_log.hpp"
#include "text/text_index.hpp"

namespace ombreldb {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::le64;
using testing::read_bytes;
using testing::write_bytes;

constexpr std::uint64_t kPoints = 300;        // more than one count byte's worth
// With 300 points these are ids 290 to 299, so the log ends in delete records, which the case that
// cuts off the last record relies on.
constexpr std::uint64_t kWithoutPayload = 10;  // the last ids are sent without payload (delete records)

// Cosine compares directions only, so scaled copies of one vector would tie. The last component is
// fixed at 1 and the third is the id, so their ratio differs for every id and a search for
// vector_of(id) has one best match. The fixed 1 also keeps id 0 from being a zero vector.
std::vector<float> vector_of(std::uint64_t id) {
  return {1.0f + static_cast<float>(id % 17), static_cast<float>(id % 5), static_cast<float>(id), 1.0f};
}

// Returns void because the ASSERT macros need it; a failed one leaves only this helper, and the
// calling test runs on. The collection handle is gone when the function returns, so callers copy
// and damage files that it no longer holds.
void make_flushed_collection(const fs::path& path) {
  auto c = Collection::create(path, 4, DistanceMetric::Cosine);
  ASSERT_TRUE(c) << c.error().message();
  std::vector<Point> points;
  for (std::uint64_t id = 0; id < kPoints; ++id) {
    std::optional<Json> payload;
    if (id < kPoints - kWithoutPayload) payload = Json{{"content", "chunk number " + std::to_string(id)}};
    points.push_back(Point{id, vector_of(id), payload});
  }
  auto r = c->upsert(points);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(c->flush());
  write_bytes(path / "hnsw.bin", "marker");
}

// Copies a collection directory; vectors.dat only as far as its slots go, the rest stays a hole of zeros as in
// the original, so a copy costs no 16 MiB write.
std::string read_prefix(const fs::path& file, std::size_t size) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes(size, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  // Trims the buffer to what was really read: a file shorter than size gives its whole content,
  // and one that can't be opened gives an empty string.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

void copy_collection(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(from)) {
    const fs::path target = to / entry.path().filename();
    if (entry.path().filename() != "vectors.dat") {
      fs::copy(entry.path(), target, fs::copy_options::recursive);
      continue;
    }
    // 300 vectors of 4 floats take 4800 bytes, well within 64 KiB. Larger test data must keep
    // within this prefix, or the copy would lose vectors before any damage is done.
    write_bytes(target, read_prefix(entry.path(), 64 * 1024));
    // Restores the full length, so that the copy differs from the original only by the damage a
    // case adds.
    fs::resize_file(target, fs::file_size(entry.path()));
  }
}

void flip_byte(const fs::path& file, std::size_t at, unsigned char mask) {
  std::string bytes = read_bytes(file);
  // Stops a case from writing past the end when a file is shorter than its offset expects. The XOR
  // below changes the byte for any mask but zero.
  ASSERT_LT(at, bytes.size());
  bytes[at] = static_cast<char>(bytes[at] ^ mask);
  write_bytes(file, bytes);
}

void cut_to(const fs::path& file, std::uint64_t size) { fs::resize_file(file, size); }

// Joins name, size and the first 8 KiB of six files in a fixed order, so two snapshots can be
// compared as plain strings. Files outside this list, such as config.json, take no part in the
// comparison.
std::string snapshot_of(const fs::path& dir) {
  std::string all;
  for (const char* name : {"vectors.idx", "vectors.dat", "payloads.log", "id_mappings.bin", "hnsw.graph",
                           "hnsw.vectors"}) {
    all += name;
    // A missing file and an empty one are alike: the storages create their files at open.
    const bool content = fs::exists(dir / name) && fs::file_size(dir / name) > 0;
    all += content ? std::to_string(fs::file_size(dir / name)) + read_prefix(dir / name, 8 * 1024) : "-";
  }
  return all;
}

TEST(DamagedCollection, EachDamagedFileFailsTheOpenWithItsError) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
    EngineError::Kind kind;
  };
  // The offsets follow a layout of an 8-byte count and then 16-byte pairs: 8 + 16 * 3 + 5 is byte
  // 5 of the fourth id, and byte 16 starts the first entry's offset. The count 300 is 0x012C, so
  // the three flips turn it into 296, 301 and 44. A delete record is a marker and an 8-byte id, so
  // cutting 9 bytes removes exactly one and leaves no torn tail to repair. A missing
  // id_mappings.bin or hnsw.vectors must surface as Io, not as corruption.
  const Case cases[] = {
      {"vectors.idx missing", [](const fs::path& d) { fs::remove(d / "vectors.idx"); }, EngineError::Kind::IndexCorrupted},
      {"vectors.idx count one lower", [](const fs::path& d) { flip_byte(d / "vectors.idx", 0, 0x04); },
       EngineError::Kind::IndexCorrupted},
      {"vectors.idx count one higher", [](const fs::path& d) { flip_byte(d / "vectors.idx", 0, 0x01); },
       EngineError::Kind::IndexCorrupted},
      {"vectors.idx count high byte", [](const fs::path& d) { flip_byte(d / "vectors.idx", 1, 0x01); },
       EngineError::Kind::IndexCorrupted},
      {"vectors.idx offset inside a slot", [](const fs::path& d) { flip_byte(d / "vectors.idx", 16, 0x04); },
       EngineError::Kind::IndexCorrupted},
      {"vectors.idx id changed", [](const fs::path& d) { flip_byte(d / "vectors.idx", 8 + 16 * 3 + 5, 0x40); },
       EngineError::Kind::IndexCorrupted},
      {"vectors.dat emptied", [](const fs::path& d) { cut_to(d / "vectors.dat", 0); }, EngineError::Kind::IndexCorrupted},
      {"vectors.dat missing", [](const fs::path& d) { fs::remove(d / "vectors.dat"); }, EngineError::Kind::IndexCorrupted},
      {"vectors.dat cut short", [](const fs::path& d) { cut_to(d / "vectors.dat", 1000); },
       EngineError::Kind::IndexCorrupted},
      {"payloads.log emptied", [](const fs::path& d) { cut_to(d / "payloads.log", 0); },
       EngineError::Kind::IndexCorrupted},
      {"payloads.log halved",
       [](const fs::path& d) { cut_to(d / "payloads.log", fs::file_size(d / "payloads.log") / 2); },
       EngineError::Kind::IndexCorrupted},
      {"payloads.log without its last record",
       [](const fs::path& d) { cut_to(d / "payloads.log", fs::file_size(d / "payloads.log") - 9); },
       EngineError::Kind::IndexCorrupted},
      {"payloads.log removed", [](const fs::path& d) { fs::remove(d / "payloads.log"); },
       EngineError::Kind::IndexCorrupted},
      {"id_mappings.bin count byte", [](const fs::path& d) { flip_byte(d / "id_mappings.bin", 0, 0x04); },
       EngineError::Kind::IndexCorrupted},
      {"id_mappings.bin point id changed",
       [](const fs::path& d) { flip_byte(d / "id_mappings.bin", 8 + 16 * 7 + 6, 0x10); },
       EngineError::Kind::IndexCorrupted},
      {"id_mappings.bin node changed", [](const fs::path& d) { flip_byte(d / "id_mappings.bin", 8 + 16 * 7 + 8, 0x01); },
       EngineError::Kind::IndexCorrupted},
      {"id_mappings.bin of another collection",
       [](const fs::path& d) {
         // Builds a mapping file that agrees with itself: two maps of 300 pairs, the second the
         // inverse of the first, then a closing 300. Its ids run from 1000 to 1299 while the
         // stored points have 0 to 299, so only a comparison with the other files can expose it.
         std::string bytes;
         for (std::uint64_t map = 0; map < 2; ++map) {
           le64(bytes, kPoints);
           for (std::uint64_t i = 0; i < kPoints; ++i) {
             le64(bytes, map == 0 ? 1000 + i : i);
             le64(bytes, map == 0 ? i : 1000 + i);
           }
         }
         le64(bytes, kPoints);
         write_bytes(d / "id_mappings.bin", bytes);
       },
       EngineError::Kind::IndexCorrupted},
      {"id_mappings.bin missing", [](const fs::path& d) { fs::remove(d / "id_mappings.bin"); }, EngineError::Kind::Io},
      {"hnsw.vectors missing", [](const fs::path& d) { fs::remove(d / "hnsw.vectors"); }, EngineError::Kind::Io},
      {"hnsw.graph neighbour count", [](const fs::path& d) { flip_byte(d / "hnsw.graph", 48, 0x80); },
       EngineError::Kind::IndexCorrupted},
  };
  // Built once and never damaged itself; each case works on its own copy, so no damage carries
  // over to the next.
  TempDir original;
  make_flushed_collection(original / "c");
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path path = dir / "c";
    copy_collection(original / "c", path);
    c.damage(path);
    // Taken after the damage and before the open, so that any difference found later comes from
    // the refused open alone.
    const std::string before = snapshot_of(path);
    auto opened = Collection::open(path);
    ASSERT_FALSE(opened) << c.name << " opened";
    EXPECT_EQ(opened.error().kind(), c.kind) << c.name << ": " << opened.error().message();
    // rfind with position 0 can match only at the start, so it returns 0 exactly when the message
    // begins with this prefix. Io messages end in the system's own text and are checked by kind
    // alone.
    if (c.kind == EngineError::Kind::IndexCorrupted) {
      EXPECT_EQ(opened.error().message().rfind("[OMBREL-008] Index corrupted: ", 0), 0u) << opened.error().message();
    }
    EXPECT_EQ(snapshot_of(path), before) << c.name << ": a refused open changed the files";
  }
}

TEST(DamagedCollection, TornLogTailOfACrashIsCutAndEveryPointKept) {
  TempDir dir;
  const fs::path path = dir / "c";
  make_flushed_collection(path);
  const auto log = path / "payloads.log";
  const auto whole = fs::file_size(log);
  // A crash during the append of a store record for a point the storages never counted: marker, id, and part
  // of its length.
  std::string torn("\x01", 1);
  le64(torn, 5000);
  // The length is given because the second byte is zero and would otherwise end the string. The
  // tail is now 1 + 8 + 2 = 11 bytes.
  torn += std::string("\x20\x00", 2);
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // the open below.
  std::ofstream(log, std::ios::binary | std::ios::app) << torn;

  auto c = Collection::open(path);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(fs::file_size(log), whole);
  ASSERT_EQ(c->repairs_at_open().size(), 1u);
  const RepairNote& note = c->repairs_at_open()[0];
  EXPECT_EQ(note.file, "payloads.log");
  EXPECT_EQ(note.action, RepairNote::Action::CutTornTail);
  // The cut starts where the last whole record ended, and the note counts the 11 bytes dropped.
  EXPECT_EQ(note.offset, whole);
  EXPECT_EQ(note.bytes, torn.size());
  EXPECT_EQ(c->config().point_count, kPoints);
  // The first id, a middle one and 289, the last id that was sent with a payload.
  for (std::uint64_t id : {std::uint64_t{0}, std::uint64_t{150}, kPoints - kWithoutPayload - 1}) {
    auto hits = c->search(vector_of(id), 1);
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ((*hits)[0].point.id, id);
    EXPECT_TRUE((*hits)[0].point.payload) << id;
  }
  auto r = c->upsert(std::vector<Point>{Point{kPoints, vector_of(kPoints), Json("after the repair")}});
  ASSERT_TRUE(r) << r.error().message();
  // No flush comes between the upsert and this open, so the new point must be found from what the
  // upsert itself stored. The right side runs first, so the second open happens while the old
  // handle still lives. The text index then holds 300 - 10 + 1 = 291 documents.
  c.value() = *Collection::open(path);
  EXPECT_EQ(c->text_index().doc_count(), kPoints - kWithoutPayload + 1);
}

TEST(DamagedCollection, EachRepairAtOpenIsReportedOnceAndAWholeCollectionReportsNone) {
  struct Case {
    const char* name;
    bool torn_tail;
    bool bad_snapshot;
  };
  const Case cases[] = {
      {"whole", false, false},
      {"torn tail", true, false},
      {"snapshot of another log", false, true},
      {"torn tail and snapshot", true, true},
  };
  TempDir original;
  make_flushed_collection(original / "c");
  const std::uint64_t whole = fs::file_size(original / "c" / "payloads.log");
  // A store record cut inside its payload.
  std::string torn("\x01", 1);
  le64(torn, 7000);
  // The length field says 16 bytes but only 5 follow, so the tail is 1 + 8 + 4 + 5 = 18 bytes.
  torn += std::string("\x10\x00\x00\x00{\"con", 9);
  // Checks out by itself, but claims more log than there is.
  std::string snapshot = "OMBS";
  snapshot.push_back('\x01');
  le64(snapshot, whole + 1000);
  le64(snapshot, 0);
  // The checksum is computed over the 21 bytes present before the call appends it, which makes a
  // snapshot of 25 bytes.
  testing::le32(snapshot, crc32_ieee(snapshot.data(), snapshot.size()));
  const auto check_notes = [&](const char* name, const std::vector<RepairNote>& notes, bool torn_tail,
                               bool bad_snapshot) {
    // Notes are compared by index, so the order counts: the snapshot's removal comes before the
    // cut of the log. A removal is reported from offset 0 with the size of the whole file.
    std::vector<RepairNote> expected;
    if (bad_snapshot) expected.push_back({"payloads.snapshot", RepairNote::Action::Removed, 0, snapshot.size()});
    if (torn_tail) expected.push_back({"payloads.log", RepairNote::Action::CutTornTail, whole, torn.size()});
    // Guards the indexing below; on failure it leaves only the lambda, and the test goes on with
    // the next checks.
    ASSERT_EQ(notes.size(), expected.size()) << name;
    for (std::size_t i = 0; i < notes.size(); ++i) {
      EXPECT_EQ(notes[i].file, expected[i].file) << name;
      EXPECT_EQ(notes[i].action, expected[i].action) << name << " " << notes[i].file;
      EXPECT_EQ(notes[i].offset, expected[i].offset) << name << " " << notes[i].file;
      EXPECT_EQ(notes[i].bytes, expected[i].bytes) << name << " " << notes[i].file;
    }
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path path = dir / "c";
    copy_collection(original / "c", path);
    if (c.torn_tail) std::ofstream(path / "payloads.log", std::ios::binary | std::ios::app) << torn;
    if (c.bad_snapshot) write_bytes(path / "payloads.snapshot", snapshot);

    {
      auto opened = Collection::open(path);
      ASSERT_TRUE(opened) << c.name << ": " << opened.error().message();
      check_notes(c.name, opened->repairs_at_open(), c.torn_tail, c.bad_snapshot);
    }
    EXPECT_EQ(fs::file_size(path / "payloads.log"), whole) << c.name;
    // Holds for the undamaged case too: an open must not leave a snapshot of its own behind.
    EXPECT_FALSE(fs::exists(path / "payloads.snapshot")) << c.name;
    // Opened again once the first handle has let go, so that this open could repair as well.
    auto again = Collection::open(path);
    ASSERT_TRUE(again) << c.name;
    EXPECT_TRUE(again->repairs_at_open().empty()) << c.name << ": the repair was not made to last";
  }
}

}  // namespace
}  // namespace ombreldb
