/*
 * Exercises a memory-mapped vector store made of three files. Vectors sit in fixed-size slots in
 * vectors.dat, vectors.idx maps ids to slot offsets, and vectors.wal logs stores. A store takes a
 * slot and adds a log record, while flush writes the index file and empties the log. Reopening
 * takes its ids from the index file, so the tests close the store with and without a flush to see
 * what is still known. Others compare exact bytes or damage a file before opening.
 */
#include "storage/mmap_storage.hpp"

#include <gtest/gtest.h>

#include "../temp_dir.hpp"

namespace ombreldb {
namespace {

using testing::TempDir;
using testing::le32;
using testing::le64;
using testing::lef32;
using testing::read_bytes;
using testing::write_bytes;

// Uses EXPECT because ASSERT returns without a value and so works only in void functions. On
// failure the caller gets a null pointer.
std::unique_ptr<MmapVectorStorage> open_storage(const std::filesystem::path& dir, std::uint64_t dim) {
  auto s = MmapVectorStorage::open(dir, dim);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message());
  return s ? std::move(*s) : nullptr;
}

TEST(MmapVectorStorage, EmptyDirectoryGivesSixteenMebibytesOfZerosAndNoIndexFile) {
  TempDir dir;
  auto s = open_storage(dir / "c", 4);
  ASSERT_TRUE(s);
  EXPECT_EQ(std::filesystem::file_size(dir / "c" / "vectors.dat"), 16u * 1024 * 1024);
  EXPECT_EQ(std::filesystem::file_size(dir / "c" / "vectors.wal"), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir / "c" / "vectors.idx"));
  EXPECT_EQ(s->len(), 0u);
  // An unknown id is not an error: the call succeeds and holds an empty optional.
  auto r = s->retrieve(1);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
  std::string data = read_bytes(dir / "c" / "vectors.dat");
  EXPECT_EQ(data.find_first_not_of('\0'), std::string::npos);
}

// With dimension 2 a slot is 8 bytes, so id 9, stored first, lies at offset 0 and id 3 at offset
// 8. The index file is a count followed by pairs of id and offset, 8 + 2 * 16 = 40 bytes.
TEST(MmapVectorStorage, SlotsAndIndexFileAreByteExact) {
  TempDir dir;
  auto s = open_storage(dir.path(), 2);
  ASSERT_TRUE(s->store(9, std::vector<float>{1.5f, -2.0f}));
  ASSERT_TRUE(s->store(3, std::vector<float>{0.25f, 4.0f}));
  ASSERT_TRUE(s->flush());

  std::string data = read_bytes(dir / "vectors.dat").substr(0, 16);
  std::string expected;
  lef32(expected, 1.5f);
  lef32(expected, -2.0f);
  lef32(expected, 0.25f);
  lef32(expected, 4.0f);
  EXPECT_EQ(data, expected);

  std::string idx = read_bytes(dir / "vectors.idx");
  ASSERT_EQ(idx.size(), 8u + 2 * 16);
  std::string a, b;
  le64(a, 2);
  EXPECT_EQ(idx.substr(0, 8), a);
  std::string e9, e3;
  le64(e9, 9);
  le64(e9, 0);
  le64(e3, 3);
  le64(e3, 8);
  std::string entries = idx.substr(8);
  // The order of the entries is not part of the format, so both are accepted.
  EXPECT_TRUE(entries == e9 + e3 || entries == e3 + e9);
  EXPECT_FALSE(std::filesystem::exists(dir / "vectors.idx.tmp"));
}

TEST(MmapVectorStorage, LogRecordsAreByteExactAndTheLogIsCutBackByFlush) {
  TempDir dir;
  {
    auto s = open_storage(dir.path(), 2);
    ASSERT_TRUE(s->store(7, std::vector<float>{1.0f, 2.0f}));
    ASSERT_TRUE(s->store(7, std::vector<float>{3.0f, 4.0f}));
  }  // dropped without flush: the buffered records reach the log
  std::string expected;
  // Each record is a type byte, the 64-bit id, the 32-bit payload length and the floats. Both
  // stores of id 7 stay in the log, although they share one slot.
  for (float x : {1.0f, 3.0f}) {
    expected.push_back('\x01');
    le64(expected, 7);
    le32(expected, 8);
    lef32(expected, x);
    lef32(expected, x + 1.0f);
  }
  EXPECT_EQ(read_bytes(dir / "vectors.wal"), expected);

  auto s = open_storage(dir.path(), 2);
  ASSERT_TRUE(s->store(1, std::vector<float>{5.0f, 6.0f}));
  ASSERT_TRUE(s->flush());
  EXPECT_EQ(std::filesystem::file_size(dir / "vectors.wal"), 0u);
  ASSERT_TRUE(s->store(2, std::vector<float>{5.0f, 6.0f}));
  // Closing the store pushes the buffered record out, so the size can be checked. It is 13 header
  // bytes plus 8 of payload, which shows that the log restarted from empty after the flush.
  s.reset();
  EXPECT_EQ(std::filesystem::file_size(dir / "vectors.wal"), 13u + 8u);
}

