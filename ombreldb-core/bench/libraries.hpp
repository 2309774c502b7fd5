#pragma once
// The three libraries under the same M and ef_construction. Ours is driven through its public collection API as
// the application drives it (upserts in batches, flush, reopen, search); the baselines through theirs.

#include <cstdint>
#include <functional>
#include <string>

#include "runner.hpp"

namespace ombreldb::bench {

LibraryRun ombreldb_run();
LibraryRun hnswlib_run();  // empty when hnswlib is not available
LibraryRun faiss_run();    // empty when faiss is not available
// hnswlib's inner-product distance at this dimension; empty when hnswlib is not available.
std::function<float(const float*, const float*)> hnswlib_distance(std::size_t dimension);

inline LibraryRun library_named(const std::string& name) {
  if (name == "ombreldb") return ombreldb_run();
  if (name == "hnswlib") return hnswlib_run();
  if (name == "faiss") return faiss_run();
  return {};
}

}  // namespace ombreldb::bench
