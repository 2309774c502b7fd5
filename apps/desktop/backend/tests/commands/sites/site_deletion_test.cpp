// delete_site and reset_site_data through the dispatcher, over a real vector directory.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "logging/log_buffer.hpp"
#include "support/app_fixture.hpp"
#include "vector/store.hpp"

namespace orvane::vector {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::uint32_t kDim = 1536;  // what the settings give with no provider stored

// Reads the directory's flags, changes only the immutable bit and writes them back, so the other
// flags keep their values. While the bit is set, no entry can be added to or removed from the
// directory, even by root. Returns false when the open or either ioctl fails, for instance for
// lack of privilege.
bool set_immutable(const fs::path& dir, bool on) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

// Each test embeds collections through the real store, sends a command through fx, then checks the
// directories on disk, the hits of a search and the warnings logged.
class SiteCommandsVectorTest : public ::testing::Test {
 protected:
  // The buffer is reached through a free function and is not part of the fixture, so it is emptied
  // to keep earlier warnings out of the counts. fx is already built here, so warnings from its
  // construction go too.
  void SetUp() override { log_buffer()->clear(); }

  fs::path collection_dir(const std::string& site_id) const {
    return fx.data_dir() / "vectors" / collection_name(site_id);
  }

  // A collection of `n` chunks for the site, as an embedding step leaves it.
  void embed(const std::string& site_id, int n) {
    auto store = open_vector_store(*fx.app().app_data_dir(), kDim, true);
    ASSERT_TRUE(store) << store.error().display();
    std::vector<VectorRecord> records;
    for (int i = 0; i < n; ++i) {
      std::vector<float> v(kDim, 0.0f);
      // Chunk i points along axis i, so the few records of a test differ and none is a zero
      // vector: chunk 2 has 1.0 at index 2 only.
      v[i % kDim] = 1.0f;
      records.push_back(new_vector_record(site_id, 1, i, {}, "c", "t", "u", std::move(v)));
    }
    ASSERT_TRUE(ensure_site_collection(*store, site_id));
    ASSERT_TRUE(add_vector_records(*store, site_id, std::move(records)));
    std::ofstream(collection_dir(site_id) / "hnsw.bin") << "marker";
  }

  std::size_t hits_of(const std::string& site_id) {
    auto store = open_vector_store(*fx.app().app_data_dir(), kDim, false);
    EXPECT_TRUE(store);
    std::vector<float> q(kDim, 0.0f);
    q[0] = 1.0f;
    auto hits = search_similar_chunks(*store, site_id, q, 10, {});
    EXPECT_TRUE(hits) << hits.error();
    return hits ? hits->size() : 0;
  }

  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& e : log_buffer()->all()) {
      // Messages that contain password are left out, so a new warning with that word would not
      // show up in the counts.
      if (e.level == "WARN" && e.message.find("password") == std::string::npos) out.push_back(e.message);
    }
    return out;
  }

  orvane::testing::AppFixture fx;
};

TEST_F(SiteCommandsVectorTest, DeleteAndResetRemoveOnlyTheirSitesCollection) {
  const auto deleted = fx.insert_site();
  const auto reset = fx.insert_site();
  const auto kept = fx.insert_site();
  for (const auto& site : {deleted, reset, kept}) embed(site, 3);

  auto answer = fx.call("delete_site", json{{"id", deleted}});
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_TRUE(answer.value.is_null());
  EXPECT_FALSE(fs::exists(collection_dir(deleted)));

  answer = fx.call("reset_site_data", json{{"siteId", reset}});
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_FALSE(fs::exists(collection_dir(reset)));

  // The untouched site still has its 3 chunks. For the reset one, whose directory is gone, the
  // search must succeed with no hits rather than give an error.
  EXPECT_EQ(hits_of(kept), 3u);
  EXPECT_EQ(hits_of(reset), 0u);
  EXPECT_TRUE(warnings().empty()) << warnings().front();
}

TEST_F(SiteCommandsVectorTest, ADamagedCollectionIsRemovedSoTheNextRebuildStartsClean) {
  const auto site = fx.insert_site();
  embed(site, 2);
  std::ofstream(collection_dir(site) / "config.json", std::ios::trunc) << "{broken";

  auto answer = fx.call("reset_site_data", json{{"siteId", site}});
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_FALSE(fs::exists(collection_dir(site)));
  embed(site, 2);
  // A count of 4 would mean that the first two records had survived the reset.
  EXPECT_EQ(hits_of(site), 2u);
}

TEST_F(SiteCommandsVectorTest, AFailedCollectionDeleteIsLoggedAndTheCommandGoesOn) {
  const auto site = fx.insert_site();
  embed(site, 1);
  if (!set_immutable(fx.data_dir() / "vectors", true)) GTEST_SKIP() << "no immutable flag on this file system";
  auto answer = fx.call("delete_site", json{{"id", site}});
  // Cleared before any assertion: a failing ASSERT returns at once and would leave a directory
  // whose entries cannot be removed.
  set_immutable(fx.data_dir() / "vectors", false);
  ASSERT_TRUE(answer.ok) << answer.error();
  const auto expected = fmt::format("Failed to delete vector store for site {}: [OMBREL-011] IO error: ", site);
  ASSERT_EQ(warnings().size(), 1u);
  // rfind from position 0 matches only at the start, which leaves the system's own error text
  // after the prefix open.
  EXPECT_EQ(warnings()[0].rfind(expected, 0), 0u) << warnings()[0];
}

TEST_F(SiteCommandsVectorTest, AnIdWithPathCharactersTouchesNoDirectory) {
  const auto site = fx.insert_site();
  embed(site, 1);
  const auto victim = fx.data_dir() / "victim";
  fs::create_directories(victim);
  std::ofstream(victim / "config.json") << "{}";
  // If the id were joined on as it is, vectors/chunks_x/../../victim would lead up twice and end
  // in the victim directory. chunks_x has to exist for such a path to resolve at all.
  fs::create_directories(fx.data_dir() / "vectors" / "chunks_x");

  auto answer = fx.call("delete_site", json{{"id", "x/../../victim"}});
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_TRUE(fs::exists(victim / "config.json"));
  EXPECT_TRUE(fs::exists(fx.data_dir() / "vectors" / "chunks_x"));
  EXPECT_EQ(hits_of(site), 1u);
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_EQ(warnings()[0].rfind("Failed to delete vector store for site x/../../victim: Validation error: Invalid site id", 0), 0u)
      << warnings()[0];
}

}  // namespace
}  // namespace orvane::vector
