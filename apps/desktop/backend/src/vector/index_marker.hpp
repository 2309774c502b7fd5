#pragma once
// The index marker `hnsw.bin` of a site's collection: its presence tells the engine, when it opens the
// collection, to load the saved HNSW graph. Only the embedding step's rebuild writes it.
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/app_error.hpp"
#include "vector/store.hpp"

namespace orvane::vector {

inline constexpr const char* kIndexMarkerFile = "hnsw.bin";
inline constexpr std::string_view kIndexMarkerContent = "marker";

// Writes the 6 bytes "marker" to <store>/<collection>/hnsw.bin when that file is missing and hnsw.graph is
// there (a path counts as missing when its metadata cannot be read); otherwise does nothing. Logs
// "Created hnsw.bin marker for collection {}". Fails with "Failed to create hnsw.bin marker: {}".
TextResult<void> write_index_marker(const VectorStore& store, std::string_view site_id);

// Whether the site's collection can serve searches after a restart: the store loaded it and its marker
// exists. False also for an id that is no site id.
bool site_collection_ready(const VectorStore& store, std::string_view site_id);

// The number of points the store's loaded collection of the site holds; none when it has none loaded (or
// the id is no site id).
std::optional<std::uint64_t> site_collection_points(const VectorStore& store, std::string_view site_id);

}  // namespace orvane::vector