TEST(MmapVectorStorage, StoringAnIdAgainOverwritesItsSlot) {
  TempDir dir;
  auto s = open_storage(dir.path(), 3);
  ASSERT_TRUE(s->store(5, std::vector<float>{1, 2, 3}));
  auto next = s->next_offset();
  ASSERT_TRUE(s->store(5, std::vector<float>{4, 5, 6}));
  // An unchanged next offset shows that the second store reused the slot and took no new one.
  EXPECT_EQ(s->next_offset(), next);
  EXPECT_EQ(s->len(), 1u);
  auto r = s->retrieve(5);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r, (std::vector<float>{4, 5, 6}));
}

TEST(MmapVectorStorage, WrongLengthIsRefusedAndWritesNothing) {
  TempDir dir;
  auto s = open_storage(dir.path(), 3);
  for (const auto& v : {std::vector<float>{1, 2}, std::vector<float>{1, 2, 3, 4}}) {
    auto r = s->store(1, v);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), IoErrorKind::InvalidInput);
    EXPECT_EQ(r.error().message(), "Vector dimension mismatch: expected 3, got " + std::to_string(v.size()));
  }
  // Closing first makes sure that a refused store did not leave a record waiting in the buffer.
  s.reset();
  EXPECT_EQ(std::filesystem::file_size(dir / "vectors.wal"), 0u);
}

// A slot is 1536 * 4 = 6144 bytes, so 2730 slots fit in 16 MiB and the next one ends at 16779264.
// Growth takes the larger of twice the old size, 33554432, and the needed end plus 64 MiB,
// 83888128. Asking for one byte more then makes doubling the larger of the two.
TEST(MmapVectorStorage, GrowsByDoublingOrSixtyFourMebibytesPastTheEnd) {
  TempDir dir;
  auto s = open_storage(dir.path(), 1536);
  std::vector<float> v(1536, 0.5f);
  for (std::uint64_t id = 0; id < 2730; ++id) ASSERT_TRUE(s->store(id, v));
  EXPECT_EQ(s->mapped_length(), 16777216u);
  ASSERT_TRUE(s->store(2730, v));
  EXPECT_EQ(s->mapped_length(), 83888128u);
  EXPECT_EQ(std::filesystem::file_size(dir / "vectors.dat"), 83888128u);
  ASSERT_TRUE(s->ensure_capacity(83888128u + 1));
  EXPECT_EQ(s->mapped_length(), 2u * 83888128u);
  auto r = s->retrieve(2730);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((**r)[1535], 0.5f);
}

// Two flushed slots of 8 bytes put the next offset at 16. Id 30 was only logged, and reopening
// does not bring it back, so its slot is free again.
TEST(MmapVectorStorage, ReopenKnowsTheFlushedIdsAndContinuesAfterTheLargestSlot) {
  TempDir dir;
  {
    auto s = open_storage(dir.path(), 2);
    ASSERT_TRUE(s->store(10, std::vector<float>{1, 1}));
    ASSERT_TRUE(s->store(20, std::vector<float>{2, 2}));
    ASSERT_TRUE(s->flush());
    ASSERT_TRUE(s->store(30, std::vector<float>{3, 3}));  // never flushed
  }
  auto s = open_storage(dir.path(), 2);
  EXPECT_EQ(s->len(), 2u);
  EXPECT_EQ(s->next_offset(), 16u);
  auto r = s->retrieve(20);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r, (std::vector<float>{2, 2}));
  auto gone = s->retrieve(30);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->has_value());
}

