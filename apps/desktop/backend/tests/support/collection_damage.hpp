#pragma once
// Ways a site's collection can be damaged on disk, shared by the suites that must never take a damaged
// collection for an empty one.
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace orvane::testing {

struct CollectionDamage {
  const char* name;
  std::function<void(const std::filesystem::path& collection_dir)> apply;
};

inline void PrintTo(const CollectionDamage& damage, std::ostream* os) { *os << damage.name; }

inline void overwrite_file(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Damages after which the engine refuses to load the collection (and says so).
inline std::vector<CollectionDamage> unloadable_damages() {
  namespace fs = std::filesystem;
  return {
      {"ConfigNotJson", [](const fs::path& d) { overwrite_file(d / "config.json", "{not json"); }},
      {"GraphTruncated", [](const fs::path& d) { fs::resize_file(d / "hnsw.graph", fs::file_size(d / "hnsw.graph") / 2); }},
      {"MappingsGarbage", [](const fs::path& d) { overwrite_file(d / "id_mappings.bin", "garbage"); }},
  };
}

// Every damage: the unloadable ones, damaged payload and vector files, and the collection gone or replaced.
inline std::vector<CollectionDamage> collection_damages() {
  namespace fs = std::filesystem;
  auto damages = unloadable_damages();
  damages.push_back({"PayloadsLogGarbage", [](const fs::path& d) { overwrite_file(d / "payloads.log", "garbage"); }});
  damages.push_back({"VectorsIndexGarbage", [](const fs::path& d) { overwrite_file(d / "vectors.idx", "garbage"); }});
  damages.push_back({"DirectoryReplacedByFile", [](const fs::path& d) {
                       fs::remove_all(d);
                       overwrite_file(d, "not a collection");
                     }});
  damages.push_back({"Missing", [](const fs::path& d) { fs::remove_all(d); }});
  return damages;
}

}  // namespace orvane::testing
