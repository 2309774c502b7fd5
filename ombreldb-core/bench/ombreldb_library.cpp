#include <memory>

#include "index/hnsw/index.hpp"
#include "libraries.hpp"

namespace ombreldb::bench {

LibraryRun ombreldb_run() {
  return {[](const Dataset& data, const std::filesystem::path& dir, Figures& f) {
    auto start = Clock::now();
    const auto wall_start = WallClock::now();
    auto wall = wall_start;
    auto index = std::make_unique<HnswIndex>(data.dimension, DistanceMetric::Cosine);
    for (std::size_t i = 0; i < data.n; ++i) index->insert(i, data.vector(i));
    f.build_seconds = seconds_since(start);
    f.build_wall_seconds = wall_seconds_since(wall_start);
    wall = WallClock::now();
    if (!index->save(dir)) std::_Exit(2);
    f.save_seconds = wall_seconds_since(wall);
    index.reset();

    wall = WallClock::now();
    auto loaded = HnswIndex::load(dir, data.dimension, DistanceMetric::Cosine);
    if (!loaded) std::_Exit(3);
    f.open_seconds = wall_seconds_since(wall);
    const HnswIndex& reopened = **loaded;
    std::vector<std::vector<std::uint64_t>> found;
    time_queries(data, [&](std::span<const float> q) {
      std::vector<std::uint64_t> ids;
      for (const auto& hit : reopened.search(q, 10, SearchQuality::Balanced)) ids.push_back(hit.first);
      return ids;
    }, found, f);
    f.recall = recall_at_10(data, found);
  }};
}

}  // namespace ombreldb::bench
