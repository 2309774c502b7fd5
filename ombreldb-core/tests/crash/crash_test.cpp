// A writer process is killed with SIGKILL at random moments while it upserts and flushes; after every kill the
// database must open, and every collection must load with all the points its writer saw flushed searchable.

#include <csignal>
#include <map>
#include <random>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../temp_dir.hpp"
#include "ombreldb/database.hpp"
#include "index/hnsw/index.hpp"
#include "storage/atomic_file.hpp"

namespace ombreldb {
namespace {

using testing::TempDir;
using testing::read_bytes;
using testing::write_bytes;

constexpr std::uint64_t kDim = 8;
constexpr std::uint64_t kBatch = 25;
const char* const kGrowing[] = {"grow_a", "grow_b"};
constexpr const char* kRebuilt = "rebuilt";

std::uint64_t splitmix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

std::vector<float> vector_of(std::uint64_t seed, std::uint64_t id) {
  std::vector<float> v(kDim);
  for (std::uint64_t j = 0; j < kDim; ++j) {
    v[j] = static_cast<float>(splitmix(seed * 1000003 + id * kDim + j) >> 40) / static_cast<float>(1 << 24) - 0.5f;
  }
  return v;
}

std::uint64_t read_ack(const std::filesystem::path& path) {
  std::string text = read_bytes(path);
  return text.empty() ? 0 : std::stoull(text);
}

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "writer: %s\n", what);
  ::_exit(3);
}

// The child: grows two collections batch by batch and rebuilds a third whole, as the application does, forever.
// After each successful flush it records how far it got in an "ack" file (written atomically).
[[noreturn]] void run_writer(const std::filesystem::path& dir, const std::filesystem::path& acks) {
  auto db = VectorDatabase::open(dir);
  if (!db) die("open");
  (void)(*db)->load_collections();
  for (std::uint64_t round = 0;; ++round) {
    for (std::size_t g = 0; g < std::size(kGrowing); ++g) {
      const std::string name = kGrowing[g];
      if (!(*db)->get_collection(name) && !(*db)->create_collection(name, kDim, DistanceMetric::Cosine)) die("create");
      auto c = (*db)->get_collection(name);
      const std::uint64_t start = read_ack(acks / name);
      std::vector<Point> batch;
      for (std::uint64_t id = start; id < start + kBatch; ++id) {
        batch.push_back(Point{id, vector_of(g, id), Json{{"content", "point " + std::to_string(id)}}});
      }
      if (!c->upsert(batch)) die("upsert");
      if (!c->flush()) die("flush");
      if (!std::filesystem::exists(dir / name / "hnsw.bin")) write_bytes(dir / name / "hnsw.bin", "marker");
      if (!write_file_atomically(acks / name, std::to_string(start + kBatch))) die("ack");
    }
    if (round % 3 == 0) {
      (void)(*db)->delete_collection(kRebuilt);
      if (!(*db)->create_collection(kRebuilt, kDim, DistanceMetric::Cosine)) die("create rebuilt");
      auto c = (*db)->get_collection(kRebuilt);
      const std::uint64_t n = 20 + round % 40;
      std::vector<Point> all;
      for (std::uint64_t id = 0; id < n; ++id) all.push_back(Point{id, vector_of(100 + round, id), std::nullopt});
      if (!c->upsert(all) || !c->flush()) die("rebuild");
      write_bytes(dir / kRebuilt / "hnsw.bin", "marker");
    }
  }
}

bool finds_itself(const Collection& c, const std::vector<float>& v, std::uint64_t id) {
  auto hits = c.search(v, 10);
  if (!hits) return false;
  for (const auto& h : *hits) {
    if (h.point.id == id) return true;
  }
  return false;
}

