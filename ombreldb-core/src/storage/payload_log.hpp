#pragma once
// JSON payloads of one collection by point id, in the append-only `payloads.log`, with an in-memory index from id
// to the position of the payload's latest record. `payloads.snapshot` (read only) lets an open skip the log's start.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ombreldb/errors.hpp"
#include "ombreldb/point.hpp"
#include "ombreldb/repair.hpp"
#include "storage/file_io.hpp"
#include "storage/payload_format.hpp"

namespace ombreldb {

inline constexpr std::uint8_t kPayloadStoreMarker = payload_format::kStoreMarker;
inline constexpr std::uint8_t kPayloadDeleteMarker = payload_format::kDeleteMarker;

using PayloadOffsets = std::unordered_map<std::uint64_t, std::uint64_t>;

struct PayloadSnapshot {
  PayloadOffsets entries;    // id → position of the record's length field
  std::uint64_t log_offset;  // the entries account for every record before this position
};

// Reads and checks `payloads.snapshot` bytes (layout in payload_format.hpp).
// Failures carry the reason ("Snapshot too small", "Invalid magic", "Unsupported version",
// "Entry count exceeds data size", "Size mismatch", "CRC mismatch").
IoResult<PayloadSnapshot> parse_payload_snapshot(std::string_view bytes);
// The same for a file; a missing file gives NotFound "No snapshot". A file larger than `max_size` is refused
// ("Size mismatch") before it is read.
IoResult<PayloadSnapshot> load_payload_snapshot(const std::filesystem::path& path,
                                                std::uint64_t max_size = std::uint64_t{1} << 32);

struct ReplayResult {
  PayloadOffsets index;
  // Ids whose last record in the replayed range is a delete (and that have no payload).
  std::unordered_set<std::uint64_t> deleted;
  // Where the last whole record ends; below the end position when the log ends in a torn record.
  std::uint64_t valid_end;
};

// Applies the records of the log between `start` and `end` to `index`. A record cut short by the end of the data
// (a crash during an append) stops the replay at that record's start; an unknown marker fails with InvalidData.
IoResult<ReplayResult> replay_payload_log(const FileHandle& log, PayloadOffsets index, std::uint64_t start,
                                          std::uint64_t end);

// IEEE CRC-32 as used by the snapshot.
std::uint32_t crc32_ieee(const void* data, std::size_t size);

// Thread-safe; the only nesting is the log writer's lock, then the offset index's lock.
class LogPayloadStorage {
 public:
  // Opens (creating when missing) `payloads.log` in `dir` and rebuilds the offset index from the snapshot and the
  // log. A torn last record is left out of the index and, when `repair` is set (the caller knows no other process
  // has the log open), cut off the file and a snapshot that disagrees with the log removed (see repair()).
  static IoResult<std::unique_ptr<LogPayloadStorage>> open(const std::filesystem::path& dir, bool repair = true);

  // Cuts the torn tail found at open and removes a snapshot found to disagree with the log. Only for an opener
  // that knows no other process has the log open, and before the first store or delete.
  IoResult<void> repair();
  // What repair() changed, in order; empty when the files were whole. Not to be read while repair() runs.
  const std::vector<RepairNote>& repairs() const { return repairs_; }
  // Whether the log, as replayed at open, holds a record (store or delete) for `id`; true for every id when the
  // open started from a snapshot, which keeps no trace of deleted ids. Reflects the log as found at open only.
  bool recorded_at_open(std::uint64_t id) const;

  LogPayloadStorage(const LogPayloadStorage&) = delete;
  LogPayloadStorage& operator=(const LogPayloadStorage&) = delete;
  ~LogPayloadStorage();

  // Appends a store record and writes it out before returning. Text over 4 GiB − 1 fails with "Payload too large".
  // A failed write leaves no part of the record in the file.
  IoResult<void> store(std::uint64_t id, const Json& payload);
  // Buffers a delete record (written out by the next store, flush or drop) and forgets the id at once; when the
  // buffer cannot be written out, the id is kept.
  IoResult<void> remove(std::uint64_t id);
  // The id's payload, or none; a record past the end of the file gives UnexpectedEof, bad JSON InvalidData.
  IoResult<std::optional<Json>> retrieve(std::uint64_t id) const;
  std::vector<std::uint64_t> ids() const;
  // Writes out the buffered records and syncs the log to disk.
  IoResult<void> flush();

 private:
  LogPayloadStorage(std::filesystem::path dir, BufferedAppender writer, FileHandle reader, PayloadOffsets index);

  std::filesystem::path dir_;
  // What the open found, kept for repair() and recorded_at_open().
  std::unordered_set<std::uint64_t> deleted_at_open_;
  bool opened_from_snapshot_ = false;
  bool snapshot_rejected_ = false;
  std::uint64_t valid_end_at_open_ = 0;
  std::uint64_t end_at_open_ = 0;
  std::vector<RepairNote> repairs_;
  mutable std::shared_mutex index_mutex_;
  PayloadOffsets index_;
  std::mutex writer_mutex_;
  BufferedAppender writer_;
  mutable std::mutex reader_mutex_;
  FileHandle reader_;
};

}  // namespace ombreldb
