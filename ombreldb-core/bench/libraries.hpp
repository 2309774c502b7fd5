#pragma once
// The three libraries under the same parameters: M, ef_construction and the search ef of our Balanced level.

#include <cstdint>
#include <functional>

#include "runner.hpp"

namespace ombreldb::bench {

struct Parameters {
  std::uint64_t m;
  std::uint64_t ef_construction;
  std::uint64_t ef;
};

LibraryRun ombreldb_run();
LibraryRun hnswlib_run(const Parameters& p);  // empty `run` when hnswlib is not available
LibraryRun faiss_run(const Parameters& p);    // empty `run` when faiss is not available
// hnswlib's inner-product distance at this dimension; empty when hnswlib is not available.
std::function<float(const float*, const float*)> hnswlib_distance(std::size_t dimension);

}  // namespace ombreldb::bench
