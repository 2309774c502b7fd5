#include <memory>

#include "index/hnsw/index.hpp"
#include "libraries.hpp"

namespace ombreldb::bench {

LibraryRun ombreldb_run() {
  return {[](const Dataset& data, const std::filesystem::path& dir, Figures& f) {
    auto start = Clock::now();
    auto index = std::make_unique<HnswIndex>(data.dimension, DistanceMetric::Cosine);
    for (std::size_t i = 0; i < data.n; ++i) index->insert(i, data.vector(i));
    f.build_seconds = seconds_since(start);
    start = Clock::now();
    if (!index->save(dir)) std::_Exit(2);
    f.save_seconds = seconds_since(start);
    index.reset();

    start = Clock::now();
    auto loaded = HnswIndex::load(dir, data.dimension, DistanceMetric::Cosine);
    if (!loaded) std::_Exit(3);
    f.open_seconds = seconds_since(start);
    const HnswIndex& reopened = **loaded;
    std::vector<std::vector<std::uint64_t>> found;
    f.qps = time_queries(data, [&](std::span<const float> q) {
      std::vector<std::uint64_t> ids;
      for (const auto& hit : reopened.search(q, 10, SearchQuality::Balanced)) ids.push_back(hit.first);
      return ids;
    }, found);
    f.recall = recall_at_10(data, found);
  }};
}

}  // namespace ombreldb::bench
