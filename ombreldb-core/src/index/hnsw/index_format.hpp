#pragma once
// On-disk layout of a collection's HNSW index files (little-endian, packed, no header, version or checksum):
//
// "hnsw.vectors", "hnsw.graph": the graph (native/graph_format.hpp).
// "id_mappings.bin": u64 count | count × (u64 point id, u64 node index) | u64 count | count × (u64 node index,
//   u64 point id) | u64 next node index. The two maps are each other's inverse, hold one entry per graph node
//   and name only nodes the graph has; the next index equals the node count. Bytes after it are not read.
// "hnsw.bin": a marker whose presence alone tells an open to load the three files above; its content is not read.
//
// The three files change together: a save writes them into "index.staging" and moves them in as one unit
// (install_together, storage/atomic_file.hpp).

#include <cstdint>
#include <string_view>

#include "index/hnsw/native/graph_format.hpp"

namespace ombreldb::index_format {

inline constexpr const char* kMappingsFile = "id_mappings.bin";
// The graph files are "<base>.vectors" and "<base>.graph".
inline constexpr const char* kGraphBaseName = "hnsw";
inline constexpr const char* kVectorsFile = "hnsw.vectors";
inline constexpr const char* kGraphFile = "hnsw.graph";
inline constexpr const char* kMarkerFile = "hnsw.bin";
inline constexpr const char* kStagingDir = "index.staging";

inline constexpr std::uint64_t kMappingEntrySize = 16;

// Each graph file name is the base name and its suffix.
constexpr bool graph_file_name(std::string_view name, std::string_view suffix) {
  return name.size() > suffix.size() && name.substr(0, name.size() - suffix.size()) == kGraphBaseName &&
         name.substr(name.size() - suffix.size()) == suffix;
}
static_assert(graph_file_name(kVectorsFile, graph_format::kVectorsSuffix));
static_assert(graph_file_name(kGraphFile, graph_format::kGraphSuffix));

}  // namespace ombreldb::index_format
