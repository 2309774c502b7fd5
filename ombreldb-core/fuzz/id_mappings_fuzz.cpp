// Feeds arbitrary bytes as "id_mappings.bin" beside a valid graph of eight nodes. A load must fail cleanly or give
// an index that searches and accepts new points.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "index/hnsw/index.hpp"

namespace {

constexpr std::uint64_t kDimension = 3;

const std::filesystem::path& work_dir() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "id-mappings-fuzz-XXXXXX").string();
    std::filesystem::path d(::mkdtemp(pattern.data()));
    ombreldb::HnswIndex index(kDimension, ombreldb::DistanceMetric::Cosine);
    for (std::uint64_t i = 0; i < 8; ++i) {
      index.insert(i * 11, std::vector<float>{static_cast<float>(i), 1.0f, -1.0f});
    }
    (void)index.save(d);
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& dir = work_dir();
  {
    std::ofstream out(dir / "id_mappings.bin", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto index = ombreldb::HnswIndex::load(dir, kDimension, ombreldb::DistanceMetric::Cosine);
  if (!index) return 0;
  const std::vector<float> query{0.5f, 0.5f, 0.5f};
  (*index)->search(query, 4);
  (*index)->insert(999, query);
  (*index)->search(query, 4);
  return 0;
}