TEST(Crash, KilledWriterNeverLosesFlushedPointsOrLeavesAnUnopenableDatabase) {
  TempDir dir;
  const auto data = dir / "vectors";
  const auto acks = dir / "acks";
  std::filesystem::create_directories(acks);
  std::mt19937 rng(20261215);
  std::uniform_int_distribution<int> delay_ms(20, 400);
  constexpr int kKills = 40;

  for (int kill = 0; kill < kKills; ++kill) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) run_writer(data, acks);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(rng)));
    if (kill == kKills - 1) {
      // On a slow machine (sanitizers, load) the random kills may all land before the first flush: the last
      // writer lives until it has flushed once, so the flushed points are always checked.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (read_ack(acks / kGrowing[0]) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped by itself with status " << WEXITSTATUS(status);

    auto db = VectorDatabase::open(data);
    ASSERT_TRUE(db) << db.error().message();
    ::testing::internal::CaptureStderr();
    auto loaded = (*db)->load_collections();
    std::string warnings = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(warnings, "") << "after kill " << kill;

    for (std::size_t g = 0; g < std::size(kGrowing); ++g) {
      const std::uint64_t acked = read_ack(acks / kGrowing[g]);
      if (acked == 0) continue;
      auto c = (*db)->get_collection(kGrowing[g]);
      ASSERT_TRUE(c) << kGrowing[g] << " missing after kill " << kill;
      EXPECT_GE(c->config().point_count + kBatch, acked);
      // Whatever the kill interrupted, what the collection counts is what its index can find.
      EXPECT_EQ(c->config().point_count, c->index().mappings().id_to_idx.size()) << kGrowing[g] << " after kill " << kill;
      for (std::uint64_t id = 0; id < acked; ++id) {
        ASSERT_TRUE(finds_itself(*c, vector_of(g, id), id)) << kGrowing[g] << " lost point " << id << " after kill " << kill;
      }
    }
    if (auto c = (*db)->get_collection(kRebuilt); c && std::filesystem::exists(data / kRebuilt / "hnsw.bin")) {
      // A finished rebuild is whole: every point it counted is in its index.
      const auto count = c->config().point_count;
      EXPECT_EQ(c->index().mappings().id_to_idx.size(), count) << "after kill " << kill;
      for (std::uint64_t id = 0; id < count; ++id) {
        ASSERT_TRUE(c->index().mappings().index_of(id)) << "rebuilt lost point " << id << " after kill " << kill;
      }
    }
  }
  const auto flushed = read_ack(acks / kGrowing[0]);
  EXPECT_GT(flushed, 0u) << "the writer never got to flush";
  std::printf("%d kills; %llu points flushed per growing collection\n", kKills, static_cast<unsigned long long>(flushed));
}

// What a kill leaves behind, made on purpose: files of an earlier flush beside the others of a later one. Index
// files of the earlier flush are a kill after `vectors.idx` was rewritten but before the index was replaced; a
// `config.json` of the earlier flush, a kill after the upsert's index commit but before the flush's count.
TEST(Crash, StoredPointsTheSavedIndexLacksAreIndexedAtOpen) {
  struct Case {
    const char* name;
    std::vector<std::string> earlier_files;
    std::uint64_t indexed_at_open;
  };
  constexpr std::uint64_t kSaved = 150, kLeftover = 42, kAll = kSaved + kLeftover;
  const Case cases[] = {
      {"index of the earlier flush", {"hnsw.vectors", "hnsw.graph", "id_mappings.bin"}, kLeftover},
      {"count of the earlier flush", {"config.json"}, 0},
  };
  auto points = [](std::uint64_t from, std::uint64_t to) {
    std::vector<Point> out;
    for (std::uint64_t id = from; id < to; ++id) {
      out.push_back(Point{id, vector_of(7, id), Json{{"content", "point " + std::to_string(id)}}});
    }
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto data = dir / "vectors";
    const auto col = data / "grow";
    std::map<std::string, std::string> earlier;
    {
      auto db = VectorDatabase::open(data);
      ASSERT_TRUE(db);
      ASSERT_TRUE((*db)->create_collection("grow", kDim, DistanceMetric::Cosine));
      auto coll = (*db)->get_collection("grow");
      ASSERT_TRUE(coll->upsert(points(0, kSaved)) && coll->flush());
      write_bytes(col / "hnsw.bin", "marker");
      for (const auto& f : c.earlier_files) earlier[f] = read_bytes(col / f);
      ASSERT_TRUE(coll->upsert(points(kSaved, kAll)) && coll->flush());
    }
    for (const auto& f : c.earlier_files) write_bytes(col / f, earlier[f]);

    for (int open = 0; open < 2; ++open) {
      auto db = VectorDatabase::open(data);
      ASSERT_TRUE(db);
      std::vector<CollectionLoadFailure> failures;
      std::vector<CollectionRepair> repairs;
      ASSERT_TRUE((*db)->load_collections(failures, repairs));
      ASSERT_TRUE(failures.empty()) << failures[0].error.message();
      if (open == 0) {
        ASSERT_EQ(repairs.size(), 1u);
        EXPECT_EQ(repairs[0].name, "grow");
        EXPECT_EQ(repairs[0].note.file, "vectors.idx");
        EXPECT_EQ(repairs[0].note.action, RepairNote::Action::IndexedStored);
        EXPECT_EQ(repairs[0].note.points, c.indexed_at_open);
      } else {
        EXPECT_TRUE(repairs.empty()) << "the repair was not made to last";
      }
      auto coll = (*db)->get_collection("grow");
      ASSERT_TRUE(coll);
      EXPECT_EQ(coll->config().point_count, kAll);
      EXPECT_EQ(coll->index().mappings().id_to_idx.size(), kAll);
      for (std::uint64_t id = 0; id < kAll; ++id) {
        ASSERT_TRUE(finds_itself(*coll, vector_of(7, id), id)) << "point " << id << " not found at open " << open;
      }
    }
  }
}

}  // namespace
}  // namespace ombreldb
