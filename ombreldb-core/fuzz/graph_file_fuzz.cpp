// Feeds arbitrary bytes to the graph-file loader: the input is split into "hnsw.vectors" and "hnsw.graph"
// (the first two bytes give the vector file's length). A load must fail cleanly or give a graph that can be
// searched and extended.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "index/hnsw/native/graph.hpp"

namespace {

const std::filesystem::path& work_dir() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "graph-file-fuzz-XXXXXX").string();
    return std::filesystem::path(::mkdtemp(pattern.data()));
  }();
  return dir;
}

void write(const std::filesystem::path& p, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t split = (std::size_t{data[0]} | std::size_t{data[1]} << 8) % (size - 1);
  data += 2;
  size -= 2;
  split = std::min(split, size);
  write(work_dir() / "hnsw.vectors", data, split);
  write(work_dir() / "hnsw.graph", data + split, size - split);
  auto graph = ombreldb::HnswGraph::load(work_dir(), "hnsw", ombreldb::DistanceMetric::Euclidean);
  if (!graph) return 0;
  ombreldb::HnswGraph& g = **graph;
  const std::vector<float> query(g.dimension(), 0.5f);
  g.search(query, 5, 16);
  if (g.node_count() < 4096) g.insert(query);
  g.search(query, 5, 16);
  return 0;
}
