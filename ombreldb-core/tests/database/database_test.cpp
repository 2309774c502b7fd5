/*
 * Runs the vector database against real temporary directories, covering opening, loading,
 * creating, deleting and handing out collections by name. Opening a directory reads no
 * collections, so a test that wants what is on disk calls load_collections afterwards. Tests that
 * imitate a restart let the first database go out of scope, change the files, and open the same
 * directory with a new object. Expected failures are checked by their error kind, their message,
 * or the lists that a load fills.
 */
#include "ombreldb/database.hpp"

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "../temp_dir.hpp"

namespace ombreldb {
namespace {

using testing::TempDir;
using testing::write_bytes;

// A failed open is recorded as a non-fatal failure and comes back as null, because the ASSERT_
// macros cannot be used in a function that returns a value.
std::shared_ptr<VectorDatabase> open_db(const std::filesystem::path& dir) {
  auto db = VectorDatabase::open(dir);
  EXPECT_TRUE(db) << (db ? "" : db.error().message());
  return db ? *db : nullptr;
}

// Takes a copy, so the caller's list keeps its order; used where the order of a listing is not
// part of what is checked.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(VectorDatabase, OpenCreatesTheDirectoryAndLoadsNothing) {
  TempDir dir;
  // Neither a nor b exists yet, so open has to make the whole chain of parents and not just the
  // last directory.
  auto db = open_db(dir / "a" / "b" / "vectors");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a" / "b" / "vectors"));
  EXPECT_TRUE(db->list_collections().empty());
}

TEST(VectorDatabase, OpenFailsWhenTheDirectoryCannotBeMade) {
  TempDir dir;
  // A plain file stands where a parent directory would be needed, so the directory cannot be made
  // whatever rights the user has.
  write_bytes(dir / "file", "x");
  auto db = VectorDatabase::open(dir / "file" / "vectors");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().kind(), EngineError::Kind::Io);
}

TEST(VectorDatabase, LoadSkipsWhatIsNotACollectionAndWarnsAboutBrokenOnes) {
  TempDir dir;
  {
    // The inner scope drops this database before the files below are altered, so the later loads
    // work from disk alone.
    auto db = open_db(dir.path());
    ASSERT_TRUE(db->create_collection("good", 2, DistanceMetric::Cosine));
    ASSERT_TRUE(db->create_collection("broken", 2, DistanceMetric::Cosine));
  }
  // This and the next two lines add things that are no collections: a config.json lying directly
  // in the root, a plain file, and a directory without a config. They must be passed over in
  // silence, which is why the failure list below holds one entry only.
  write_bytes(dir / "config.json", "{}");
  write_bytes(dir / "plain", "x");
  std::filesystem::create_directory(dir / "empty");
  // The directory still has a config.json and so still counts as a collection; it has to be
  // reported, not skipped.
  write_bytes(dir / "broken" / "config.json", "not json");

  auto db = open_db(dir.path());
  ::testing::internal::CaptureStderr();
  // One broken collection does not fail the load as a whole. Without a list to fill, the failure
  // goes to stderr as a warning.
  ASSERT_TRUE(db->load_collections());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(db->list_collections(), std::vector<std::string>{"good"});
  // rfind with position 0 can match only at the very start, which makes this a prefix check; the
  // parser's own wording after it is left open.
  EXPECT_EQ(err.rfind("Warning: Failed to load collection: [OMBREL-012] Serialization error: ", 0), 0u) << err;
  EXPECT_EQ(err.back(), '\n');

  // A new object, so that this load also starts with nothing loaded. Passing a list takes the
  // place of the printed warning.
  auto quiet = open_db(dir.path());
  std::vector<CollectionLoadFailure> failures;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(quiet->load_collections(failures));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].name, "broken");
  EXPECT_EQ(failures[0].path, dir / "broken");
  EXPECT_EQ(failures[0].error.kind(), EngineError::Kind::Serialization);
}

