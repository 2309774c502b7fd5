#pragma once
// Float vectors of one collection by point id: `vectors.dat` (memory-mapped slots), `vectors.wal` (append-only
// record per store) and `vectors.idx` (id → slot offset, rewritten by every flush); layouts in vector_format.hpp.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include "ombreldb/errors.hpp"
#include "storage/file_io.hpp"
#include "storage/vector_format.hpp"

namespace ombreldb {

inline constexpr std::uint64_t kInitialDataFileSize = 16ull * 1024 * 1024;
inline constexpr std::uint64_t kDataGrowthStep = 64ull * 1024 * 1024;
// Written pages beyond this many bytes are handed back from the process's resident set (see store).
inline constexpr std::uint64_t kResidentWriteLimit = 8ull * 1024 * 1024;
inline constexpr std::uint8_t kWalStoreOp = vector_format::kLogStoreOp;

// Thread-safe: every operation does its own locking and never holds two of its locks at once.
class MmapVectorStorage {
 public:
  // Opens (creating when missing) the three files in `dir`. A `vectors.idx` that is cut short, holds a count its
  // size cannot hold, or points beyond `vectors.dat` fails with InvalidData.
  static IoResult<std::unique_ptr<MmapVectorStorage>> open(const std::filesystem::path& dir, std::uint64_t dimension);

  MmapVectorStorage(const MmapVectorStorage&) = delete;
  MmapVectorStorage& operator=(const MmapVectorStorage&) = delete;
  ~MmapVectorStorage();

  // Stores or overwrites the vector of `id`; a vector of another length is refused (InvalidInput), nothing written.
  IoResult<void> store(std::uint64_t id, std::span<const float> vector);
  // The stored vector, or none for an unknown id; a slot outside the mapping gives InvalidData "Offset out of bounds".
  IoResult<std::optional<std::vector<float>>> retrieve(std::uint64_t id) const;
  // Number of stored ids.
  std::size_t len() const;
  bool contains(std::uint64_t id) const;
  // The stored ids, in the offset index's order.
  std::vector<std::uint64_t> ids() const;
  // The stored ids in the order of their slots, which is the order of their first store.
  std::vector<std::uint64_t> ids_in_slot_order() const;
  // Makes the mapped data durable, writes out the log, rewrites `vectors.idx` (temp file + rename) and then cuts
  // `vectors.wal` back to empty, since every record in it is now covered by the data file and the index.
  IoResult<void> flush();
  // Grows `vectors.dat` and the mapping so that bytes up to `end` are mapped.
  IoResult<void> ensure_capacity(std::uint64_t end);

  std::uint64_t dimension() const { return dimension_; }
  std::uint64_t next_offset() const { return next_offset_.load(); }
  std::uint64_t mapped_length() const;

 private:
  MmapVectorStorage(std::filesystem::path dir, std::uint64_t dimension, FileHandle data, BufferedAppender wal);
  IoResult<void> sync_mapping_locked();
  IoResult<void> write_index();

  std::filesystem::path dir_;
  std::uint64_t dimension_;
  std::uint64_t slot_bytes_;

  mutable std::shared_mutex index_mutex_;
  std::unordered_map<std::uint64_t, std::uint64_t> offsets_;

  std::mutex wal_mutex_;
  BufferedAppender wal_;

  FileHandle data_;
  mutable std::shared_mutex map_mutex_;
  unsigned char* map_ = nullptr;
  std::uint64_t map_length_ = 0;
  std::uint64_t resident_written_ = 0;  // bytes stored through the mapping since its pages were last released

  std::atomic<std::uint64_t> next_offset_{0};
};

}  // namespace ombreldb
