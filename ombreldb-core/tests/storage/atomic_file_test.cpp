#include "storage/atomic_file.hpp"

#include <gtest/gtest.h>

#include "../temp_dir.hpp"

namespace ombreldb {
namespace {

using testing::TempDir;
using testing::read_bytes;
using testing::write_bytes;

TEST(AtomicFileWriter, CommitReplacesTheTargetWhole) {
  TempDir dir;
  write_bytes(dir / "f", "old contents that are longer");
  auto w = AtomicFileWriter::create(dir / "f", 4);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->write_u32_le(0x01020304));
  ASSERT_TRUE(w->write("abcdefgh"));
  EXPECT_EQ(read_bytes(dir / "f"), "old contents that are longer");
  ASSERT_TRUE(w->commit());
  EXPECT_EQ(read_bytes(dir / "f"), std::string("\x04\x03\x02\x01", 4) + "abcdefgh");
  EXPECT_FALSE(std::filesystem::exists(dir / "f.tmp"));
}

TEST(AtomicFileWriter, WriterDroppedWithoutCommitLeavesTheTargetAlone) {
  TempDir dir;
  write_bytes(dir / "f", "old");
  {
    auto w = AtomicFileWriter::create(dir / "f");
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->write("new"));
  }
  EXPECT_EQ(read_bytes(dir / "f"), "old");
  EXPECT_FALSE(std::filesystem::exists(dir / "f.tmp"));
}

TEST(AtomicFileWriter, MissingDirectoryIsAnIoError) {
  TempDir dir;
  auto r = write_file_atomically(dir / "none" / "f", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), IoErrorKind::NotFound);
}

}  // namespace
}  // namespace ombreldb