TEST(VectorDatabase, LoadHandsBackTheRepairsOfTheCollectionsItOpened) {
  TempDir dir;
  {
    auto db = open_db(dir.path());
    for (const char* name : {"whole", "torn", "broken"}) {
      ASSERT_TRUE(db->create_collection(name, 2, DistanceMetric::Cosine));
      auto c = db->get_collection(name);
      // One stored point gives each payload log a complete record, so the tear below follows good
      // data.
      ASSERT_TRUE(c->upsert(std::vector<Point>{Point{1, {1.0f, 0.0f}, Json{{"t", "one"}}}}));
    }
  }
  const auto log = dir / "torn" / "payloads.log";
  // Taken before the append: the torn record starts at this length, so it is the offset the repair
  // note must give.
  const auto whole = std::filesystem::file_size(log);
  // A delete record cut after its marker and three bytes of its id.
  std::ofstream(log, std::ios::binary | std::ios::app) << std::string("\x02\x01\x00\x00", 4);
  // A collection that cannot be opened belongs in the failures and must not appear among the
  // repairs.
  write_bytes(dir / "broken" / "config.json", "not json");

  auto db = open_db(dir.path());
  std::vector<CollectionLoadFailure> failures;
  std::vector<CollectionRepair> repairs;
  ASSERT_TRUE(db->load_collections(failures, repairs));
  ASSERT_EQ(failures.size(), 1u);
  ASSERT_EQ(repairs.size(), 1u);
  EXPECT_EQ(repairs[0].name, "torn");
  EXPECT_EQ(repairs[0].path, dir / "torn");
  EXPECT_EQ(repairs[0].note.file, "payloads.log");
  EXPECT_EQ(repairs[0].note.action, RepairNote::Action::CutTornTail);
  EXPECT_EQ(repairs[0].note.offset, whole);
  // All four appended bytes go. They were written with an explicit length because two of them are
  // zero, and a plain C string would have ended at the first.
  EXPECT_EQ(repairs[0].note.bytes, 4u);
  // The opened collection keeps its own copy of the note, besides the one handed back by the load.
  EXPECT_EQ(db->get_collection("torn")->repairs_at_open().size(), 1u);
  EXPECT_TRUE(db->get_collection("whole")->repairs_at_open().empty());

  // Collections already loaded are not opened again, so a second load reports nothing new.
  repairs.clear();
  // Both lists are emptied by hand, so that what is checked next can only come from the second
  // load.
  failures.clear();
  ASSERT_TRUE(db->load_collections(failures, repairs));
  EXPECT_TRUE(repairs.empty());
}

TEST(VectorDatabase, SecondLoadAddsOnlyWhatIsNew) {
  TempDir dir;
  auto db = open_db(dir.path());
  ASSERT_TRUE(db->create_collection("first", 2, DistanceMetric::Cosine));
  auto before = db->get_collection("first");
  ASSERT_TRUE(before);
  {
    // Another database object on the same directory creates the second collection, so db can learn
    // of it only by loading from disk.
    auto other = open_db(dir.path());
    ASSERT_TRUE(other->create_collection("second", 2, DistanceMetric::Euclidean));
  }
  ASSERT_TRUE(db->load_collections());
  EXPECT_EQ(sorted(db->list_collections()), (std::vector<std::string>{"first", "second"}));
  // The collection loaded first is the same one, not a second opening of its files.
  auto after = db->get_collection("first");
  ASSERT_TRUE(after);
  // Equal addresses show that both handles lead to one object. As before is still held, its memory
  // cannot have been freed and used again for a new one.
  EXPECT_EQ(&after->text_index(), &before->text_index());
  // The metric was never given to db, so it must have been read from the collection's files.
  EXPECT_EQ(db->get_collection("second")->config().metric, DistanceMetric::Euclidean);
}

TEST(VectorDatabase, CreateHandsOutTheCollectionAndRefusesASecondOfTheSameName) {
  TempDir dir;
  auto db = open_db(dir.path());
  ASSERT_TRUE(db->create_collection_with_mode("c", 3, DistanceMetric::DotProduct, StorageMode::Sq8));
  auto c = db->get_collection("c");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->config().dimension, 3u);
  EXPECT_EQ(c->config().storage_mode, StorageMode::Sq8);
  // The metric differs from the first call on purpose: the name alone decides that the collection
  // already exists.
  auto again = db->create_collection("c", 3, DistanceMetric::Cosine);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "[OMBREL-001] Collection 'c' already exists");
  EXPECT_FALSE(db->get_collection("other"));
}

