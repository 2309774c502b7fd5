/*
 * Saves an index to its files and rebuilds it from them. Saving writes the graph files and the
 * mappings under the shared graph lock and commits them only once all are written. Loading takes
 * the graph first, because its node count is the yardstick for the mappings: each index must lie
 * below it, and both map sizes and the next index must equal it. An index is returned only after
 * these checks pass.
 */
#include <mutex>
#include <string>
#include <system_error>

#include "index/hnsw/index.hpp"
#include "index/hnsw/index_format.hpp"
#include "index/hnsw/native/file_reader.hpp"
#include "storage/atomic_file.hpp"

namespace ombreldb {

namespace {

using index_format::kGraphBaseName;
using index_format::kMappingsFile;
// A count is never trusted for memory beyond this many entries before they are read.
constexpr std::size_t kMaxReserve = 65536;

// The count goes first because read_pairs needs it to bound its loop and to check the remaining
// bytes before reserving memory.
IoResult<void> write_pairs(AtomicFileWriter& out, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& pairs) {
  if (auto r = out.write_u64_le(pairs.size()); !r) return r;
  for (const auto& [key, value] : pairs) {
    if (auto r = out.write_u64_le(key); !r) return r;
    if (auto r = out.write_u64_le(value); !r) return r;
  }
  return {};
}

// Reads one map of the mappings file. Every internal index must name a graph node.
IoResult<void> read_pairs(IndexFileReader& in, ShardedU64Map& map, bool index_is_value, std::uint64_t node_count) {
  auto count = in.read_u64();
  if (!count) return fail(count.error());
  // Dividing the remaining bytes avoids the overflow that multiplying a huge count by the entry
  // size could cause. With 40 bytes left, 40 / 16 = 2, so a count of 3 is refused.
  if (*count > in.remaining() / index_format::kMappingEntrySize) return fail(IoError::unexpected_eof());
  map.reserve(std::min<std::uint64_t>(*count, kMaxReserve));
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto key = in.read_u64();
    if (!key) return fail(key.error());
    auto value = in.read_u64();
    if (!value) return fail(value.error());
    const std::uint64_t index = index_is_value ? *value : *key;
    if (index >= node_count) {
      return fail(IoError::invalid_data("id mapping names node " + std::to_string(index) + " of a graph of " +
                                        std::to_string(node_count) + " nodes"));
    }
    // A repeated key overwrites the earlier entry and leaves the map smaller than the count; load
    // notices this when it compares the map sizes with the node count.
    map.insert_or_assign(*key, *value);
  }
  return {};
}

// Bad or truncated content counts as corruption and names the file; other failures, such as a
// missing file, stay I/O errors.
EngineError load_error(const IoError& e, const char* file) {
  if (e.kind() == IoErrorKind::InvalidData || e.kind() == IoErrorKind::UnexpectedEof) {
    return EngineError::index_corrupted(std::string(file) + ": " + e.message());
  }
  return EngineError::io(e);
}

}  // namespace

IoResult<void> HnswIndex::save(const std::filesystem::path& directory) const {
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (ec) return fail(IoError::from_errno(ec.value()));
  // Held through the last commit, this keeps the graph from gaining nodes between its files and
  // the mappings, while searches carry on.
  std::shared_lock lock(graph_lock_);
  // All three files are written out before any replaces its predecessor, so a failed write leaves the
  // previous index whole.
  auto graph_files = graph_->write_files(directory, kGraphBaseName);
  if (!graph_files) return fail(graph_files.error());
  auto mappings = write_mappings(directory / kMappingsFile);
  if (!mappings) return fail(mappings.error());
  if (auto r = graph_files->vectors.commit(); !r) return r;
  if (auto r = graph_files->graph.commit(); !r) return r;
  return mappings->commit();
}

