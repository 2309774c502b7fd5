#pragma once
// The engine's root: a data directory in which every subdirectory holding a `config.json` is one collection,
// and the map of the loaded collections by name. The engine starts no threads.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "ombreldb/collection.hpp"
#include "ombreldb/config.hpp"
#include "ombreldb/errors.hpp"
#include "ombreldb/repair.hpp"

namespace ombreldb {

// A collection that load_collections could not open, and why.
struct CollectionLoadFailure {
  std::string name;
  std::filesystem::path path;
  EngineError error;
};

// A change that loading made to a collection's files so that it could open (see Collection::repairs_at_open).
struct CollectionRepair {
  std::string name;
  std::filesystem::path path;
  RepairNote note;
};

class VectorDatabase {
 public:
  // Creates the directory with its parents when missing; loads nothing (call load_collections next).
  static Result<std::shared_ptr<VectorDatabase>> open(const std::filesystem::path& dir);

  VectorDatabase(const VectorDatabase&) = delete;
  VectorDatabase& operator=(const VectorDatabase&) = delete;

  // Opens every subdirectory with a `config.json` whose name is not loaded yet. A collection that fails to open
  // is reported on standard error ("Warning: Failed to load collection: {}") and skipped.
  Result<void> load_collections();
  // The same, but each collection that fails to open is appended to `failures` instead of standard error.
  Result<void> load_collections(std::vector<CollectionLoadFailure>& failures);
  // The same, and every repair made to a collection it opened is appended to `repairs`, in loading order.
  Result<void> load_collections(std::vector<CollectionLoadFailure>& failures, std::vector<CollectionRepair>& repairs);
  std::vector<std::string> list_collections() const;
  // A handle sharing the loaded collection, or none.
  std::optional<Collection> get_collection(const std::string& name) const;
  Result<void> create_collection(const std::string& name, std::uint64_t dimension, DistanceMetric metric);
  Result<void> create_collection_with_mode(const std::string& name, std::uint64_t dimension, DistanceMetric metric,
                                           StorageMode mode);
  // Forgets the collection and removes its directory.
  Result<void> delete_collection(const std::string& name);

  const std::filesystem::path& data_dir() const { return data_dir_; }

 private:
  explicit VectorDatabase(std::filesystem::path dir) : data_dir_(std::move(dir)) {}
  Result<void> load_collections_into(std::vector<CollectionLoadFailure>* failures,
                                     std::vector<CollectionRepair>* repairs);

  std::filesystem::path data_dir_;
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, Collection> collections_;
};

}  // namespace ombreldb
