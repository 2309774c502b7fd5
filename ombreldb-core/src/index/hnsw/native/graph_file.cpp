/*
 * Writes a graph to a pair of binary files and builds a graph back from such a pair. Saving runs
 * in two stages: write_files fills both temporary files under the shared vector and layer locks,
 * and committing then puts them in place, vectors before graph. Loading reads the vectors file
 * first, because its count is the bound against which the entry point and each neighbour id in the
 * graph file are checked. The values read gather in a LoadedParts, and an HnswGraph is constructed
 * from it only after both files have passed. Errors travel back as IoResult values.
 */
#include <bit>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>

#include "index/hnsw/native/file_reader.hpp"
#include "index/hnsw/native/graph.hpp"
#include "index/hnsw/native/graph_format.hpp"
#include "storage/atomic_file.hpp"

namespace ombreldb {

namespace fmt_ = graph_format;

// Staging area of load. A load that fails halfway drops this object, so no half-filled HnswGraph
// ever exists.
struct HnswGraph::LoadedParts {
  VectorBlocks vectors;
  std::vector<Layer> layers;
  std::optional<NodeId> entry_point;
  std::uint64_t max_layer = 0;
  std::uint64_t m = 0;
  std::uint64_t m0 = 0;
  std::uint64_t ef_construction = 0;
  DistanceMetric metric = DistanceMetric::Cosine;
};

// The vector norms are in neither file, so they are recomputed here, one per vector in node order.
// That has to happen in the body, once vectors_ and metric_ are both initialised, since
// self_product depends on the metric. The level factor is likewise derived again from M: with M 32
// it is 1 / ln 32, about 0.289.
HnswGraph::HnswGraph(LoadedParts&& parts)
    : vectors_(std::move(parts.vectors)),
      layers_(std::move(parts.layers)),
      entry_point_(parts.entry_point),
      m_(parts.m),
      m0_(parts.m0),
      ef_construction_(parts.ef_construction),
      level_factor_(1.0 / std::log(static_cast<double>(parts.m))),
      metric_(parts.metric) {
  self_products_.reserve(vectors_.size());
  for (std::size_t i = 0; i < vectors_.size(); ++i) self_products_.push_back(self_product(vectors_[i]));
  max_layer_.store(parts.max_layer);
  node_count_.store(vectors_.size());
}

namespace {

// The suffix is appended to the name as text, so a base name with a dot keeps all of it: "a.b"
// becomes "a.b.graph".
std::filesystem::path file_of(const std::filesystem::path& directory, std::string_view base, const char* suffix) {
  std::string name(base);
  name += suffix;
  return directory / name;
}

// On a little-endian machine the array in memory already has the file's byte order (258 is 02 01
// 00 00), so it goes out in a single write. Other machines convert value by value and stop at the
// first error.
IoResult<void> write_u32s(AtomicFileWriter& out, const std::vector<std::uint32_t>& values) {
  if constexpr (std::endian::native == std::endian::little) {
    return out.write(values.data(), values.size() * 4);
  } else {
    for (std::uint32_t v : values) {
      auto r = out.write_u32_le(v);
      if (!r) return r;
    }
    return {};
  }
}

IoResult<void> write_f32s(AtomicFileWriter& out, std::span<const float> values) {
  if constexpr (std::endian::native == std::endian::little) {
    return out.write(values.data(), values.size() * 4);
  } else {
    for (float v : values) {
      auto r = out.write_f32_le(v);
      if (!r) return r;
    }
    return {};
  }
}

// Evaluates the expression once and, on failure, returns its error from the enclosing function.
// The do/while makes it one statement, so it can be the body of a loop or an if without braces.
#define OMBRELDB_TRY(expr)             \
  do {                                 \
    auto ombreldb_r = (expr);          \
    if (!ombreldb_r) return fail(ombreldb_r.error()); \
  } while (0)

}  // namespace

// Nothing is renamed until both files are completely written, so a failure while writing leaves
// the previous pair in place.
IoResult<void> HnswGraph::save(const std::filesystem::path& directory, std::string_view base_name) const {
  auto files = write_files(directory, base_name);
  if (!files) return fail(files.error());
  OMBRELDB_TRY(files->vectors.commit());
  return files->graph.commit();
}

IoResult<HnswGraph::PendingFiles> HnswGraph::write_files(const std::filesystem::path& directory,
                                                         std::string_view base_name) const {
  // Held until both files are written, so that the node count in the graph file equals the count
  // in the vectors file; load refuses a pair whose counts differ.
  std::shared_lock vectors_lock(vectors_lock_);
  if (vectors_.size() > std::numeric_limits<std::uint32_t>::max()) {
    // Node ids are stored as u32; a larger graph cannot be written without losing links.
    return fail(IoError::invalid_input("graph of " + std::to_string(vectors_.size()) +
                                       " nodes exceeds the 32-bit node ids of its file format"));
  }
  auto vectors = write_vectors(file_of(directory, base_name, fmt_::kVectorsSuffix));
  if (!vectors) return fail(vectors.error());
  std::shared_lock layers_lock(layers_lock_);
  auto graph = write_layers(file_of(directory, base_name, fmt_::kGraphSuffix));
  if (!graph) return fail(graph.error());
  return PendingFiles{std::move(*vectors), std::move(*graph)};
}

// Called with the vector list's shared lock held.
IoResult<AtomicFileWriter> HnswGraph::write_vectors(const std::filesystem::path& path) const {
  auto writer = AtomicFileWriter::create(path);
  if (!writer) return fail(writer.error());
  AtomicFileWriter& out = *writer;
  const std::uint32_t dimension = static_cast<std::uint32_t>(vectors_.dimension());
  OMBRELDB_TRY(out.write_u32_le(fmt_::kVersion));
  OMBRELDB_TRY(out.write_u64_le(vectors_.size()));
  OMBRELDB_TRY(out.write_u32_le(dimension));
  for (std::size_t i = 0; i < vectors_.size(); ++i) OMBRELDB_TRY(write_f32s(out, vectors_[i]));
  // The move is needed because *writer is an lvalue; a plain return would ask for a copy.
  return std::move(*writer);
}

// Called with the vector list's and the layer list's shared locks held.
IoResult<AtomicFileWriter> HnswGraph::write_layers(const std::filesystem::path& path) const {
  auto writer = AtomicFileWriter::create(path);
  if (!writer) return fail(writer.error());
  AtomicFileWriter& out = *writer;
  OMBRELDB_TRY(out.write_u32_le(fmt_::kVersion));
  OMBRELDB_TRY(out.write_u32_le(static_cast<std::uint32_t>(layers_.size())));
  OMBRELDB_TRY(out.write_u32_le(static_cast<std::uint32_t>(m_)));
  OMBRELDB_TRY(out.write_u32_le(static_cast<std::uint32_t>(m0_)));
  OMBRELDB_TRY(out.write_u32_le(static_cast<std::uint32_t>(ef_construction_)));
  // An empty graph writes 0, which looks the same as node 0; load tells the two apart by the node
  // count.
  OMBRELDB_TRY(out.write_u64_le(entry_point().value_or(0)));
  OMBRELDB_TRY(out.write_u32_le(static_cast<std::uint32_t>(max_layer_.load(std::memory_order_acquire))));
  OMBRELDB_TRY(out.write_u64_le(vectors_.size()));
  std::vector<std::uint32_t> ids;
  for (const Layer& layer : layers_) {
    OMBRELDB_TRY(out.write_u64_le(layer.size()));
    for (const NeighbourList& slot : layer) {
      {
        // The list is copied under its lock and written after the lock is released, so no file I/O
        // happens while a spin lock is held. Count and ids share one buffer: links to 5, 9 and 12
        // become 3, 5, 9, 12, written as 16 bytes in one call.
        std::shared_lock lock(slot.lock);
        ids.resize(slot.links.size() + 1);
        ids[0] = static_cast<std::uint32_t>(slot.links.size());
        for (std::size_t i = 0; i < slot.links.size(); ++i) ids[i + 1] = slot.links[i].node;
      }
      OMBRELDB_TRY(write_u32s(out, ids));
    }
  }
  return std::move(*writer);
}

IoResult<std::unique_ptr<HnswGraph>> HnswGraph::load(const std::filesystem::path& directory,
                                                     std::string_view base_name, DistanceMetric metric) {
  LoadedParts parts;
  // The metric is stored in neither file, so the caller has to pass the one the graph was built
  // with.
  parts.metric = metric;

  auto opened_vectors = IndexFileReader::open(file_of(directory, base_name, fmt_::kVectorsSuffix));
  if (!opened_vectors) return fail(opened_vectors.error());
  IndexFileReader& vin = *opened_vectors;
  auto version = vin.read_u32();
  if (!version) return fail(version.error());
  if (*version != fmt_::kVersion) {
    return fail(IoError::invalid_data("Unsupported version: " + std::to_string(*version)));
  }
  auto count = vin.read_u64();
  if (!count) return fail(count.error());
  auto dimension = vin.read_u32();
  if (!dimension) return fail(dimension.error());
  if (*count > 0) {
    // Must come before the size check below, which divides by the dimension.
    if (*dimension == 0) {
      return fail(IoError::invalid_data("vector file holds " + std::to_string(*count) + " vectors of dimension 0"));
    }
    // Dividing avoids the overflow that count × dimension × 4 could hit. With dimension 3 and 24
    // bytes left, 24 / 12 allows 2 vectors, and a count of 3 is refused before any memory is
    // reserved for it.
    if (*count > vin.remaining() / (std::uint64_t{*dimension} * 4)) return fail(IoError::unexpected_eof());
  }
  parts.vectors.reserve(*count);
  // The vectors lie one after another both in the file and inside a block, so each block is read in one go.
  for (std::uint64_t left = *count; left > 0;) {
    // A run may hold fewer vectors than asked for, so the loop goes on with the rest. An empty
    // file never gets here.
    const auto [run, taken] = parts.vectors.append_run(*dimension, static_cast<std::size_t>(left));
    OMBRELDB_TRY(vin.read_f32s(run, taken * *dimension));
    left -= taken;
  }
  const std::uint64_t node_count = *count;

  auto opened_graph = IndexFileReader::open(file_of(directory, base_name, fmt_::kGraphSuffix));
  if (!opened_graph) return fail(opened_graph.error());
  IndexFileReader& gin = *opened_graph;
  auto graph_version = gin.read_u32();
  if (!graph_version) return fail(graph_version.error());
  if (*graph_version != fmt_::kVersion) {
    return fail(IoError::invalid_data("Unsupported graph version: " + std::to_string(*graph_version)));
  }
  // The order has to match the one in which write_layers puts out these fields.
  std::uint32_t header[4];  // layer count, M, M0, ef_construction
  for (std::uint32_t& field : header) {
    auto v = gin.read_u32();
    if (!v) return fail(v.error());
    field = *v;
  }
  auto entry = gin.read_u64();
  if (!entry) return fail(entry.error());
  auto max_layer = gin.read_u32();
  if (!max_layer) return fail(max_layer.error());
  auto saved_nodes = gin.read_u64();
  if (!saved_nodes) return fail(saved_nodes.error());

  const std::uint32_t layer_count = header[0];
  if (layer_count > kMaxLevel + 1) {
    return fail(IoError::invalid_data("graph file holds " + std::to_string(layer_count) + " layers, at most " +
                                      std::to_string(kMaxLevel + 1) + " are possible"));
  }
  if (*saved_nodes != node_count) {
    // The pair comes from two different saves.
    return fail(IoError::invalid_data("graph file was saved with " + std::to_string(*saved_nodes) +
                                      " nodes, the vector file holds " + std::to_string(node_count)));
  }
  if (node_count > 0) {
    if (*entry >= node_count) {
      return fail(IoError::invalid_data("entry point " + std::to_string(*entry) + " beyond " +
                                        std::to_string(node_count) + " nodes"));
    }
    // With a layer count of 0 this rejects every value, so a graph that has nodes also has at
    // least one layer.
    if (*max_layer >= layer_count) {
      return fail(IoError::invalid_data("max layer " + std::to_string(*max_layer) + " without such a layer (" +
                                        std::to_string(layer_count) + " layers)"));
    }
    parts.entry_point = *entry;
  } else if (*max_layer > kMaxLevel) {
    return fail(IoError::invalid_data("max layer " + std::to_string(*max_layer) + " beyond the highest level"));
  }
  parts.m = header[1];
  parts.m0 = header[2];
  parts.ef_construction = header[3];
  parts.max_layer = *max_layer;

  parts.layers.reserve(layer_count);
  std::vector<std::uint32_t> ids;
  for (std::uint32_t l = 0; l < layer_count; ++l) {
    auto slots = gin.read_u64();
    if (!slots) return fail(slots.error());
    // Each slot takes at least the 4 bytes of its neighbour count, so more slots than a quarter of
    // the remaining bytes cannot be real. Checked before the layer is allocated.
    if (*slots > gin.remaining() / 4) return fail(IoError::unexpected_eof());
    Layer layer(*slots);
    for (NeighbourList& slot : layer) {
      auto n = gin.read_u32();
      if (!n) return fail(n.error());
      if (*n > gin.remaining() / 4) return fail(IoError::unexpected_eof());
      ids.resize(*n);
      OMBRELDB_TRY(gin.read_u32s(ids.data(), ids.size()));
      slot.links.reserve(ids.size());
      // The file holds ids only. The 0.0f stored with each link below is a filler, and this flag
      // marks it as not being a distance.
      slot.distances_known = false;
      for (std::uint32_t id : ids) {
        // Ids index the vector list, so each must be below the node count. In a graph without
        // nodes every id fails, which leaves only empty lists acceptable.
        if (id >= node_count) {
          return fail(IoError::invalid_data("neighbour " + std::to_string(id) + " on layer " + std::to_string(l) +
                                            " beyond " + std::to_string(node_count) + " nodes"));
        }
        slot.links.push_back({id, 0.0f});
      }
    }
    parts.layers.push_back(std::move(layer));
  }
  // std::make_unique cannot reach the private constructor, hence the plain new.
  return std::unique_ptr<HnswGraph>(new HnswGraph(std::move(parts)));
}

}  // namespace ombreldb