IoResult<AtomicFileWriter> HnswIndex::write_mappings(const std::filesystem::path& path) const {
  auto writer = AtomicFileWriter::create(path);
  if (!writer) return fail(writer.error());
  const auto forward = mappings_.id_to_idx.entries();
  const auto backward = mappings_.idx_to_id.entries();
  const std::uint64_t next = mappings_.next_index();
  if (auto r = write_pairs(*writer, forward); !r) return fail(r.error());
  if (auto r = write_pairs(*writer, backward); !r) return fail(r.error());
  if (auto r = writer->write_u64_le(next); !r) return fail(r.error());
  // The writer is handed back uncommitted, so that save decides when the mappings replace the old
  // file.
  return std::move(*writer);
}

Result<std::unique_ptr<HnswIndex>> HnswIndex::load(const std::filesystem::path& directory, std::uint64_t dimension,
                                                   DistanceMetric metric) {
  auto graph = HnswGraph::load(directory, kGraphBaseName, metric);
  if (!graph) {
    const char* file = "hnsw.vectors/hnsw.graph";
    return fail(load_error(graph.error(), file));
  }
  const std::uint64_t nodes = (*graph)->node_count();
  // An empty graph has no vectors whose dimension could disagree, so it is accepted for whatever
  // dimension the caller gives.
  if (nodes > 0 && (*graph)->dimension() != dimension) {
    return fail(EngineError::index_corrupted("hnsw.vectors holds vectors of dimension " +
                                             std::to_string((*graph)->dimension()) + ", the collection has " +
                                             std::to_string(dimension)));
  }

  // The constructor is private, so std::make_unique cannot call it. It also sets first_copy_ to
  // the loaded node count, which keeps loaded nodes out of exact search.
  std::unique_ptr<HnswIndex> index(new HnswIndex(dimension, metric, std::move(*graph)));
  auto opened = IndexFileReader::open(directory / kMappingsFile);
  if (!opened) return fail(load_error(opened.error(), kMappingsFile));
  IndexFileReader& in = *opened;
  IdMappings& maps = index->mappings_;
  if (auto r = read_pairs(in, maps.id_to_idx, true, nodes); !r) return fail(load_error(r.error(), kMappingsFile));
  if (auto r = read_pairs(in, maps.idx_to_id, false, nodes); !r) return fail(load_error(r.error(), kMappingsFile));
  auto next = in.read_u64();
  if (!next) return fail(load_error(next.error(), kMappingsFile));
  if (*next != nodes) {
    // Internal index i must be graph node i, and the next insertion becomes node `nodes`.
    return fail(EngineError::index_corrupted(std::string(kMappingsFile) + ": next index " + std::to_string(*next) +
                                             " does not follow the graph's " + std::to_string(nodes) + " nodes"));
  }
  // The index never removes an id, so both maps hold one entry per node and are each other's inverse.
  const std::size_t forward = maps.id_to_idx.size();
  const std::size_t backward = maps.idx_to_id.size();
  // Equal sizes also let the loop below check one direction only: if each id's node leads back to
  // that id, no two ids share a node, and so the ids account for every node.
  if (forward != nodes || backward != nodes) {
    return fail(EngineError::index_corrupted(std::string(kMappingsFile) + ": " + std::to_string(forward) + " ids and " +
                                             std::to_string(backward) + " indexes mapped for a graph of " +
                                             std::to_string(nodes) + " nodes"));
  }
  for (const auto& [id, idx] : maps.id_to_idx.entries()) {
    // A node without an entry yields an empty optional, which never equals an id, so it fails too.
    // With ids 7 and 8 both on node 0, and node 0 mapped to 7, the sizes can still match but id 8
    // is caught here.
    if (maps.idx_to_id.find(idx) != id) {
      return fail(EngineError::index_corrupted(std::string(kMappingsFile) + ": point " + std::to_string(id) +
                                               " maps to node " + std::to_string(idx) + ", which maps elsewhere"));
    }
  }
  // Registration continues from here: after loading 500 nodes, the next new id gets index 500, the
  // number the graph gives its next node.
  maps.next_idx.store(*next);
  return index;
}

}  // namespace ombreldb
