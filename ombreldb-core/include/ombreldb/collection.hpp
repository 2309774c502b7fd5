#pragma once
// One named set of points (id, float vector, optional JSON payload) kept in a directory of its own.
// A Collection is a handle: copies share every component and take the same locks.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ombreldb/config.hpp"
#include "ombreldb/errors.hpp"
#include "ombreldb/point.hpp"
#include "ombreldb/repair.hpp"

namespace ombreldb {

class TextIndex;
class HnswIndex;

// The points of one upsert, handed over one at a time: a caller with many points need not hold them all as
// Points at once (each one's payload object alone outweighs its vector).
class PointSource {
 public:
  virtual ~PointSource() = default;
  virtual std::size_t size() const = 0;
  // The i-th point's id and vector length, read for every point before the first is taken.
  virtual std::uint64_t id(std::size_t i) const = 0;
  virtual std::size_t vector_length(std::size_t i) const = 0;
  // The i-th point, asked for once each in ascending order; the reference stays valid until the next call.
  virtual const Point& take(std::size_t i) = 0;
  // Called when every point has been taken and stored, before the index reads the new ones back (only when
  // their ids are distinct): what the source still holds can go before the graph grows.
  virtual void taken_all() {}
};

// The payload's strings in depth-first order (object members by ascending key), joined by single spaces.
std::string payload_text(const Json& value);

class Collection {
 public:
  // Makes a new collection in `path` (created with missing parents): empty index, `point_count` 0, `config.json`
  // written. Vector and payload files already in the directory are taken over as they are.
  static Result<Collection> create(const std::filesystem::path& path, std::uint64_t dimension, DistanceMetric metric,
                                   StorageMode mode = StorageMode::Full);
  // Opens the collection stored in `path`. Its saved index is loaded only when the file `hnsw.bin` exists there.
  // A damaged storage or index file fails with IndexCorrupted, an unreadable `config.json` with Serialization.
  static Result<Collection> open(const std::filesystem::path& path);

  // Stores every point, indexes new ids, and flushes the storages and the index files. A vector of the wrong
  // length refuses the whole batch before anything is written.
  Result<void> upsert(std::span<const Point> points) const;
  // The same upsert, taking the points from `points` one by one. When their ids are distinct, every point is
  // stored before the index reads the new ones back from the vector storage, so no vector is held twice in
  // memory while the graph grows; the index ends as the one-pass order leaves it.
  Result<void> upsert(PointSource& points) const;
  // At most k hits, best first, with the stored vectors and payloads.
  Result<std::vector<ScoredPoint>> search(std::span<const float> query, std::uint64_t k) const;
  // Writes `config.json`, flushes both storages and saves the index.
  Result<void> flush() const;

  const std::filesystem::path& path() const { return path_; }
  // What the open (or create) that made this handle changed in the files (a torn log tail cut off, a snapshot
  // that disagreed with the log removed), in order; empty when they were whole or another process had them open.
  const std::vector<RepairNote>& repairs_at_open() const;
  CollectionConfig config() const;
  // The collection's text index (in memory; after an open, filled from the payloads on first use).
  const TextIndex& text_index() const;
  // The collection's HNSW index.
  const HnswIndex& index() const;
  // Number of 8-bit / 1-bit quantized copies held in memory.
  std::size_t sq8_count() const;
  std::size_t binary_count() const;

  struct State;

 private:
  Collection(std::filesystem::path path, std::shared_ptr<State> state) : path_(std::move(path)), state_(std::move(state)) {}
  Result<void> save_config() const;

  std::filesystem::path path_;
  std::shared_ptr<State> state_;
};

}  // namespace ombreldb