// Stores beyond the resident-write limit hand their pages back without syncing them: what they wrote must stay
// readable, overwritable and durable through the next flush.
TEST(MmapVectorStorage, VectorsWrittenPastTheResidentLimitStayReadableAndDurable) {
  TempDir dir;
  constexpr std::uint64_t kDim = 1024;
  // Each vector takes 4096 bytes, so this writes three times the limit and a few vectors more.
  const std::uint64_t count = 3 * kResidentWriteLimit / (kDim * 4) + 7;
  auto vector_of = [](std::uint64_t id, float salt) {
    std::vector<float> v(kDim);
    // Each value depends on both id and position, so data read from a wrong slot shows up as a
    // mismatch.
    for (std::uint64_t i = 0; i < kDim; ++i) v[i] = static_cast<float>(id * 3 + i) + salt;
    return v;
  };
  {
    auto s = open_storage(dir.path(), kDim);
    for (std::uint64_t id = 0; id < count; ++id) ASSERT_TRUE(s->store(id, vector_of(id, 0.25f)));
    // Overwrites every 97th vector after many pages were handed back, and the changed salt tells
    // old data from new.
    for (std::uint64_t id = 0; id < count; id += 97) ASSERT_TRUE(s->store(id, vector_of(id, 0.5f)));
    for (std::uint64_t id = 0; id < count; ++id) {
      auto r = s->retrieve(id);
      ASSERT_TRUE(r && *r) << id;
      ASSERT_EQ(**r, vector_of(id, id % 97 == 0 ? 0.5f : 0.25f)) << id;
    }
    ASSERT_TRUE(s->flush());
  }
  auto s = open_storage(dir.path(), kDim);
  ASSERT_EQ(s->len(), count);
  for (std::uint64_t id = 0; id < count; ++id) {
    auto r = s->retrieve(id);
    ASSERT_TRUE(r && *r) << id;
    ASSERT_EQ(**r, vector_of(id, id % 97 == 0 ? 0.5f : 0.25f)) << id;
  }
}

TEST(MmapVectorStorage, DamagedIndexFilesFailTheOpenWithInvalidData) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string short_count;
  le64(short_count, 3);
  for (std::uint64_t i = 0; i < 2; ++i) {
    le64(short_count, i);
    le64(short_count, i * 8);
  }
  std::string huge_count;
  // With this count, multiplying by the 16-byte entry size overflows 64 bits, so the count has to
  // be checked against the file size without that product.
  le64(huge_count, ~std::uint64_t{0});
  std::string beyond;
  le64(beyond, 1);
  le64(beyond, 1);
  // The offset is the first byte past the 16 MiB data file.
  le64(beyond, 16u * 1024 * 1024);
  std::string wraps;
  le64(wraps, 1);
  le64(wraps, 1);
  // The offset is 2^64 - 4, and adding the 8-byte slot size wraps to 4, which would look like a
  // valid end.
  le64(wraps, ~std::uint64_t{0} - 3);
  // Writes a count that matches the list, so the only fault is the one in the entries or in the
  // tail.
  auto entries = [](std::initializer_list<std::pair<std::uint64_t, std::uint64_t>> list, std::string tail = "") {
    std::string bytes;
    le64(bytes, list.size());
    for (const auto& [id, offset] : list) {
      le64(bytes, id);
      le64(bytes, offset);
    }
    return bytes + tail;
  };
  const Case cases[] = {
      {"bytes after the last entry", entries({{1, 0}}, "x")},
      {"offset inside a slot", entries({{1, 4}})},
      {"two ids in one slot", entries({{1, 0}, {2, 0}})},
      {"one id twice", entries({{1, 0}, {1, 8}})},
      {"count 3, two entries", short_count},
      {"count beyond the file", huge_count},
      {"cut inside the count", std::string("\x01\x00\x00", 3)},
      {"slot beyond vectors.dat", beyond},
      {"slot end overflows", wraps},
  };
  for (const auto& c : cases) {
    TempDir dir;
    { ASSERT_TRUE(open_storage(dir.path(), 2)); }
    // The store was opened and closed first, so the data file is valid and the index is the only
    // damaged part.
    write_bytes(dir / "vectors.idx", c.bytes);
    auto s = MmapVectorStorage::open(dir.path(), 2);
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().kind(), IoErrorKind::InvalidData) << c.name;
  }
}

TEST(MmapVectorStorage, EmptiedDataFileBehindAnIndexFailsTheOpen) {
  TempDir dir;
  {
    auto s = open_storage(dir.path(), 2);
    ASSERT_TRUE(s->store(1, std::vector<float>{1, 1}));
    ASSERT_TRUE(s->flush());
  }
  std::filesystem::resize_file(dir / "vectors.dat", 0);
  auto s = MmapVectorStorage::open(dir.path(), 2);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), IoErrorKind::InvalidData);
  // The open must fail before it extends the data file; otherwise the lost vectors would come back
  // as zeros.
  EXPECT_EQ(std::filesystem::file_size(dir / "vectors.dat"), 0u);
}

// Without a flush no index file exists. The logged record alone does not restore the id, and slots
// are handed out from 0 again.
TEST(MmapVectorStorage, MissingIndexFileStartsEmpty) {
  TempDir dir;
  {
    auto s = open_storage(dir.path(), 2);
    ASSERT_TRUE(s->store(1, std::vector<float>{1, 1}));
  }
  auto s = open_storage(dir.path(), 2);
  EXPECT_EQ(s->len(), 0u);
  EXPECT_EQ(s->next_offset(), 0u);
}

}  // namespace
}  // namespace ombreldb
