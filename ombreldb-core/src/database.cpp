/*
 * Maps collection names to open collections and keeps that map in step with the subdirectories of
 * one data directory. Opening prepares the directory, a separate load call scans it and fills the
 * map, and later calls look up, add or remove entries. One reader-writer mutex guards the map:
 * lookups take it shared, while loading, creating and deleting hold it exclusively, disk work
 * included. Deletion goes through a hidden trash name, which the scan skips and which a later
 * create or delete of the same name clears.
 */
#include "ombreldb/database.hpp"

#include <cerrno>
#include <cstdio>
#include <mutex>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/utf8.h>

#include "config_format.hpp"
#include "storage/atomic_file.hpp"
#include "storage/file_io.hpp"

namespace ombreldb {

namespace {

constexpr std::string_view kTrashSuffix = ".deleting";

// Matches "." + name + ".deleting" with at least one character of name. ".docs.deleting" has 14
// characters, more than the 9 + 1 required, and matches; "..deleting" has exactly 10 and does not.
bool is_trash(const std::string& entry) {
  return entry.size() > kTrashSuffix.size() + 1 && entry[0] == '.' &&
         entry.compare(entry.size() - kTrashSuffix.size(), kTrashSuffix.size(), kTrashSuffix) == 0;
}

// U8_NEXT moves i past one sequence and sets c negative when it is ill-formed, so the first bad
// sequence ends the check. An empty string is valid.
bool valid_utf8(const std::string& s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t n = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < n) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

// Directory entries in the order the system returns them.
IoResult<std::vector<std::string>> list_directory(const std::filesystem::path& dir, std::optional<IoError>& late) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return fail(IoError::from_errno(errno));
  std::vector<std::string> names;
  while (true) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) {
      // A read error goes to the side channel and the names gathered so far are still returned, so
      // the caller can load those before reporting it.
      if (errno != 0) late = IoError::from_errno(errno);
      break;
    }
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(std::move(name));
  }
  ::closedir(d);
  return names;
}

}  // namespace

// Reads no collections itself; load_collections has to be called for existing ones to appear.
Result<std::shared_ptr<VectorDatabase>> VectorDatabase::open(const std::filesystem::path& dir) {
  if (auto r = make_directories(dir); !r) return fail(EngineError::io(r.error()));
  return std::shared_ptr<VectorDatabase>(new VectorDatabase(dir));
}

// With no list to fill, collections that fail to open are reported as warnings on stderr.
Result<void> VectorDatabase::load_collections() { return load_collections_into(nullptr, nullptr); }

Result<void> VectorDatabase::load_collections(std::vector<CollectionLoadFailure>& failures) {
  return load_collections_into(&failures, nullptr);
}

Result<void> VectorDatabase::load_collections(std::vector<CollectionLoadFailure>& failures,
                                              std::vector<CollectionRepair>& repairs) {
  return load_collections_into(&failures, &repairs);
}

// A collection that fails to open is recorded or printed and the scan goes on; the returned error
// concerns reading the data directory itself. Names already in the map are skipped, so a repeated
// call opens just what is new or failed before.
Result<void> VectorDatabase::load_collections_into(std::vector<CollectionLoadFailure>* failures,
                                                   std::vector<CollectionRepair>* repairs) {
  std::unique_lock lock(mutex_);
  std::optional<IoError> late;
  auto names = list_directory(data_dir_, late);
  if (!names) return fail(EngineError::io(names.error()));
  for (const auto& entry : *names) {
    if (is_trash(entry)) continue;
    const auto path = data_dir_ / entry;
    struct stat st {};
    // stat follows symbolic links, so a link to a directory is accepted like a directory.
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    struct stat cfg {};
    // A directory without the config file is not taken for a collection and is passed over without
    // a failure entry.
    if (::stat((path / config_format::kFile).c_str(), &cfg) != 0) continue;
    std::string name = valid_utf8(entry) ? entry : "unknown";
    if (collections_.count(name) > 0) continue;
    auto collection = Collection::open(path);
    if (!collection) {
      if (failures != nullptr) {
        failures->push_back(CollectionLoadFailure{name, path, collection.error()});
      } else {
        std::fprintf(stderr, "Warning: Failed to load collection: %s\n", collection.error().message().c_str());
      }
      continue;
    }
    if (repairs != nullptr) {
      // Has to run before the emplace below, which moves both the name and the collection away.
      for (const auto& note : collection->repairs_at_open()) repairs->push_back(CollectionRepair{name, path, note});
    }
    collections_.emplace(std::move(name), std::move(*collection));
  }
  // Reported last: the collections opened from the partial listing stay in the map even though the
  // call fails.
  if (late) return fail(EngineError::io(*late));
  return {};
}

std::vector<std::string> VectorDatabase::list_collections() const {
  std::shared_lock lock(mutex_);
  std::vector<std::string> names;
  names.reserve(collections_.size());
  for (const auto& [name, collection] : collections_) names.push_back(name);
  return names;
}

// The returned copy is made while the shared lock is still held, so a concurrent delete cannot
// erase the entry halfway through.
std::optional<Collection> VectorDatabase::get_collection(const std::string& name) const {
  std::shared_lock lock(mutex_);
  auto it = collections_.find(name);
  if (it == collections_.end()) return std::nullopt;
  return it->second;
}

Result<void> VectorDatabase::create_collection(const std::string& name, std::uint64_t dimension,
                                               DistanceMetric metric) {
  return create_collection_with_mode(name, dimension, metric, StorageMode::Full);
}

// The duplicate check consults the map, not the disk. The map gains the entry only after
// Collection::create succeeds, so a failed create leaves it unchanged.
Result<void> VectorDatabase::create_collection_with_mode(const std::string& name, std::uint64_t dimension,
                                                         DistanceMetric metric, StorageMode mode) {
  std::unique_lock lock(mutex_);
  if (collections_.count(name) > 0) return fail(EngineError::collection_exists(name));
  // A trash directory left by a delete that a crash interrupted goes now.
  std::error_code ec;
  std::filesystem::remove_all(data_dir_ / ("." + name + std::string(kTrashSuffix)), ec);
  auto collection = Collection::create(data_dir_ / name, dimension, metric, mode);
  if (!collection) return fail(collection.error());
  collections_.emplace(name, std::move(*collection));
  return {};
}

Result<void> VectorDatabase::delete_collection(const std::string& name) {
  std::unique_lock lock(mutex_);
  auto it = collections_.find(name);
  if (it == collections_.end()) return fail(EngineError::collection_not_found(name));
  collections_.erase(it);
  const auto path = data_dir_ / name;
  std::error_code ec;
  // A directory that is already gone counts as deleted.
  if (!std::filesystem::exists(path, ec)) return {};
  // Move the directory out of the way in one step before removing it, so a crash part way through never leaves
  // a collection with some of its files gone; a leftover is only ever a trash directory that no load takes.
  const auto trash = data_dir_ / ("." + name + std::string(kTrashSuffix));
  // An older trash directory has to go first, because rename cannot replace a directory that still
  // has entries.
  std::filesystem::remove_all(trash, ec);
  if (::rename(path.c_str(), trash.c_str()) != 0) return fail(EngineError::io(IoError::from_errno(errno)));
  (void)sync_directory(data_dir_);
  std::filesystem::remove_all(trash, ec);
  // By now the collection is out of the map and its directory renamed, so an error here means
  // leftover trash, not a collection that still exists.
  if (ec) return fail(EngineError::io(IoError::from_errno(ec.value())));
  return {};
}

}  // namespace ombreldb
