/*
 * Writes the marker for a collection's saved graph and answers questions about a loaded
 * collection. write_index_marker works on the file system alone, in the calling thread, while the
 * two queries ask the engine through a blocking task that holds its own share of the database, and
 * wait for it. The queries turn a bad id, a null database or a throwing task into false or none;
 * only the write reports an error text.
 */
#include "vector/index_marker.hpp"

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "app/runtime.hpp"
#include "logging/logger.hpp"
#include "ombreldb/database.hpp"

namespace orvane::vector {

namespace fs = std::filesystem;

namespace {

// Metadata that cannot be read counts as absent.
bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::status(path, ec));
}

}  // namespace

TextResult<void> write_index_marker(const VectorStore& store, std::string_view site_id) {
  if (auto valid = check_site_id(site_id); !valid) return tl::unexpected(valid.error().display());
  const std::string name = collection_name(site_id);
  const fs::path dir = fs::path(store.path) / name;
  const fs::path marker = dir / kIndexMarkerFile;
  // A marker without hnsw.graph would announce a graph that is not there, so such a collection is
  // left unmarked.
  if (path_exists(marker) || !path_exists(dir / "hnsw.graph")) return {};
  // Stream calls do not clear errno, so a value left by earlier work could be reported as the
  // cause; a failure that sets none is reported as EIO.
  errno = 0;
  std::ofstream out(marker, std::ios::binary | std::ios::trunc);
  if (out) out.write(kIndexMarkerContent.data(), static_cast<std::streamsize>(kIndexMarkerContent.size()));
  // The bytes may stay buffered until the close, so a full disk can show up only here.
  if (out) out.close();
  if (!out) {
    const int error = errno != 0 ? errno : EIO;
    return tl::unexpected(
        fmt::format("Failed to create hnsw.bin marker: {}", std::error_code(error, std::generic_category()).message()));
  }
  log::info(kStoreLogTarget, "Created hnsw.bin marker for collection {}", name);
  return {};
}

bool site_collection_ready(const VectorStore& store, std::string_view site_id) {
  if (!is_site_id(site_id) || !store.db) return false;
  const std::string name = collection_name(site_id);
  auto loaded = runtime::spawn_blocking([db = store.db, name]() { return db->get_collection(name).has_value(); });
  bool present = false;
  try {
    present = loaded.get();
  } catch (...) {
    return false;
  }
  return present && path_exists(fs::path(store.path) / name / kIndexMarkerFile);
}

std::optional<std::uint64_t> site_collection_points(const VectorStore& store, std::string_view site_id) {
  if (!is_site_id(site_id) || !store.db) return std::nullopt;
  auto counted = runtime::spawn_blocking([db = store.db, name = collection_name(site_id)]() -> std::optional<std::uint64_t> {
    auto collection = db->get_collection(name);
    if (!collection) return std::nullopt;
    // A loaded collection without points gives 0, which is not the same answer as none.
    return collection->config().point_count;
  });
  try {
    return counted.get();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace orvane::vector
