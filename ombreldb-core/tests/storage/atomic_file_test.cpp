/*
 * Checks how files are replaced as a whole, singly and in groups. A writer fills a temporary file
 * beside its target, and commit moves it over the target. For groups, a marker file lists the
 * names being replaced, so that recovery can finish renames that were cut short. The tests build
 * the on-disk state before or after such a step and check which contents survive.
 */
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
  // Written data must not show in the target until commit.
  EXPECT_EQ(read_bytes(dir / "f"), "old contents that are longer");
  ASSERT_TRUE(w->commit());
  // The integer is stored least significant byte first.
  EXPECT_EQ(read_bytes(dir / "f"), std::string("\x04\x03\x02\x01", 4) + "abcdefgh");
  EXPECT_FALSE(std::filesystem::exists(dir / "f.tmp"));
}

TEST(AtomicFileWriter, WriterDroppedWithoutCommitLeavesTheTargetAlone) {
  TempDir dir;
  write_bytes(dir / "f", "old");
  {
    // Leaving this scope destroys the writer uncommitted, which must also remove its temporary
    // file.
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

namespace ombreldb {
namespace {

// Returns a filled but uncommitted writer, so the caller decides when the renames happen.
IoResult<AtomicFileWriter> writer_with(const std::filesystem::path& target, const std::string& bytes) {
  auto w = AtomicFileWriter::create(target);
  if (!w) return w;
  if (auto r = w->write(bytes); !r) return fail(r.error());
  return w;
}

TEST(CommitTogether, ReplacesEveryFileAndLeavesNoMarker) {
  TempDir dir;
  write_bytes(dir / "a", "old a");
  write_bytes(dir / "b", "old b");
  auto a = writer_with(dir / "a", "new a");
  auto b = writer_with(dir / "b", "new b");
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(commit_together(dir.path(), {&*a, &*b}));
  EXPECT_EQ(read_bytes(dir / "a"), "new a");
  EXPECT_EQ(read_bytes(dir / "b"), "new b");
  EXPECT_FALSE(std::filesystem::exists(dir / kCommitMarker));
  EXPECT_FALSE(std::filesystem::exists(dir / "a.tmp"));
}

TEST(CommitTogether, RecoveryFinishesRenamesThatACrashInterrupted) {
  TempDir dir;
  // State after a crash between the two renames: a replaced, b's new version still in its temporary file.
  write_bytes(dir / "a", "new a");
  write_bytes(dir / "b", "old b");
  write_bytes(dir / "b.tmp", "new b");
  // File a has no temporary file left, so recovery must accept a listed name whose rename is
  // already done. The last name points outside the directory, and recovery must still succeed with
  // it in the list.
  write_bytes(dir / kCommitMarker, "a\nb\n../escape\n");
  ASSERT_TRUE(recover_interrupted_commit(dir.path()));
  EXPECT_EQ(read_bytes(dir / "a"), "new a");
  EXPECT_EQ(read_bytes(dir / "b"), "new b");
  EXPECT_FALSE(std::filesystem::exists(dir / kCommitMarker));
}

// The marker is what declares temporary files complete. Without it, a leftover one may be
// half-written, so the old contents stay.
TEST(CommitTogether, WithoutAMarkerStrayTemporaryFilesAreNotUsed) {
  TempDir dir;
  write_bytes(dir / "a", "old a");
  write_bytes(dir / "a.tmp", "half-written");
  ASSERT_TRUE(recover_interrupted_commit(dir.path()));
  EXPECT_EQ(read_bytes(dir / "a"), "old a");
}

}  // namespace
}  // namespace ombreldb

namespace ombreldb {
namespace {

// Covers both a name that replaces an existing file and one that is new to the target directory.
TEST(InstallTogether, MovesEveryStagedFileInAndRemovesTheStagingDirectory) {
  TempDir dir;
  std::filesystem::create_directory(dir / "staging");
  write_bytes(dir / "a", "old a");
  write_bytes(dir / "staging" / "a", "new a");
  write_bytes(dir / "staging" / "b", "new b");
  ASSERT_TRUE(install_together(dir / "staging", dir.path(), {"a", "b"}));
  EXPECT_EQ(read_bytes(dir / "a"), "new a");
  EXPECT_EQ(read_bytes(dir / "b"), "new b");
  EXPECT_FALSE(std::filesystem::exists(dir / "staging"));
  EXPECT_FALSE(std::filesystem::exists(dir / kCommitMarker));
}

TEST(InstallTogether, MissingStagedFileFailsBeforeAnythingIsReplaced) {
  TempDir dir;
  std::filesystem::create_directory(dir / "staging");
  write_bytes(dir / "a", "old a");
  write_bytes(dir / "b", "old b");
  write_bytes(dir / "staging" / "a", "new a");
  ASSERT_FALSE(install_together(dir / "staging", dir.path(), {"a", "b"}));
  // Running recovery after the failure shows that no marker was left behind that would later
  // install a without b.
  ASSERT_TRUE(recover_interrupted_commit(dir.path()));
  EXPECT_EQ(read_bytes(dir / "a"), "old a");
  EXPECT_EQ(read_bytes(dir / "b"), "old b");
}

}  // namespace
}  // namespace ombreldb
