#include "vector/index_marker.hpp"

#include <sys/resource.h>

#include <csignal>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/uuid.hpp"
#include "logging/log_buffer.hpp"
#include "support/app_fixture.hpp"

namespace orvane::vector {
namespace {

namespace fs = std::filesystem;

class IndexMarkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_vector_store(dir.path(), 4, true);
    ASSERT_TRUE(opened);
    store = std::move(*opened);
    collection = fs::path(store.path) / collection_name(site);
  }
  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  void add_one() {
    ASSERT_TRUE(ensure_site_collection(store, site));
    ASSERT_TRUE(add_vector_records(store, site, {new_vector_record(site, 1, 0, std::nullopt, "c", "t", "u", {1, 0, 0, 0})}));
  }

  testing::TempDir dir;
  VectorStore store;
  std::string site = new_uuid_v4();
  fs::path collection;
};

TEST_F(IndexMarkerTest, WrittenOnceTheGraphIsSavedAndNeverRewritten) {
  EXPECT_TRUE(write_index_marker(store, site));  // no collection yet: nothing
  EXPECT_FALSE(fs::exists(collection / "hnsw.bin"));
  EXPECT_FALSE(site_collection_ready(store, site));
  add_one();
  ASSERT_TRUE(fs::exists(collection / "hnsw.graph"));
  EXPECT_FALSE(site_collection_ready(store, site));  // loaded, but a restart would not find its graph
  ASSERT_TRUE(write_index_marker(store, site));
  EXPECT_EQ(read(collection / "hnsw.bin"), "marker");
  EXPECT_TRUE(site_collection_ready(store, site));

  std::ofstream(collection / "hnsw.bin") << "kept as it is";
  ASSERT_TRUE(write_index_marker(store, site));
  EXPECT_EQ(read(collection / "hnsw.bin"), "kept as it is");
  EXPECT_FALSE(site_collection_ready(store, "not-a-site"));
}

TEST_F(IndexMarkerTest, AMarkerThatCannotBeWrittenIsAnError) {
  add_one();
  // A file-size limit of 0 bytes: the marker's file is created but its bytes cannot be written.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit none = saved;
  none.rlim_cur = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
  auto written = write_index_marker(store, site);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Failed to create hnsw.bin marker: File too large");
}

}  // namespace
}  // namespace orvane::vector
