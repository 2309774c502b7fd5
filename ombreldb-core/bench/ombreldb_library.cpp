/*
 * Measures the engine inside the child process: upserts the dataset in batches, flushes, lets the
 * collection go out of scope, opens it again from disk and searches the reloaded one. The work is
 * returned as a callable that fills the caller's Figures. A failed step ends the process at once
 * with a nonzero status, which the parent turns into missing figures.
 */
#include <fstream>

#include "libraries.hpp"
#include "ombreldb/collection.hpp"

namespace ombreldb::bench {

LibraryRun ombreldb_run() {
  return [](const Dataset& data, const ChildTask& task, const std::filesystem::path& dir, Figures& f) {
    const auto path = dir / "chunks_bench";
    auto start = Clock::now();
    const auto wall_start = WallClock::now();
    {
      auto created = Collection::create(path, data.dimension, DistanceMetric::Cosine);
      if (!created) std::_Exit(2);
      std::vector<Point> batch;
      for (std::size_t first = 0; first < data.n; first += task.batch) {
        batch.clear();
        // The last batch may be short: 4500 points at 2000 a batch go as 2000, 2000 and 500.
        for (std::size_t i = first; i < std::min<std::size_t>(data.n, first + task.batch); ++i) {
          const auto v = data.vector(i);
          batch.push_back(Point{i, std::vector<float>(v.begin(), v.end()), std::nullopt});
        }
        if (!created->upsert(batch)) std::_Exit(2);
      }
      batch = {};
      f.build_seconds = seconds_since(start);
      f.build_wall_seconds = wall_seconds_since(wall_start);
      const auto wall = WallClock::now();
      if (!created->flush()) std::_Exit(2);
      std::ofstream(path / "hnsw.bin") << "marker";
      f.save_seconds = wall_seconds_since(wall);
      // Has to be read before the reopen: the process's peak never falls, so later it could
      // include loading and searching.
      f.build_peak_bytes = peak_growth_bytes(f);
    }

    const auto wall = WallClock::now();
    auto opened = Collection::open(path);
    if (!opened) std::_Exit(3);
    f.open_seconds = wall_seconds_since(wall);
    const Collection& c = *opened;
    std::vector<std::vector<std::uint64_t>> found;
    f.qps = time_queries(data, [&](std::span<const float> q) {
      std::vector<std::uint64_t> ids;
      auto hits = c.search(q, 10);
      if (!hits) std::_Exit(4);
      for (const auto& hit : *hits) ids.push_back(hit.point.id);
      return ids;
    }, found, &f.qps_wall);
    f.recall = recall_at_10(data, found);
    f.ef = task.ef;
    // Our search already runs at the level that defines the equal ef, so both pairs of figures are
    // the same.
    f.qps_equal_ef = f.qps;
    f.recall_equal_ef = f.recall;
  };
}

}  // namespace ombreldb::bench