TEST(VectorDatabase, CopiesShareOneCollection) {
  TempDir dir;
  auto db = open_db(dir.path());
  ASSERT_TRUE(db->create_collection("c", 2, DistanceMetric::Cosine));
  auto a = db->get_collection("c");
  auto b = db->get_collection("c");
  std::vector<Point> points = {Point{1, {1, 0}, std::nullopt}};
  // Written through one handle and read through the other; the point count is shared state, not a
  // snapshot taken when the handle was given out.
  ASSERT_TRUE(a->upsert(points));
  EXPECT_EQ(b->config().point_count, 1u);
}

TEST(VectorDatabase, DeleteRemovesTheDirectoryAndOnlyLoadedNames) {
  TempDir dir;
  auto db = open_db(dir.path());
  // Made by hand and never loaded. Deletion goes by the loaded names, so an unknown directory is
  // refused and left in place.
  std::filesystem::create_directory(dir / "stray");
  auto missing = db->delete_collection("stray");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "[OMBREL-002] Collection 'stray' not found");
  EXPECT_TRUE(std::filesystem::exists(dir / "stray"));

  ASSERT_TRUE(db->create_collection("c", 2, DistanceMetric::Cosine));
  // Taken before the deletion, to show that a handle outlives both the directory and the
  // database's own entry.
  auto held = db->get_collection("c");
  ASSERT_TRUE(db->delete_collection("c"));
  EXPECT_FALSE(std::filesystem::exists(dir / "c"));
  EXPECT_FALSE(db->get_collection("c"));
  EXPECT_EQ(held->config().name, "c");  // a handed-out copy lives on

  ASSERT_TRUE(db->create_collection("d", 2, DistanceMetric::Cosine));
  // The directory vanishes behind the database's back; deleting the collection must then still
  // succeed, since the wanted end state is already reached.
  std::filesystem::remove_all(dir / "d");
  EXPECT_TRUE(db->delete_collection("d"));
}

TEST(VectorDatabase, RebuiltCollectionSurvivesAReopen) {
  TempDir dir;
  {
    auto db = open_db(dir.path());
    ASSERT_TRUE(db->create_collection("chunks_s", 3, DistanceMetric::Cosine));
    auto c = db->get_collection("chunks_s");
    std::vector<Point> points;
    // Each vector (i, 1, 0) points in a different direction, so the query (10, 1, 0) further down
    // has exactly one best match by cosine, id 10.
    for (std::uint64_t i = 0; i < 50; ++i) {
      points.push_back(Point{i, {static_cast<float>(i), 1, 0}, Json{{"content", "chunk " + std::to_string(i)}}});
    }
    ASSERT_TRUE(c->upsert(points));
    // Flushed before the scope ends, because the reopened database has nothing but the files to go
    // on.
    ASSERT_TRUE(c->flush());
    // These bytes are no index, yet the reopened collection must find all 50 points, so its search
    // cannot draw on them.
    write_bytes(dir / "chunks_s" / "hnsw.bin", "marker");
  }
  auto db = open_db(dir.path());
  ASSERT_TRUE(db->load_collections());
  auto c = db->get_collection("chunks_s");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->config().point_count, 50u);
  auto hits = c->search(std::vector<float>{10, 1, 0}, 1);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].point.id, 10u);
  EXPECT_EQ((*hits)[0].point.payload, (Json{{"content", "chunk 10"}}));
}

}  // namespace
}  // namespace ombreldb

namespace ombreldb {
namespace {

TEST(VectorDatabase, TrashOfAnInterruptedDeleteIsNeverLoadedAndGoesWithTheNextCreate) {
  TempDir dir;
  {
    auto db = open_db(dir.path());
    ASSERT_TRUE(db->create_collection("c", 2, DistanceMetric::Cosine));
  }
  // What a crash between the rename and the removal leaves behind.
  std::filesystem::rename(dir / "c", dir / ".c.deleting");
  // The renamed directory still holds a complete collection with a valid config, so only its name
  // can tell the load to pass it over.
  auto db = open_db(dir.path());
  ASSERT_TRUE(db->load_collections());
  EXPECT_TRUE(db->list_collections().empty());
  // Creating a collection clears the leftover trash of the same name, and the trash does not count
  // as an existing collection.
  ASSERT_TRUE(db->create_collection("c", 2, DistanceMetric::Cosine));
  EXPECT_FALSE(std::filesystem::exists(dir / ".c.deleting"));
}

}  // namespace
}  // namespace ombreldb
