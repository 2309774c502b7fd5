// hnswlib and faiss, linked into the benchmark only. This file is compiled as their users build them (-O3
// -march=native: hnswlib is header-only, so its kernels are whatever this translation unit makes of them).
#include <memory>

#include "libraries.hpp"

#ifdef OMBRELDB_BENCH_HNSWLIB
#include <hnswlib/hnswlib.h>
#endif
#ifdef OMBRELDB_BENCH_FAISS
#include <faiss/IndexHNSW.h>
#include <faiss/index_io.h>
#include <omp.h>
#endif

namespace ombreldb::bench {

namespace {

// Searches at our ef, then at the ef whose recall matches the target; fills the figures.
template <typename SetEf, typename Search>
void measure_searches(const Dataset& data, const ChildTask& task, Figures& f, SetEf set_ef, Search search) {
  // The one buffer serves every pass: each timing pass gets it, and recall is then read from it,
  // so a recall call has to follow its own pass directly.
  std::vector<std::vector<std::uint64_t>> found;
  set_ef(task.ef);
  f.qps_equal_ef = time_queries(data, search, found);
  f.recall_equal_ef = recall_at_10(data, found);
  std::uint64_t ef = task.ef;
  // A target of zero or less skips the search for an ef, and the second measurement then repeats
  // task.ef, this time with wall time as well.
  if (task.target_recall > 0) {
    ef = ef_for_recall(task.target_recall, [&](std::uint64_t e) {
      set_ef(e);
      time_queries(data, search, found, nullptr, 1);
      return recall_at_10(data, found);
    });
  }
  // The probes above leave the index at whichever ef they tried last, so the chosen one has to be
  // set again before the final timing.
  set_ef(ef);
  f.ef = ef;
  f.qps = time_queries(data, search, found, &f.qps_wall);
  f.recall = recall_at_10(data, found);
}

}  // namespace

// Gives an empty LibraryRun when hnswlib is not compiled in, so callers must test it before
// calling.
LibraryRun hnswlib_run() {
#ifdef OMBRELDB_BENCH_HNSWLIB
  return [](const Dataset& data, const ChildTask& task, const std::filesystem::path& dir, Figures& f) {
    // The index keeps a pointer to the dimension stored inside this space, so the space is
    // declared first and outlives both the built and the reloaded index.
    hnswlib::InnerProductSpace space(data.dimension);
    const std::string path = (dir / "hnswlib.bin").string();
    auto start = Clock::now();
    const auto wall_start = WallClock::now();
    auto wall = wall_start;
    // data.n is the fixed capacity, which the loop below fills exactly; 100 is the seed for the
    // random levels.
    auto index = std::make_unique<hnswlib::HierarchicalNSW<float>>(&space, data.n, task.m, task.ef_construction, 100);
    // The label is the row number, which is what the dataset's truth lists hold, so results
    // compare without a mapping.
    for (std::size_t i = 0; i < data.n; ++i) index->addPoint(data.vector(i).data(), i);
    f.build_seconds = seconds_since(start);
    f.build_wall_seconds = wall_seconds_since(wall_start);
    wall = WallClock::now();
    index->saveIndex(path);
    f.save_seconds = wall_seconds_since(wall);
    // Read before the index is dropped and loaded again, so the reload cannot add to the build's
    // peak.
    f.build_peak_bytes = peak_growth_bytes(f);
    index.reset();

    wall = WallClock::now();
    // From here on the searches run on the index read from disk. The file does not carry the
    // search ef, which measure_searches sets before its first query.
    index = std::make_unique<hnswlib::HierarchicalNSW<float>>(&space, path);
    f.open_seconds = wall_seconds_since(wall);
    measure_searches(data, task, f, [&](std::uint64_t ef) { index->setEf(ef); }, [&](std::span<const float> q) {
      auto heap = index->searchKnn(q.data(), 10);
      std::vector<std::uint64_t> ids(heap.size());
      // The heap yields the farthest hit first, so ids is filled from the back to end up best
      // first: three hits popped at distances 0.9, 0.5 and 0.2 land in slots 2, 1 and 0.
      for (std::size_t i = ids.size(); i-- > 0; heap.pop()) ids[i] = heap.top().second;
      return ids;
    });
  };
#else
  return {};
#endif
}

std::function<float(const float*, const float*)> hnswlib_distance(std::size_t dimension) {
#ifdef OMBRELDB_BENCH_HNSWLIB
  // param points into the space, so the returned function holds a shared reference that keeps it
  // alive for as long as any copy of the function exists.
  auto space = std::make_shared<hnswlib::InnerProductSpace>(dimension);
  auto fn = space->get_dist_func();
  void* param = space->get_dist_func_param();
  return [space, fn, param](const float* a, const float* b) { return fn(a, b, param); };
#else
  (void)dimension;
  return {};
#endif
}

// Follows the same steps as hnswlib_run, so the figures line up; empty when faiss is not compiled
// in.
LibraryRun faiss_run() {
#ifdef OMBRELDB_BENCH_FAISS
  return [](const Dataset& data, const ChildTask& task, const std::filesystem::path& dir, Figures& f) {
    // faiss spreads add and search over OpenMP threads by default; one thread matches the plain
    // insertion loop used for hnswlib.
    omp_set_num_threads(1);
    const std::string path = (dir / "faiss.index").string();
    auto start = Clock::now();
    const auto wall_start = WallClock::now();
    auto wall = wall_start;
    auto index = std::make_unique<faiss::IndexHNSWFlat>(static_cast<int>(data.dimension), static_cast<int>(task.m),
                                                        faiss::METRIC_INNER_PRODUCT);
    // Must come before add, which builds the graph with the value it finds here.
    index->hnsw.efConstruction = static_cast<int>(task.ef_construction);
    // faiss numbers the vectors from 0 in the order added, so its labels are row numbers too.
    index->add(static_cast<faiss::Index::idx_t>(data.n), data.base.data());
    f.build_seconds = seconds_since(start);
    f.build_wall_seconds = wall_seconds_since(wall_start);
    wall = WallClock::now();
    faiss::write_index(index.get(), path.c_str());
    f.save_seconds = wall_seconds_since(wall);
    f.build_peak_bytes = peak_growth_bytes(f);
    index.reset();

    wall = WallClock::now();
    std::unique_ptr<faiss::Index> loaded(faiss::read_index(path.c_str()));
    f.open_seconds = wall_seconds_since(wall);
    // read_index returns the base type, while efSearch is reached through the concrete one. The
    // pointer is borrowed from loaded; a file of another index type ends the process with status
    // 4.
    auto* hnsw = dynamic_cast<faiss::IndexHNSWFlat*>(loaded.get());
    if (hnsw == nullptr) std::_Exit(4);
    measure_searches(data, task, f, [&](std::uint64_t ef) { hnsw->hnsw.efSearch = static_cast<int>(ef); },
                     [&](std::span<const float> q) {
                       float distances[10];
                       faiss::Index::idx_t labels[10];
                       hnsw->search(1, q.data(), 10, distances, labels);
                       std::vector<std::uint64_t> ids;
                       for (faiss::Index::idx_t l : labels) {
                         // faiss pads the labels with -1 when it finds fewer than ten neighbours,
                         // and the cast would turn that into a huge id.
                         if (l >= 0) ids.push_back(static_cast<std::uint64_t>(l));
                       }
                       return ids;
                     });
  };
#else
  return {};
#endif
}

}  // namespace ombreldb::bench
